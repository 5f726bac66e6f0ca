// Control API of Winsock (platform/winsock.h). Plain C; addresses are text
// ("12:34:56:78:9A:BC"), service classes 16 bytes in GUID memory order. The reset
// forgets every service, record, recorded call, hold and failure.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// How many start-ups are not yet matched by a clean-up.
int bfsim_winsock_startup_count(void);

// --- The name service (SDP) ----------------------------------------------------

// Gives the device at `device` a service of class `service_class`, whose socket
// address has the 64-bit device address `bt_addr` and `port`, and whose raw SDP
// record is `record` (`length` bytes). A lookup on the device for that class
// returns its services in the order they were added. 0 for a bad address text.
int bfsim_winsock_add_service(const char* device, const uint8_t service_class[16], uint64_t bt_addr, uint32_t port,
                              const uint8_t* record, size_t length);

// The calls of the name service, for holds, failures and records.
enum {
    BFSIM_WSA_BEGIN = 1,
    BFSIM_WSA_NEXT = 2,
    BFSIM_WSA_END = 3,
    BFSIM_WSA_SET_SERVICE = 4,
};

// The next `calls` calls of that kind fail with SOCKET_ERROR and `error` as the last error.
void bfsim_winsock_fail(int call, int calls, int error);

// The next call of that kind blocks inside the stack until released. wait_held
// blocks for real until a call is held (non-zero) or the time-out passed (zero).
void bfsim_winsock_hold(int call);
int bfsim_winsock_wait_held(int timeout_millis);
void bfsim_winsock_release(void);

// The sizes that the next "buffer too small" answers report, in order, in place
// of the size really needed (the call still fails while the buffer is smaller
// than what the result needs).
void bfsim_winsock_script_needed_sizes(const uint32_t* sizes, int count);
// While non-zero, every lookup result needs `step` bytes more than the buffer it
// is given, so it never fits (0 turns this off).
void bfsim_winsock_set_needed_growth(uint32_t step);

// How the next result is shaped in the caller's buffer.
enum {
    BFSIM_WSA_RESULT_NORMAL = 0,
    BFSIM_WSA_RESULT_NO_ADDRESS_BUFFER = 1,  // lpcsaBuffer null
    BFSIM_WSA_RESULT_SHORT_ADDRESS = 2,      // the remote address entry is 16 bytes long
    BFSIM_WSA_RESULT_NO_ADDRESS = 3,         // the remote address entry has no address
    BFSIM_WSA_RESULT_BLOB_PAST_BUFFER = 4,   // the blob's size reaches past the buffer's end
};
void bfsim_winsock_set_result_shape(int shape);

// What the last WSALookupServiceBeginW was given: dwSize, namespace, control
// flags, the context text (UTF-8, cut to size - 1) and the class; 0 when there
// was none.
int bfsim_winsock_last_begin(uint32_t* dw_size, uint32_t* name_space, uint32_t* flags, char* context, size_t size,
                             uint8_t service_class[16]);
// How many Next calls were made since the reset, and the buffer length the last one was given.
int bfsim_winsock_next_calls(void);
uint32_t bfsim_winsock_last_next_length(void);

// The WSASetServiceW calls, in order: operation, flags, the query set's dwSize
// and namespace, the SDP version the blob pointed to (0 for none), the blob's
// size, and its bytes copied (up to `size`).
int bfsim_winsock_set_service_calls(void);
int bfsim_winsock_set_service_call(int index, int* operation, uint32_t* flags, uint32_t* dw_size,
                                   uint32_t* name_space, uint32_t* sdp_version, uint32_t* blob_size, uint8_t* blob,
                                   size_t size);
// The records registered now: their count, and the bytes of the one with `handle`
// (returns its length, or -1 for no such record).
int bfsim_winsock_record_count(void);
long long bfsim_winsock_record(uint64_t handle, uint8_t* bytes, size_t size);

#ifdef __cplusplus
}
#endif
