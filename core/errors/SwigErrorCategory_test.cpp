/*
 * Checks the text of host codes, the identity of their category and the use of messages from
 * several threads. The tests share the process-wide memo, so a text may already be stored when a
 * test asks for it. Their expectations hold either way, which leaves the order of the tests free.
 */
#include "core/errors/SwigErrorCategory.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using brackenfold::GlobalCategory;
using brackenfold::SwigErrorCategory;

TEST(SwigErrorCategory, NameAndMessages)
{
    EXPECT_STREQ(GlobalCategory.name(), "SwigErrorCategory");
    struct Case {
        int value;
        const char* message;
    };
    const Case cases[] = {
        {7, "Swig Error: 7"},
        {-3, "Swig Error: -3"},
        {0, "Swig Error: 0"},
        {INT_MIN, "Swig Error: -2147483648"},
        {INT_MAX, "Swig Error: 2147483647"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GlobalCategory.message(c.value), c.message);
        EXPECT_EQ(GlobalCategory.message(c.value), c.message);  // again, from the memo
    }
}

TEST(SwigErrorCategory, CodesOfTwoCategoryObjectsDiffer)
{
    // A second object of the same type is a different category, because Boost compares categories
    // without an id by address.
    auto own = std::make_unique<SwigErrorCategory>();
    const boost::system::error_code global = GlobalCategory.error_code(-3);
    const boost::system::error_code mine = own->error_code(-3);
    EXPECT_EQ(global.value(), -3);
    EXPECT_EQ(&global.category(), &GlobalCategory);
    EXPECT_TRUE(global.failed());
    EXPECT_FALSE(GlobalCategory.error_code(0).failed());
    EXPECT_EQ(global, GlobalCategory.error_code(-3));
    EXPECT_NE(global, mine);
    // The codes differ but their texts agree, since a text depends on the value alone.
    EXPECT_EQ(mine.message(), global.message());
}

TEST(SwigErrorCategory, ConcurrentMessages)
{
    constexpr int kThreads = 12;
    // Sized before the threads start: each thread writes its own element, so the vector needs no
    // lock.
    std::vector<std::string> texts(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            SwigErrorCategory own;
            // Even threads ask for 0 to 49 and odd ones for 0 to -49, so several threads race to
            // insert the same keys.
            for (int v = 0; v < 50; ++v) own.message(v * (i % 2 ? -1 : 1));
            texts[i] = GlobalCategory.message(42);
        });
    for (std::thread& t : threads) t.join();
    for (const std::string& text : texts) EXPECT_EQ(text, "Swig Error: 42");
}
