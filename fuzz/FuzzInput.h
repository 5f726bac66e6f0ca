// Reads typed values from a fuzzer's input, front to back; past the end every
// value is zero and every text empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace bffuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    template <class T>
    T take()
    {
        T value{};
        size_t n = sizeof value < m_size - m_pos ? sizeof value : m_size - m_pos;
        if (n) std::memcpy(&value, m_data + m_pos, n);
        m_pos += n;
        return value;
    }
    bool takeBool() { return take<uint8_t>() & 1; }
    // Up to `limit` bytes, the length taken first.
    std::string takeBytes(size_t limit)
    {
        size_t n = take<uint8_t>();
        if (n > limit) n = limit;
        if (n > m_size - m_pos) n = m_size - m_pos;
        std::string text(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return text;
    }
    std::string rest()
    {
        std::string text(reinterpret_cast<const char*>(m_data + m_pos), m_size - m_pos);
        m_pos = m_size;
        return text;
    }
    size_t left() const { return m_size - m_pos; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace bffuzz
