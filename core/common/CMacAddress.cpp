/*
 * Turns text, numbers or raw bytes into a six-byte device address and keeps a formatted text
 * beside the bytes. Input goes through parse, setValue or setBytes, which fill m_address and then
 * call formatText, so the two arrays agree. The text also carries the state: when m_text starts
 * with the terminator there is no address, which is how clear leaves it. Copying takes both arrays
 * as they are.
 */
#include "core/common/CMacAddress.h"

#include <cstring>

namespace brackenfold {

namespace {

// The value of a hexadecimal digit, or -1.
int hexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9') return static_cast<int>(c - L'0');
    if (c >= L'a' && c <= L'f') return static_cast<int>(c - L'a') + 10;
    if (c >= L'A' && c <= L'F') return static_cast<int>(c - L'A') + 10;
    return -1;
}

wchar_t hexDigit(unsigned v) { return v < 10 ? static_cast<wchar_t>(L'0' + v) : static_cast<wchar_t>(L'A' + v - 10); }

// Maps each byte to one wide character of the same value without decoding it, so the positions
// parse relies on do not shift.
std::wstring widen(const std::string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

}  // namespace

CMacAddress::CMacAddress() { clear(); }

CMacAddress::CMacAddress(const std::wstring& text) { parse(text.c_str(), text.size()); }

CMacAddress::CMacAddress(const std::string& text)
{
    std::wstring wide = widen(text);
    parse(wide.c_str(), wide.size());
}

CMacAddress::CMacAddress(uint64_t value) { setValue(value); }

CMacAddress::CMacAddress(const uint8_t* bytes) { setBytes(bytes); }

CMacAddress::CMacAddress(const CMacAddress& other)
{
    std::memcpy(m_address, other.m_address, sizeof m_address);
    std::memcpy(m_text, other.m_text, sizeof m_text);
}

CMacAddress& CMacAddress::operator=(const CMacAddress& other)
{
    if (this != &other) {
        std::memcpy(m_address, other.m_address, sizeof m_address);
        std::memcpy(m_text, other.m_text, sizeof m_text);
    }
    return *this;
}

CMacAddress& CMacAddress::operator=(const std::string& text)
{
    std::wstring wide = widen(text);
    parse(wide.c_str(), wide.size());
    return *this;
}

CMacAddress& CMacAddress::operator=(const std::wstring& text)
{
    parse(text.c_str(), text.size());
    return *this;
}

CMacAddress& CMacAddress::operator=(const uint8_t* bytes)
{
    setBytes(bytes);
    return *this;
}

CMacAddress& CMacAddress::operator=(uint64_t value)
{
    setValue(value);
    return *this;
}

std::wstring CMacAddress::getStdStringAddress() const { return std::wstring(m_text); }

uint64_t CMacAddress::getUllAddress() const
{
    uint64_t value = 0;
    for (int k = 0; k < kBytes; ++k) value = (value << 8) | m_address[k];
    return value;
}

bool CMacAddress::isEmpty() const { return m_text[0] == L'\0'; }

bool CMacAddress::operator==(const CMacAddress& other) const
{
    // An empty address and a set all-zero one hold the same bytes, so emptiness has to be settled
    // before memcmp.
    if (isEmpty() || other.isEmpty()) return isEmpty() && other.isEmpty();
    return std::memcmp(m_address, other.m_address, sizeof m_address) == 0;
}

bool CMacAddress::operator!=(const CMacAddress& other) const { return !(*this == other); }

void CMacAddress::clear()
{
    std::memset(m_address, 0, sizeof m_address);
    std::memset(m_text, 0, sizeof m_text);
}

void CMacAddress::setBytes(const uint8_t* bytes)
{
    clear();
    if (!bytes) return;
    std::memcpy(m_address, bytes, sizeof m_address);
    formatText();
}

void CMacAddress::setValue(uint64_t value)
{
    // Takes the low eight bits for the last byte and works backwards: 0x0102 puts 02 in
    // m_address[5], 01 in m_address[4] and zeros in the rest. All old bytes are overwritten, so no
    // clear is needed first.
    for (int k = kBytes - 1; k >= 0; --k) {
        m_address[k] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    formatText();
}

void CMacAddress::parse(const wchar_t* text, size_t limit)
{
    clear();
    if (!text) return;
    for (size_t k = 0; k < static_cast<size_t>(kBytes); ++k) {
        // Stops when the second digit of pair k would lie past the end. "AA:BB:C" has limit 7 and
        // k = 2 needs index 7, so the remaining bytes keep the zeros from clear.
        if (3 * k + 1 >= limit) break;
        int high = hexValue(text[3 * k]);
        int low = hexValue(text[3 * k + 1]);
        if (high < 0 || low < 0) {
            // Earlier pairs are already stored and have to be wiped too.
            clear();
            return;
        }
        m_address[k] = static_cast<uint8_t>(high * 16 + low);
    }
    formatText();
}

void CMacAddress::formatText()
{
    // Six pairs and five colons make 17 characters, which with the terminator exactly fill m_text.
    wchar_t* out = m_text;
    for (int k = 0; k < kBytes; ++k) {
        if (k > 0) *out++ = L':';
        *out++ = hexDigit(m_address[k] >> 4);
        *out++ = hexDigit(m_address[k] & 0x0F);
    }
    *out = L'\0';
}

}  // namespace brackenfold
