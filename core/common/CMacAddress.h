// A Bluetooth device address (48-bit MAC address): six bytes, most significant
// first, with a ready-made wide text form "AA:BB:CC:DD:EE:FF". Having no address
// is a state of its own, distinct from the all-zero address.
#pragma once

#include <cstdint>
#include <string>

namespace brackenfold {

class CMacAddress {
public:
    CMacAddress();
    explicit CMacAddress(const std::wstring& text);
    explicit CMacAddress(const std::string& text);
    explicit CMacAddress(uint64_t value);
    // Six bytes, most significant first; null gives the empty address.
    explicit CMacAddress(const uint8_t* bytes);
    CMacAddress(const CMacAddress& other);
    virtual ~CMacAddress() = default;

    CMacAddress& operator=(const CMacAddress& other);
    CMacAddress& operator=(const std::string& text);
    CMacAddress& operator=(const std::wstring& text);
    CMacAddress& operator=(const uint8_t* bytes);
    CMacAddress& operator=(uint64_t value);

    // The text form; empty for an empty address.
    std::wstring getStdStringAddress() const;
    // First byte in bits 47..40, sixth in bits 7..0; 0 for an empty address.
    uint64_t getUllAddress() const;
    bool isEmpty() const;

    // Two empty addresses are equal; an empty and a set one differ; otherwise the bytes decide.
    bool operator==(const CMacAddress& other) const;
    bool operator!=(const CMacAddress& other) const;

private:
    static constexpr int kBytes = 6;
    static constexpr int kTextLength = 17;

    void clear();
    void setBytes(const uint8_t* bytes);
    void setValue(uint64_t value);
    // Reads up to six pairs of hexadecimal digits at positions 3k and 3k+1; the
    // character between pairs is not examined. A bad digit leaves the address empty.
    void parse(const wchar_t* text, size_t limit);
    void formatText();

    uint8_t m_address[kBytes];
    wchar_t m_text[kTextLength + 1];
};

}  // namespace brackenfold
