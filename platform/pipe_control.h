// Control of the named pipes (platform/pipe.h) and of event creation.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The folder that holds the pipes' sockets (UTF-8, created when missing). Unless
// set, it is the value of the environment variable BFSIM_PIPE_FOLDER, which a
// child process inherits, or else "/tmp/bfsim-pipes" (made enterable by every
// user). Set it, and pass BFSIM_PIPE_FOLDER to a child, to keep a test's pipes
// in a folder of its own. A reset returns to the variable or the default.
void bfsim_pipe_set_folder(const char* folder);
// The folder now in use; the text stays valid until the next set or reset.
const char* bfsim_pipe_folder(void);

// The dwFlagsAndAttributes of the last CreateFileA (or CreateFileW) of a pipe in
// this process, 0xFFFFFFFF when none since the reset.
uint32_t bfsim_pipe_last_open_flags(void);

// Makes a call fail: after `skip` more successful calls, `call` fails with
// `error` each time until error 0 clears it. Calls: "CreateNamedPipeA",
// "ConnectNamedPipe", "GetOverlappedResult" (on pipes), "CreateFileA" (of a pipe),
// "GetNamedPipeClientProcessId", "GetNamedPipeServerProcessId".
void bfsim_pipe_fail(const char* call, uint32_t error, int skip);

// Non-zero: ConnectNamedPipe first waits (up to five seconds) until a client has
// opened the instance, so that it reports ERROR_PIPE_CONNECTED.
void bfsim_pipe_connect_after_client(int on);

// A cancelled call ends `millis` after the cancel (0, the default: at once),
// as a driver that finishes a cancel late does.
void bfsim_pipe_set_cancel_delay(uint32_t millis);

// The overlapped calls (reads, writes, connects) pending on the pipes of this
// process now, cancelled ones that have not ended yet included.
int bfsim_pipe_pending_calls(void);

// Makes CreateEventW fail (null, last error `error`) after `skip` more successful
// calls, each time until error 0 clears it.
void bfsim_event_fail_create(uint32_t error, int skip);

#ifdef __cplusplus
}
#endif
