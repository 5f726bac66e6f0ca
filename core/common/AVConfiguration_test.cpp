#include "core/common/AVConfiguration.h"

#include <gtest/gtest.h>

#include <string>

using namespace brackenfold;

TEST(AVConfigurationTest, InputPipelineTypeGivesItsRegistryContext)
{
    const struct {
        int32_t type;
        const char* context;
    } cases[] = {
        {0, ""}, {1, "input_pipeline:hid"}, {2, "input_pipeline:generic"}, {3, ""}, {-1, ""},
    };
    for (const auto& c : cases) {
        const char* text = AVConfiguration::PipelineTypeToString(static_cast<AVConfiguration::InputPipelineType>(c.type));
        ASSERT_NE(nullptr, text) << c.type;
        EXPECT_EQ(std::string(c.context), text) << c.type;
    }
}
