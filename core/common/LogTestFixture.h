// Test fixture of the logging tests: fresh logging state, a scratch folder that
// stands in for the local application-data and temporary folders, and readers
// that split the debugger output and log files into their fields.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/common/LoggerFactory.h"
#include "core/common/Logging.h"
#include "platform/control.h"
#include "platform/windows.h"

namespace brackenfold {
namespace testing {

struct LogLine {
    std::string date;    // "dd/mm/yy hh:mm:ss.mmm"
    std::string thread;  // the thread id's digits
    std::string logger;
    std::string level;
    std::string text;
};

inline bool operator==(const LogLine& a, const LogLine& b)
{
    return a.logger == b.logger && a.level == b.level && a.text == b.text;
}

inline std::ostream& operator<<(std::ostream& out, const LogLine& line)
{
    return out << "{" << line.logger << " | " << line.level << " | " << line.text << "}";
}

// Splits text into lines of the log format; a line that does not match the
// format (or a missing CR LF) fails the calling test.
inline std::vector<LogLine> parseLogLines(const std::string& text)
{
    std::vector<LogLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "line without CR LF: " << text.substr(start);
            break;
        }
        std::string line = text.substr(start, end - start);
        start = end + 2;
        LogLine parsed;
        size_t close = line.find("]: ");
        bool ok = line.size() > 24 && line[0] == '[' && close != std::string::npos;
        if (ok) {
            std::string head = line.substr(1, close - 1);
            parsed.text = line.substr(close + 3);
            std::vector<std::string> fields;
            size_t from = 0;
            for (int k = 0; k < 3; ++k) {
                size_t bar = head.find(" | ", from);
                if (bar == std::string::npos) break;
                fields.push_back(head.substr(from, bar - from));
                from = bar + 3;
            }
            fields.push_back(head.substr(from));
            ok = fields.size() == 4 && fields[0].size() == 21 && fields[1].rfind("tid:", 0) == 0;
            if (ok) {
                const std::string& d = fields[0];
                for (size_t i = 0; i < d.size(); ++i) {
                    char expected = "00/00/00 00:00:00.000"[i];
                    ok = ok && (expected == '0' ? (d[i] >= '0' && d[i] <= '9') : d[i] == expected);
                }
                parsed.date = d;
                parsed.thread = fields[1].substr(4);
                ok = ok && !parsed.thread.empty() &&
                     parsed.thread.find_first_not_of("0123456789") == std::string::npos;
                parsed.logger = fields[2];
                parsed.level = fields[3];
            }
        }
        if (!ok) {
            ADD_FAILURE() << "not a log line: " << line;
            continue;
        }
        lines.push_back(parsed);
    }
    return lines;
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string readFilePrefix(const std::filesystem::path& path, size_t count)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(count, '\0');
    in.read(text.data(), static_cast<std::streamsize>(count));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// The stem of the program the tests run in: the logging code is linked into it.
inline std::string programStem()
{
    return std::filesystem::read_symlink("/proc/self/exe").stem().string();
}

inline std::string defaultLogFileName() { return "bfremote." + programStem() + ".log"; }

// The banner texts, with the process id as the log writes it (at least six digits).
inline std::string pidText(long pid)
{
    char text[32];
    std::snprintf(text, sizeof text, "%06ld", pid);
    return text;
}
inline std::string startBanner(long pid, int level)
{
    return "STARTING INSTANCE pid=" + pidText(pid) + ", level = " + std::to_string(level);
}
inline std::string stopBanner(long pid) { return "STOPPING INSTANCE pid=" + pidText(pid); }

inline LogLine line(const std::string& logger, const std::string& level, const std::string& text)
{
    return LogLine{"", "", logger, level, text};
}

class LogTestFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "log_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        if (const char* old = ::getenv("XDG_DATA_HOME")) m_oldXdg = old;
        restart();
    }

    void TearDown() override
    {
        logging::resetForTesting();
        bfsim_reset_all();
        if (m_oldXdg)
            ::setenv("XDG_DATA_HOME", m_oldXdg->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // Back to the state at load: no loggers, default settings, reset
    // simulations, the scratch folders in place of the user's.
    void restart()
    {
        logging::resetForTesting();
        bfsim_reset_all();
        std::error_code ignored;
        for (auto& entry : std::filesystem::directory_iterator(m_root, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
        std::filesystem::create_directories(dataFolder());
        std::filesystem::create_directories(tempFolder());
        ::setenv("XDG_DATA_HOME", dataFolder().c_str(), 1);
        bfsim_set_temp_path((tempFolder().string() + "/").c_str());
        bfsim_set_command_line("core_common_tests");
    }

    std::filesystem::path dataFolder() const { return m_root / "data"; }
    std::filesystem::path tempFolder() const { return m_root / "tmp"; }
    std::filesystem::path makerFolder() const { return dataFolder() / "Quarn" / "QuarnCorvel"; }

    static std::wstring folderText(const std::filesystem::path& folder)
    {
        return bfp::utf8ToWide(folder.string() + "/");
    }

    static std::vector<LogLine> debugLines() { return parseLogLines(bfsim::debugOutput()); }

    // The lines without their date and thread, for comparing whole sequences.
    static std::vector<LogLine> debugLinesOf(const std::string& logger)
    {
        std::vector<LogLine> out;
        for (auto& l : debugLines())
            if (l.logger == logger) out.push_back(l);
        return out;
    }

    std::filesystem::path m_root;
    std::optional<std::string> m_oldXdg;
};

}  // namespace testing
}  // namespace brackenfold
