/*
 * Finds the first NAL unit of an Annex B buffer and copies streams unchanged. The search has two
 * passes: one steps over leading zeros to the start code, the other looks for the unit's end. A
 * caller can walk a whole stream by searching again from the end of the unit just found.
 */
#include "core/common/H264Utils.h"

#include <cstring>

#include "core/common/LogTag.h"
#include "core/common/Logging.h"

namespace brackenfold {

namespace {

// Reads three bytes without a bounds check; callers make sure that p + 3 is within the buffer.
bool at(const uint8_t* b, size_t p, uint8_t a, uint8_t c, uint8_t d) { return b[p] == a && b[p + 1] == c && b[p + 2] == d; }

}  // namespace

bool H264Utils::findNalUnit(const uint8_t* buffer, size_t length, const uint8_t*& nalStart, size_t& nalLength)
{
    nalStart = nullptr;
    nalLength = 0;
    size_t unit = 0;
    bool found = false;
    if (length >= 4) {
        for (size_t p = 0; p + 3 <= length; ++p) {
            size_t remaining = length - p;
            if (at(buffer, p, 0, 0, 1)) {
                unit = p + 3;
                found = true;
                break;
            }
            // Asking for a fifth byte means a unit found here has at least one byte.
            if (remaining > 4 && at(buffer, p, 0, 0, 0) && buffer[p + 3] == 1) {
                unit = p + 4;
                found = true;
                break;
            }
            // Only zeros may come before the start code. In 00 00 00 00 00 01 06, p moves from 0
            // to 2, where the four-byte code matches and the unit starts at 6.
            if (buffer[p] != 0 || remaining < 5) break;
        }
    }
    if (!found) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s",
                         "H264Utils::findNalUnit(): Cannot find start code, video stream might be corrupted");
        return false;
    }
    // The unit ends where three zero bytes or the next start code begin, searched
    // from the byte after the NAL header while more than three bytes are left.
    size_t end = length;
    for (size_t q = unit + 1; q < length && length - q > 3; ++q) {
        if (at(buffer, q, 0, 0, 0) || at(buffer, q, 0, 0, 1)) {
            end = q;
            break;
        }
    }
    // The result points into the caller's buffer, so it is valid only as long as that buffer is.
    nalStart = buffer + unit;
    nalLength = end - unit;
    return true;
}

bool H264Utils::setRestrictionMaximumDecoderBuffers(const uint8_t* buffer, size_t length,
                                                    boost::shared_ptr<uint8_t[]>& output, size_t& outputLength)
{
    bfremote_log(LOG_LEVEL_ERROR, kCommonTag,
                 "H264Utils::setRestrictionMaximumDecoderBuffers() NOT PERFORMING MANIPULATION!!! H264_ANALYZER "
                 "ISN'T DEFINED");
    output.reset(new uint8_t[length]);
    if (length) std::memcpy(output.get(), buffer, length);
    outputLength = length;
    return true;
}

}  // namespace brackenfold
