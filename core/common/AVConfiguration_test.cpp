/*
 * Runs both PipelineTypeToString overloads through tables of numbers and expected texts, including
 * values outside the enums.
 */
#include "core/common/AVConfiguration.h"

#include <gtest/gtest.h>

#include <string>

using namespace brackenfold;

namespace {

struct ContextCase {
    int32_t type;
    const char* context;
};

// Type selects the overload, since the tables hold plain integers; a table needs exactly five rows
// to bind to the array reference.
template <class Type>
void expectContexts(const ContextCase (&cases)[5], const char* prefix)
{
    for (const auto& c : cases) {
        const char* text = AVConfiguration::PipelineTypeToString(static_cast<Type>(c.type));
        // A null must end the helper here: the comparison below would read through it.
        ASSERT_NE(nullptr, text) << c.type;
        EXPECT_EQ(std::string(c.context), text) << c.type;
        if (*text) {
            // rfind from position 0 can match only at the very start.
            EXPECT_EQ(0u, std::string(text).rfind(prefix, 0)) << text;
        }
    }
}

TEST(AVConfigurationTest, EachPipelineTypeGivesItsRegistryContext)
{
    const ContextCase input[] = {
        {0, ""}, {1, "input_pipeline:hid"}, {2, "input_pipeline:generic"}, {3, ""}, {-1, ""},
    };
    expectContexts<AVConfiguration::InputPipelineType>(input, INPUT_PIPELINE_PREFIX);

    const ContextCase audio[] = {
        {1, "audio_pipeline:low_latency"}, {2, "audio_pipeline:mic_inject"}, {3, "audio_pipeline:sync_to_video"},
        {4, "audio_pipeline:karaoke"},     {5, ""},
    };
    expectContexts<AVConfiguration::AudioPipelineType>(audio, AUDIO_PIPELINE_PREFIX);
    // The five audio rows are taken, so 0 and -1 are checked here.
    EXPECT_STREQ("", AVConfiguration::PipelineTypeToString(AVConfiguration::AUDIO_PIPELINE_NONE));
    EXPECT_STREQ("", AVConfiguration::PipelineTypeToString(static_cast<AVConfiguration::AudioPipelineType>(-1)));
}

}  // namespace
