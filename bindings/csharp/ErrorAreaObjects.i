/* One object per error area: new_<Area> and delete_<Area> make and free the
 * empty structure. The error-code wrappers add their members to every area
 * through BF_SWIG_ERROR_AREA_MEMBERS, defined before this file is included. */
%{
#include "core/errors/ErrorAreas.h"
%}
%import "core/errors/ErrorAreas.h"

#ifndef BF_SWIG_ERROR_AREA_MEMBERS
#define BF_SWIG_ERROR_AREA_MEMBERS
#endif

%define BF_SWIG_ERROR_AREA(Area, base, codes)
struct Area {
  BF_SWIG_ERROR_AREA_MEMBERS
};
%enddef

namespace brackenfold {
BF_ERROR_AREAS(BF_SWIG_ERROR_AREA)
}
