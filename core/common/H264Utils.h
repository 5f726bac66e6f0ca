// Helpers for H.264 Annex B byte streams.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/shared_ptr.hpp>

namespace brackenfold {

class H264Utils {
public:
    // When the buffer begins with a start code (after zero bytes only), the NAL
    // unit that follows it: its first byte and its length up to the next
    // 00 00 00 or 00 00 01, or to the end. Otherwise false, and both are zero.
    static bool findNalUnit(const uint8_t* buffer, size_t length, const uint8_t*& nalStart, size_t& nalLength);
    // Copies the stream unchanged into a new buffer: the analysis that would
    // restrict the decoder's buffering is not part of this build. Always true.
    static bool setRestrictionMaximumDecoderBuffers(const uint8_t* buffer, size_t length,
                                                    boost::shared_ptr<uint8_t[]>& output, size_t& outputLength);
};

}  // namespace brackenfold
