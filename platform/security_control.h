// Control of the current process's token: its integrity level and its session.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The relative identifier of the integrity label of tokens opened from now on
// (0x2000, medium, unless set).
void bfsim_security_set_integrity_level(uint32_t rid);
// Non-zero: the integrity label's SID of tokens opened from now on has no sub-authority.
void bfsim_security_set_integrity_label_empty(int empty);
// The session of the current process (1 unless set; 0 is the services' session).
void bfsim_security_set_session_id(uint32_t session);

// Makes a call fail: after `skip` more successful calls, `call` fails with
// `error` each time until error 0 clears it. Calls: "OpenProcessToken",
// "GetTokenInformation", "ConvertSidToStringSidW",
// "ConvertStringSecurityDescriptorToSecurityDescriptorW"; "IsValidSid" (any
// error) makes IsValidSid answer FALSE.
void bfsim_security_fail(const char* call, uint32_t error, int skip);

#ifdef __cplusplus
}
#endif
