// The input frames and their copies given arbitrary field values: both copies
// reproduce the record byte for byte, and a copy of a copy is the same again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <boost/make_shared.hpp>

#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"
#include "core/input/IInputMediaBufferTouch.h"
#include "fuzz/FuzzInput.h"

namespace {

using brackenfold::IMediaBuffer;

// Aborts unless b holds the same record as a in storage of its own. The sizes are compared first,
// so the memcmp below covers the full length of both.
void sameRecord(IMediaBuffer& a, IMediaBuffer& b)
{
    if (a.getSize() != b.getSize() || a.getType() != b.getType()) std::abort();
    // The two pointers must differ: if a copy shared the frame's bytes, the memcmp would compare
    // them with themselves and prove nothing.
    if (!a.getRawBuffer() || !b.getRawBuffer() || a.getRawBuffer() == b.getRawBuffer()) std::abort();
    if (std::memcmp(a.getRawBuffer(), b.getRawBuffer(), a.getSize()) != 0) std::abort();
}

// The type and timestamp are arbitrary and need not match the frame's own. sameRecord still wants
// the frame's type from both copies, so these arguments must not show in getType or in the record.
void checkCopies(const boost::shared_ptr<IMediaBuffer>& frame, uint8_t type, int64_t timestamp)
{
    auto hard = frame->copy(type, timestamp);
    auto soft = frame->soft_copy(type, timestamp);
    if (!hard || !soft) std::abort();
    sameRecord(*frame, *hard);
    sameRecord(*frame, *soft);
    // Copying the copy catches a record that survives one pass but loses something the second
    // time.
    auto again = hard->copy(type, timestamp);
    if (!again) std::abort();
    sameRecord(*hard, *again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bffuzz::FuzzInput input(data, size);
    while (input.left() > 0) {
        uint8_t kind = input.take<uint8_t>() % 3;
        bool networkOrder = input.takeBool();
        uint8_t copyType = input.take<uint8_t>();
        int64_t copyTime = input.take<int64_t>();
        boost::shared_ptr<IMediaBuffer> frame;
        if (kind == 0) {
            // Fields are taken in separate statements because the evaluation order of function
            // arguments is unspecified; taken inside the call, the same input could build
            // different frames under different compilers.
            uint8_t ch = input.take<uint8_t>();
            uint8_t type = input.take<uint8_t>();
            uint32_t extra = input.take<uint32_t>();
            frame = boost::make_shared<brackenfold::IInputMediaBufferKeyboard>(ch, type, extra, networkOrder);
        } else if (kind == 1) {
            uint32_t x = input.take<uint32_t>(), y = input.take<uint32_t>();
            uint8_t type = input.take<uint8_t>();
            int64_t timestamp = input.take<int64_t>();
            uint32_t maxX = input.take<uint32_t>(), maxY = input.take<uint32_t>();
            frame = boost::make_shared<brackenfold::IInputMediaBufferMouse>(x, y, type, networkOrder, timestamp, maxX,
                                                                            maxY);
        } else {
            uint8_t id = input.take<uint8_t>();
            uint32_t x = input.take<uint32_t>(), y = input.take<uint32_t>();
            uint8_t type = input.take<uint8_t>();
            int64_t timestamp = input.take<int64_t>();
            frame = boost::make_shared<brackenfold::IInputMediaBufferTouch>(id, x, y, type, networkOrder, timestamp);
        }
        checkCopies(frame, copyType, copyTime);
    }
    return 0;
}
