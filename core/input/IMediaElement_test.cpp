/*
 * Checks the default behaviour of elements and buffers: which operations leave a trace, how
 * start() with a completion orders its steps, and what an unmodified buffer answers. The trace
 * checks read the captured debug output, which is shared, so it has to be cleared before the calls
 * under test.
 */
#include "core/input/IMediaElement.h"

#include <gtest/gtest.h>

#include <boost/function/function_base.hpp>
#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/input/IInputSource.h"
#include "platform/control.h"

using namespace brackenfold;

namespace {

// Counts the calls that reach the derived start(), which shows that the overload with a completion
// dispatches to it.
class CountingStart : public IInputSource {
public:
    using IMediaElement::start;
    void start() override { ++starts; }
    int starts = 0;
};

TEST(MediaElementTest, DefaultElementAcceptsEveryOperationAndTracesIt)
{
    // The level is set and the old output dropped first, so the log searched below holds the
    // traces of these calls.
    set_log_level(0);
    bfsim_debug_clear();
    IMediaElement element;
    auto buffer = boost::make_shared<IMediaBuffer>();
    element.start();
    element.stop();
    element.pause();
    element.resume();
    element.registerTarget(boost::make_shared<IMediaElement>());
    element.onFrame(buffer);
    element.refresh();
    element.flush();
    EXPECT_EQ("", element.getName());

    const std::string log = bfsim::debugOutput();
    // Entry and exit are looked for separately; getName() is left out because it doesn't trace.
    for (const char* op : {"start", "stop", "pause", "resume", "registerTarget", "onFrame", "refresh", "flush"}) {
        const std::string name = std::string("brackenfold::IMediaElement::") + op;
        EXPECT_NE(std::string::npos, log.find("Entering function " + name)) << op;
        EXPECT_NE(std::string::npos, log.find("Leaving function " + name)) << op;
    }
}

TEST(MediaElementTest, StartWithCallbackRunsTheElementsStartThenReportsSuccessOnce)
{
    CountingStart element;
    int calls = 0;
    // Starts as a failure, so the zero expected below can only come from the callback.
    boost::system::error_code seen = boost::system::errc::make_error_code(boost::system::errc::io_error);
    element.start([&](const boost::system::error_code& ec) {
        ++calls;
        EXPECT_EQ(1, element.starts);  // the element's own start has run first
        seen = ec;
    });
    EXPECT_EQ(1, calls);
    EXPECT_EQ(0, seen.value());
    // Compares addresses, as an error category is identified by its object; a zero code in another
    // category would not pass.
    EXPECT_EQ(&boost::system::system_category(), &seen.category());
}

TEST(MediaElementTest, StartWithEmptyCallbackThrowsAfterTheElementStarted)
{
    CountingStart element;
    EXPECT_THROW(element.start(ErrorCodeCallback()), boost::bad_function_call);
    // The count of 1 fixes the order: the element starts first and the empty callback is noticed
    // afterwards.
    EXPECT_EQ(1, element.starts);
}

TEST(MediaBufferTest, DefaultBufferReportsNothingHere)
{
    IMediaBuffer buffer;
    EXPECT_FALSE(buffer.copy());
    EXPECT_FALSE(buffer.soft_copy(3, 17));
    EXPECT_EQ(nullptr, buffer.map());
    EXPECT_EQ(nullptr, buffer.map(0));
    EXPECT_EQ(0, buffer.getType());
    EXPECT_EQ(-1, buffer.getWidth());
    EXPECT_EQ(-1, buffer.getHeight());
    EXPECT_EQ(-1, buffer.getStride());
    EXPECT_EQ(-1, buffer.getSize());
    // The base setter drops the 42, so the time stamp still reads -1.
    buffer.setTimestamp(42);
    EXPECT_EQ(-1, buffer.getTimestamp());
    EXPECT_EQ(nullptr, buffer.getRawBuffer());
    EXPECT_FALSE(buffer.getRawMediaContext());
}

}  // namespace
