// Control API of the package identity (see platform/appmodel.h).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Gives the process a package family name (UTF-8); null or "" makes it unpackaged.
void bfsim_appmodel_set_package_family_name(const char* utf8);

#ifdef __cplusplus
}
#endif
