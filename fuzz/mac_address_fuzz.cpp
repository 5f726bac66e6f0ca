// The MAC address text parser against its rules: pairs of hexadecimal digits at
// positions 3k and 3k+1 (k = 0..5) while both positions lie in the text, the
// characters between them unread; one bad digit leaves the address empty.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/common/CMacAddress.h"
#include "fuzz/FuzzInput.h"

namespace {

// Takes a full 32-bit code, so a wide character is not narrowed first: 0x141 gives -1, although
// its low byte is 'A'.
int digit(uint32_t c)
{
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// The defaults describe a text too short for one pair: address 0, yet not empty. Only a bad digit
// sets empty.
struct Expected {
    bool empty = false;
    uint64_t value = 0;
};

template <class Text>
Expected model(const Text& text)
{
    Expected e;
    uint8_t bytes[6] = {};
    // A pair counts only when its second character exists. "12:3" has 4 characters, so k = 1 would
    // need index 4 and the lone 3 is ignored; the value is 0x120000000000.
    for (size_t k = 0; k < 6 && 3 * k + 1 < text.size(); ++k) {
        int high = digit(static_cast<uint32_t>(text[3 * k]));
        int low = digit(static_cast<uint32_t>(text[3 * k + 1]));
        if (high < 0 || low < 0) {
            e.empty = true;
            return e;
        }
        bytes[k] = static_cast<uint8_t>(high * 16 + low);
    }
    // The first pair becomes the highest of the six bytes, and pairs not reached stay zero.
    for (uint8_t b : bytes) e.value = (e.value << 8) | b;
    return e;
}

// Builds the expected upper-case form from the top byte down; 0x0102030405 gives
// 00:01:02:03:04:05.
std::wstring textOf(uint64_t value)
{
    static const wchar_t* const kDigits = L"0123456789ABCDEF";
    std::wstring text;
    for (int k = 5; k >= 0; --k) {
        unsigned b = static_cast<unsigned>(value >> (8 * k)) & 0xFF;
        if (k != 5) text.push_back(L':');
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

void check(const brackenfold::CMacAddress& address, const Expected& expected)
{
    if (address.isEmpty() != expected.empty) std::abort();
    if (expected.empty) {
        // An empty address must also read as 0 and as an empty text, so no digits parsed before
        // the bad one may show.
        if (address.getUllAddress() != 0 || !address.getStdStringAddress().empty()) std::abort();
        return;
    }
    if (address.getUllAddress() != expected.value) std::abort();
    if (address.getStdStringAddress() != textOf(expected.value)) std::abort();
    // The text form reads back as the same address.
    if (brackenfold::CMacAddress(address.getStdStringAddress()) != address) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bffuzz::FuzzInput input(data, size);
    bool wide = input.takeBool();
    if (!wide) {
        std::string text = input.rest();
        check(brackenfold::CMacAddress(text), model(text));
        // Starts from a non-zero address so that the assignment has to replace the old value
        // completely, also when the text is short or bad.
        brackenfold::CMacAddress assigned(uint64_t{0x0102030405});
        assigned = text;
        check(assigned, model(text));
    } else {
        std::wstring text;
        while (input.left() >= 4) text.push_back(static_cast<wchar_t>(input.take<uint32_t>() & 0x10FFFF));
        check(brackenfold::CMacAddress(text), model(text));
    }
    return 0;
}
