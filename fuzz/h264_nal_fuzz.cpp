// The H.264 NAL unit scan against its rules. Found when the buffer begins with
// at least two zero bytes, then a 01 byte, then at least one more byte; the unit
// starts after the 01 and ends at the first 00 00 00 or 00 00 01 that begins
// after the unit's first byte and leaves more than three bytes from it to the
// end, or at the end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/common/H264Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    size_t zeros = bytes.find_first_not_of('\0');
    if (zeros == std::string::npos) zeros = size;
    const bool expectFound = zeros >= 2 && zeros < size && bytes[zeros] == '\1' && zeros + 1 < size;

    const uint8_t* start = reinterpret_cast<const uint8_t*>(1);
    size_t length = 1234;
    bool found = brackenfold::H264Utils::findNalUnit(data, size, start, length);
    if (found != expectFound) std::abort();
    if (!found) {
        if (start != nullptr || length != 0) std::abort();
        return 0;
    }
    const size_t unit = zeros + 1;
    size_t end = size;
    for (const char* pattern : {"\0\0\0", "\0\0\1"}) {
        size_t at = bytes.find(std::string(pattern, 3), unit + 1);
        if (at != std::string::npos && at + 3 < size && at < end) end = at;
    }
    if (start != data + unit || length != end - unit) std::abort();
    return 0;
}
