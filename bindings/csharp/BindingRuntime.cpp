/*
 * Carries native errors and text to the host through the callbacks held in a module's
 * registration. A caught exception is sorted by type and given to the thrower of the matching
 * code, while a native string goes to a maker whose handle is returned to the caller. Nothing here
 * registers callbacks, so the host has to do that first; until then a call ends in a log line and,
 * for strings, a null handle. The last functions measure and order wide text as if it were already
 * UTF-16, without building a converted copy.
 */
#include "bindings/csharp/BindingRuntime.h"

#include <exception>
#include <new>

#include "bindings/csharp/LogTag.h"
#include "core/common/Logging.h"
#include "platform/windows.h"

namespace brackenfold {
namespace binding {

namespace {

// Indexed by ExceptionCode, so the order must follow the enum: kOutOfMemory is 8, and entry 8 is
// "outOfMemory".
const char* const kExceptionNames[kExceptionCodeCount] = {
    "application", "arithmetic",   "divideByZero", "indexOutOfRange", "invalidCast", "invalidOperation",
    "io",          "nullReference", "outOfMemory",  "overflow",        "system",
};
const char* const kArgumentNames[kArgumentCodeCount] = {"argument", "argumentNull", "argumentOutOfRange"};

// The log lines print with %s, which must not be given a null pointer.
const char* orEmpty(const char* text) { return text ? text : ""; }

}  // namespace

const char* const kUnknownNativeException = "unknown native exception";

void raise(ModuleRegistration& module, int code, const char* message) noexcept
{
    // A code outside the table, such as -1 or 11, becomes kApplication, which keeps both the slot
    // and the name lookup in bounds.
    if (code < 0 || code >= kExceptionCodeCount) code = kApplication;
    // Loaded once into a local, so the pointer tested is the pointer called even if the host
    // registers another one meanwhile.
    BfExceptionThrower thrower = module.throwers[code].load(std::memory_order_acquire);
    if (!thrower) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBindingTag, "%s(): module %s has no %s thrower registered, dropped: %s",
                         "brackenfold::binding::raise", module.name, kExceptionNames[code], orEmpty(message));
        return;
    }
    thrower(message);
}

void raiseArgument(ModuleRegistration& module, int code, const char* message, const char* paramName) noexcept
{
    if (code < 0 || code >= kArgumentCodeCount) code = kArgument;
    BfArgumentThrower thrower = module.argumentThrowers[code].load(std::memory_order_acquire);
    if (!thrower) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBindingTag, "%s(): module %s has no %s thrower registered, dropped: %s %s",
                         "brackenfold::binding::raiseArgument", module.name, kArgumentNames[code], orEmpty(message),
                         orEmpty(paramName));
        return;
    }
    thrower(message, paramName);
}

void raiseCurrentException(ModuleRegistration& module) noexcept
{
    try {
        // Rethrows the exception in flight to learn its type; with none being handled this would
        // end the process. bad_alloc derives from std::exception, so its handler has to stand
        // first.
        throw;
    } catch (const std::bad_alloc& e) {
        raise(module, kOutOfMemory, e.what());
    } catch (const std::exception& e) {
        raise(module, kApplication, e.what());
    } catch (...) {
        raise(module, kApplication, kUnknownNativeException);
    }
}

void* makeString(ModuleRegistration& module, const char* text) noexcept
{
    BfStringMaker maker = module.narrowMaker.load(std::memory_order_acquire);
    if (!maker) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBindingTag, "%s(): module %s has no string maker registered",
                         "brackenfold::binding::makeString", module.name);
        return nullptr;
    }
    return maker(orEmpty(text));
}

void* makeString(ModuleRegistration& module, const std::string& text) noexcept
{
    // The maker receives no length, so an embedded NUL ends the text there.
    return makeString(module, text.c_str());
}

void* makeWString(ModuleRegistration& module, const std::wstring& text) noexcept
{
    BfWStringMaker maker = module.wideMaker.load(std::memory_order_acquire);
    if (!maker) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBindingTag, "%s(): module %s has no wide string maker registered",
                         "brackenfold::binding::makeWString", module.name);
        return nullptr;
    }
    // The conversion allocates, and an exception leaving a noexcept function would terminate. The
    // maker must be done with the pointer when it returns, because units is destroyed right after.
    try {
        const std::u16string units = bfp::wideToUtf16(text);
        return maker(units.c_str());
    } catch (...) {
        raiseCurrentException(module);
        return nullptr;
    }
}

std::string narrowFromHost(const char* text) { return text ? std::string(text) : std::string(); }

std::wstring wideFromHost(const char16_t* text) { return bfp::utf16ToWide(text); }

std::size_t utf16Length(const std::wstring& text) noexcept
{
    std::size_t units = 0;
    // Values above 10FFFF count as one unit, in line with the single FFFD that leadUnitKey gives
    // them.
    for (wchar_t c : text) units += (static_cast<char32_t>(c) > 0xFFFF && static_cast<char32_t>(c) <= 0x10FFFF) ? 2 : 1;
    return units;
}

namespace {
// The first UTF-16 unit of a character; characters outside the Basic Multilingual
// Plane begin with a high surrogate (D800-DBFF), which sorts below E000-FFFF.
// Characters the host would write as U+FFFD compare as U+FFFD.
char32_t leadUnitKey(wchar_t w, char32_t& trail)
{
    char32_t c = static_cast<char32_t>(w);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x10000) {
        trail = 0;
        return c;
    }
    // U+1F600 leaves F600 here: the low ten bits, 200, give the trail DE00, and the upper bits,
    // 3D, give the lead D83D.
    c -= 0x10000;
    trail = 0xDC00 + (c & 0x3FF);
    return 0xD800 + (c >> 10);
}
}  // namespace

bool utf16Less(const std::wstring& a, const std::wstring& b) noexcept
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        char32_t trailA, trailB;
        const char32_t leadA = leadUnitKey(a[i], trailA);
        const char32_t leadB = leadUnitKey(b[i], trailB);
        if (leadA != leadB) return leadA < leadB;
        // Different characters can still have equal units, for example a lone surrogate and
        // U+FFFD; the loop then moves on to the next pair.
        if (trailA != trailB) return trailA < trailB;
    }
    return a.size() < b.size();
}

}  // namespace binding
}  // namespace brackenfold
