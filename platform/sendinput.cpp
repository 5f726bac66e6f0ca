/*
 * Keeps the records passed to SendInput in one process-wide stream that the control functions
 * count, read back, clear or make fail. Each function takes the stream's lock for its whole
 * access, so calls from several threads are serialised.
 */
#include "platform/sendinput.h"

#include <mutex>
#include <vector>

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/sendinput_control.h"

namespace {

struct Stream {
    std::mutex lock;
    std::vector<INPUT> records;
    int failingCalls = 0;  // negative: every call
    DWORD failError = 0;
};

// Created on first use, so it works during static initialisation, and never deleted, so it
// outlives static destructors.
Stream& stream()
{
    static Stream* s = new Stream;
    return *s;
}

void resetStream()
{
    auto& s = stream();
    std::lock_guard<std::mutex> guard(s.lock);
    s.records.clear();
    s.failingCalls = 0;
    s.failError = 0;
}

// The comma expression turns the registration into an initialiser, which hooks up the reset
// without an explicit call.
[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset(&resetStream), true);

}  // namespace

extern "C" {

UINT SendInput(UINT cInputs, LPINPUT pInputs, int cbSize)
{
    // Checked before the failure count, so a refused call does not use up a requested failure.
    if (cbSize != static_cast<int>(sizeof(INPUT)) || pInputs == nullptr || cInputs == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& s = stream();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.failingCalls != 0) {
        // A count of 2 goes to 1, then 0, and the third call inserts; a negative count is left
        // alone and never runs out.
        if (s.failingCalls > 0) --s.failingCalls;
        SetLastError(s.failError);
        return 0;
    }
    s.records.insert(s.records.end(), pInputs, pInputs + cInputs);
    return cInputs;
}

int bfsim_sendinput_count(void)
{
    auto& s = stream();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.records.size());
}

int bfsim_sendinput_record(int index, uint32_t* type, int32_t* dx, int32_t* dy, uint32_t* mouse_data,
                           uint32_t* flags, uint32_t* time, uint64_t* extra_info)
{
    auto& s = stream();
    std::lock_guard<std::mutex> guard(s.lock);
    if (index < 0 || static_cast<size_t>(index) >= s.records.size()) return 0;
    const INPUT& r = s.records[static_cast<size_t>(index)];
    if (type) *type = r.type;
    if (dx) *dx = r.mi.dx;
    if (dy) *dy = r.mi.dy;
    if (mouse_data) *mouse_data = r.mi.mouseData;
    if (flags) *flags = r.mi.dwFlags;
    if (time) *time = r.mi.time;
    if (extra_info) *extra_info = r.mi.dwExtraInfo;
    return 1;
}

// Drops the records only; a pending failure stays in force, unlike after resetStream.
void bfsim_sendinput_clear(void)
{
    auto& s = stream();
    std::lock_guard<std::mutex> guard(s.lock);
    s.records.clear();
}

// Replaces any earlier request rather than adding to it; a count of 0 ends the failure.
void bfsim_sendinput_fail(int calls, uint32_t error)
{
    auto& s = stream();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failingCalls = calls;
    s.failError = error;
}

}  // extern "C"
