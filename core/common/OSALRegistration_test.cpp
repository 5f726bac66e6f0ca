#include "core/common/OSALRegistration.h"

#include <gtest/gtest.h>

#include <boost/pointer_cast.hpp>

#include "core/common/KVStore.h"
#include "core/common/LogTestFixture.h"

using namespace brackenfold;

namespace {

// Logging goes to scratch folders and is back at its load-time state after each test.
class OSALRegistrationTest : public brackenfold::testing::LogTestFixture {};

struct IRecordReader {
    virtual ~IRecordReader() = default;
};
// Reads its record the way the record's getters do: by writing into it.
struct RecordReader : IRecordReader {
    explicit RecordReader(KVStore& record) : value(record.getIntAt("value", 5)) {}
    int value;
};
struct Unconfigured : IRecordReader {};

TEST_F(OSALRegistrationTest, CreatorsPassArgumentsAsTheConstructorTakesThemAndNeverWriteTheCallers)
{
    KVStore record;
    record.setIntAt("other", 1);
    const auto reader = boost::dynamic_pointer_cast<RecordReader>(
        OSALRegistration<IRecordReader, RecordReader, KVStore>{"RecordReader", OSALAtExit::Kept}.creator()("", "", "",
                                                                                                           record));
    ASSERT_TRUE(reader);
    EXPECT_EQ(5, reader->value);
    EXPECT_EQ(0, record.getIntAt("value", 0));  // the reader stored its default in a copy

    record.setIntAt("value", 9);
    EXPECT_EQ(9, boost::dynamic_pointer_cast<RecordReader>(
                     OSALRegistration<IRecordReader, RecordReader, KVStore>{"RecordReader", OSALAtExit::Kept}.creator()(
                         "", "", "", record))
                     ->value);
    // A class without such a constructor is made without the arguments.
    EXPECT_TRUE(boost::dynamic_pointer_cast<Unconfigured>(
        OSALRegistration<IRecordReader, Unconfigured, KVStore>{"Unconfigured", OSALAtExit::Kept}.creator()("", "", "",
                                                                                                           record)));
}

}  // namespace
