// Runtime shared by the binding modules: each module's registration of the
// host's exception throwers and string makers, the checked calls into them, the
// translation of a native exception into a host exception, and the text
// conversions between the host's UTF-16 and the module's strings.
//
// Every module keeps its own ModuleRegistration (a static of its wrapper code);
// these functions only ever read the registration they are given.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

extern "C" {
// A thrower records a host exception, which the host raises when the export returns.
typedef void (*BfExceptionThrower)(const char* message);
typedef void (*BfArgumentThrower)(const char* message, const char* paramName);
// A maker returns the host's handle of a new host string made from the text.
typedef void* (*BfStringMaker)(const char* text);
typedef void* (*BfWStringMaker)(const char16_t* text);
}

namespace brackenfold {
namespace binding {

// Entry k of the exception-thrower table holds the thrower of code k.
enum ExceptionCode : int {
    kApplication = 0,
    kArithmetic,
    kDivideByZero,
    kIndexOutOfRange,
    kInvalidCast,
    kInvalidOperation,
    kIO,
    kNullReference,
    kOutOfMemory,
    kOverflow,
    kSystem,
    kExceptionCodeCount
};

enum ArgumentCode : int { kArgument = 0, kArgumentNull, kArgumentOutOfRange, kArgumentCodeCount };

// All pointers are null until the host registers them; a registration replaces
// what was stored before. Written by the host before other use, read from any thread.
struct ModuleRegistration {
    const char* name;
    std::atomic<BfExceptionThrower> throwers[kExceptionCodeCount];
    std::atomic<BfArgumentThrower> argumentThrowers[kArgumentCodeCount];
    std::atomic<BfStringMaker> narrowMaker;
    std::atomic<BfWStringMaker> wideMaker;
};

// Text logged when something that is not a std::exception leaves a native call.
extern const char* const kUnknownNativeException;

// Calls the module's thrower for the code. A thrower the host never registered is
// not called: one level-4 line is logged instead. Never throws.
void raise(ModuleRegistration& module, int code, const char* message) noexcept;
void raiseArgument(ModuleRegistration& module, int code, const char* message, const char* paramName) noexcept;

// Raises the exception being handled (call it inside a catch block) through the
// module's throwers: std::bad_alloc as out-of-memory, any other exception as the
// application exception with its text, anything else with a fixed text.
void raiseCurrentException(ModuleRegistration& module) noexcept;

// The host's string for a native text, through the module's makers; null when the
// maker was never registered (one level-4 line is logged) or the conversion failed
// (raised as a host exception). Never throws.
void* makeString(ModuleRegistration& module, const char* text) noexcept;
void* makeString(ModuleRegistration& module, const std::string& text) noexcept;
void* makeWString(ModuleRegistration& module, const std::wstring& text) noexcept;

// Host texts to native strings: a null pointer is the empty string. UTF-16 surrogate
// pairs become one character; a lone surrogate becomes U+FFFD. May throw std::bad_alloc.
std::string narrowFromHost(const char* text);
std::wstring wideFromHost(const char16_t* text);

// Wide text in the host's terms: its length in UTF-16 code units, and the order of
// two texts compared unit by unit as the host compares them.
std::size_t utf16Length(const std::wstring& text) noexcept;
bool utf16Less(const std::wstring& a, const std::wstring& b) noexcept;

}  // namespace binding
}  // namespace brackenfold
