#include "platform/debug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/control.h"
#include "platform/text.h"

namespace {

struct DebugCapture {
    std::mutex lock;
    std::string text;
};

DebugCapture& capture()
{
    static DebugCapture* c = new DebugCapture;
    return *c;
}

std::atomic<bool> g_capture{true};
// BF_DEBUG_STDERR=1 echoes debugger output to standard error, as a debugger would show it.
const bool g_echo = [] {
    const char* v = std::getenv("BF_DEBUG_STDERR");
    return v && *v && std::strcmp(v, "0") != 0;
}();

void emit(const char* text, size_t n)
{
    if (g_echo) {
        std::fwrite(text, 1, n, stderr);
    }
    if (!g_capture.load(std::memory_order_relaxed)) return;
    DebugCapture& c = capture();
    std::lock_guard<std::mutex> guard(c.lock);
    // Bounded so a long test run cannot grow it without end.
    if (c.text.size() > (16u << 20)) c.text.erase(0, c.text.size() / 2);
    c.text.append(text, n);
}

}  // namespace

void OutputDebugStringA(LPCSTR lpOutputString)
{
    if (!lpOutputString) return;
    emit(lpOutputString, std::strlen(lpOutputString));
}

void OutputDebugStringW(LPCWSTR lpOutputString)
{
    if (!lpOutputString) return;
    std::string utf8 = bfp::wideToUtf8(lpOutputString);
    emit(utf8.data(), utf8.size());
}

BOOL IsDebuggerPresent() { return FALSE; }

extern "C" {

void bfsim_debug_set_capture(int enabled) { g_capture.store(enabled != 0); }

size_t bfsim_debug_read(char* buffer, size_t size)
{
    DebugCapture& c = capture();
    std::lock_guard<std::mutex> guard(c.lock);
    if (buffer && size > 0) {
        size_t n = c.text.size() < size - 1 ? c.text.size() : size - 1;
        std::memcpy(buffer, c.text.data(), n);
        buffer[n] = '\0';
    }
    return c.text.size();
}

void bfsim_debug_clear(void)
{
    DebugCapture& c = capture();
    std::lock_guard<std::mutex> guard(c.lock);
    // Gives the buffer back too: a long run that clears after each step keeps no
    // high-water mark of its output.
    std::string().swap(c.text);
}
}

namespace bfsim {
std::string debugOutput()
{
    DebugCapture& c = capture();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.text;
}
}  // namespace bfsim
