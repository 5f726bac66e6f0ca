// Test fixture of the audio tests: the simulated endpoints played through their
// control API, a journal of what the signals said, the log lines of the module,
// and the check after every test that nothing of COM was left behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/LogCapture.h"
#include "core/common/LogTestFixture.h"
#include "core/common/Logging.h"
#include "platform/control.h"
#include "platform/windows.h"

namespace brackenfold {
namespace testing {

// Entries in the order the signals came, from any thread.
class Journal {
public:
    void add(const std::string& entry)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_entries.push_back(entry);
        }
        m_changed.notify_all();
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_entries;
    }
    // The entries that start with prefix.
    std::vector<std::string> with(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& e : entries())
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    // Waits (up to five seconds) until count entries start with prefix.
    bool waitFor(const std::string& prefix, size_t count)
    {
        std::unique_lock<std::mutex> lk(m_lock);
        return m_changed.wait_for(lk, std::chrono::seconds(5), [&] {
            size_t n = 0;
            for (const auto& e : m_entries)
                if (e.rfind(prefix, 0) == 0) ++n;
            return n >= count;
        });
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.clear();
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log.emplace();
    }
    void TearDown() override
    {
        bfsim_coreaudio_hold_notifications(0);
        bfsim_coreaudio_wait_idle();
        EXPECT_EQ(bfsim_com_outstanding_references(), 0) << "references left on Core Audio objects";
        EXPECT_EQ(bfsim_coreaudio_registration_count(), 0) << "callbacks left registered";
        EXPECT_EQ(bfsim_com_initialize_balance(), 0) << "CoInitialize without CoUninitialize";
        EXPECT_EQ(bfsim_com_unmatched_uninitialize_count(), 0) << "CoUninitialize without CoInitialize";
        EXPECT_EQ(bfsim_com_unfreed_task_memory(), 0) << "ids or property texts not freed";
        m_log.reset();
    }

    static void addOut(const char* id, const char* name, const char* enumerator,
                       uint32_t state = DEVICE_STATE_ACTIVE)
    {
        const std::string details = std::string(name) + " details";
        ASSERT_EQ(bfsim_coreaudio_add_endpoint(id, 0, state, name, details.c_str(), enumerator), 1);
    }
    static void addIn(const char* id, const char* name, const char* enumerator, uint32_t state = DEVICE_STATE_ACTIVE)
    {
        const std::string details = std::string(name) + " details";
        ASSERT_EQ(bfsim_coreaudio_add_endpoint(id, 1, state, name, details.c_str(), enumerator), 1);
    }
    static void setBtHeadsetCfg(uint32_t value)
    {
        ASSERT_EQ(bfsim_registry_set_dword("HKLM", "Software\\Quarn\\Corvel", "BtHeadsetCfg", value), 1);
    }

    // The texts of the module's log lines at a level ("debug", "info", "warning",
    // "error", or "" for all), in order.
    static std::vector<std::string> logTexts(const std::string& level = "")
    {
        std::vector<std::string> out;
        for (const auto& l : parseLogLines(bfsim::debugOutput()))
            if (level.empty() || l.level == level) out.push_back(l.text);
        return out;
    }
    static bool logged(const std::string& text, const std::string& level = "")
    {
        for (const auto& t : logTexts(level))
            if (t == text) return true;
        return false;
    }
    static int loggedCount(const std::string& text)
    {
        int n = 0;
        for (const auto& t : logTexts())
            if (t == text) ++n;
        return n;
    }

    Journal journal;

private:
    std::optional<LogCapture> m_log;  // every level, to the debugger output only
};

}  // namespace testing
}  // namespace brackenfold
