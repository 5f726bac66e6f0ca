// Test-only classes that the C# tests reach through the probe library: each
// operation shows one rule of the binding frame, nothing more.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include <boost/system/error_code.hpp>

namespace bfprobe {

// A value type whose default state is recognisable.
struct Value {
    // Non-zero, so a default-made Value can be told from zeroed memory.
    int32_t number = 7;
    std::string text = "default";
};

enum class Failure : int32_t { Runtime, BadAlloc, NotStd, OutOfRange, InvalidArgument, NotUtf8 };

class Probe {
public:
    static std::string echo(const std::string& text) { return text; }
    static std::string echoCopy(std::string text) { return text; }
    // A null result is distinct from an empty string.
    static const char* literal(bool none) { return none ? nullptr : "literal"; }
    // Byte E9 opens a three-byte UTF-8 sequence, but the text ends there, so it does not decode.
    static std::string notUtf8() { return "caf\xe9"; }
    static std::wstring echoWide(const std::wstring& text) { return text; }
    static std::wstring echoWideCopy(std::wstring text) { return text; }
    // Characters as the module counts them (one per code point).
    static int32_t characters(const std::wstring& text) { return static_cast<int32_t>(text.size()); }
    static std::wstring fromCodePoint(uint32_t codePoint) { return std::wstring(1, static_cast<wchar_t>(codePoint)); }
    // at() throws std::out_of_range for an index past the end; a negative index converts to a huge
    // one and throws as well.
    static uint32_t codePointAt(const std::wstring& text, int32_t index) { return static_cast<uint32_t>(text.at(index)); }

    static int32_t number(Value value) { return value.number; }
    static std::string text(const Value& value) { return value.text; }
    // Changes the caller's own object, where number() above works on a copy.
    static void bump(Value& value) { ++value.number; }
    static Value make(int32_t number, const std::string& text) { return Value{number, text}; }
    static int32_t errorValue(boost::system::error_code code) { return code.value(); }
    // Compares the category alone, so an error with the same number from genericError answers
    // false.
    static bool errorIsSystem(boost::system::error_code code) { return code.category() == boost::system::system_category(); }
    static boost::system::error_code genericError(int32_t value) { return {value, boost::system::generic_category()}; }

    // Each enumerator leaves by its own exception; 1 is returned only for a number outside the
    // enumeration.
    static int32_t fail(Failure failure)
    {
        switch (failure) {
        case Failure::Runtime: throw std::runtime_error("probe failure");
        case Failure::BadAlloc: throw std::bad_alloc();
        // An int does not derive from std::exception, so a handler for that type does not catch
        // it.
        case Failure::NotStd: throw 42;
        case Failure::OutOfRange: throw std::out_of_range("index");
        case Failure::InvalidArgument: throw std::invalid_argument("invalid range");
        // The message itself is invalid UTF-8, so reporting this failure meets the same text
        // problem as notUtf8().
        case Failure::NotUtf8: throw std::runtime_error("caf\xe9");
        }
        return 1;
    }
    // Throws where a string result is due, so there is no value to convert.
    static std::string failText() { throw std::runtime_error("no text"); }
};

// A class the host overrides.
class Listener {
public:
    // Virtual, so an overriding object can be deleted through a Listener pointer.
    virtual ~Listener() = default;
    virtual void onText(const std::string& text) {}
    virtual void onWide(const std::wstring& text) {}
    virtual uint32_t onCount(int32_t n) { return 0; }
    // The answer when the host does not override it, which tells the two cases apart.
    virtual std::string name() { return "native"; }
};

// Calls a listener from native code, as an event source does.
class Speaker {
public:
    // The call goes through the base reference, so an override runs if there is one, and whatever
    // it throws passes on to the caller.
    static void say(Listener& listener, const std::string& text) { listener.onText(text); }
    static void sayWide(Listener& listener, const std::wstring& text) { listener.onWide(text); }
    static uint32_t count(Listener& listener, int32_t n) { return listener.onCount(n); }
    static std::string askName(Listener& listener) { return listener.name(); }
};

}  // namespace bfprobe
