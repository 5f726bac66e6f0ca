// Control API of the signatures (platform/wintrust.h): the trust store that
// WinVerifyTrustEx checks chains against, the records of its calls, open
// handles and simulated failures. Plain C; texts are UTF-8. The reset
// (bfsim_reset_all does it) forgets the records and failures and sets the
// trust store back to the environment's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void bfsim_wintrust_reset(void);

// The folder of trusted root certificates (PEM files, any name; a child
// process finds it in the environment variable BFSIM_TRUST_STORE, which the
// reset reads). Null or empty: no root is trusted, every chain fails with
// CERT_E_UNTRUSTEDROOT. Read at each verification.
void bfsim_wintrust_set_trust_store(const char* folder);

// WinVerifyTrustEx calls since the reset, and what the last one was given:
// its state action, whether a file handle was given (1) or only a path (0),
// whether WSS_VERIFY_SPECIFIC was set and the index it named.
int bfsim_wintrust_verify_count(void);
int bfsim_wintrust_last_state_action(void);
int bfsim_wintrust_last_had_handle(void);
int bfsim_wintrust_last_specific(void);
int bfsim_wintrust_last_index(void);
// Verification states made by WTD_STATEACTION_VERIFY and not yet closed.
int bfsim_wintrust_open_states(void);
// Files the area opened by path itself (CryptQueryObject on a file,
// WinVerifyTrustEx without a handle).
int bfsim_wintrust_files_opened(void);
// Stores, messages and certificate contexts open now.
int bfsim_wintrust_open_handles(void);

// Makes the named call ("CryptQueryObject", "CryptMsgGetParam",
// "CertFindCertificateInStore", "CertGetNameStringW", "CryptDecodeObject",
// "ImageGetCertificateData") fail with `error` as its last error, from its
// (skip+1)-th call on; error 0 ends it.
void bfsim_wintrust_fail(const char* call, uint32_t error, int skip);

#ifdef __cplusplus
}
#endif
