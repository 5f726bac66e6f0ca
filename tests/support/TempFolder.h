// A fresh folder under the user's temporary folder for one test, removed with
// everything in it when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace bftest {

// Makes a uniquely named folder on construction and deletes the whole tree on destruction, with
// helpers to name, read and write files in it. Copying is disabled because two owners would both
// delete the same folder.
class TempFolder {
public:
    TempFolder()
    {
        wchar_t buffer[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, buffer);
        std::string pattern = bfp::wideToUtf8(buffer) + "bftest-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a
        // null.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data())) m_path = name.data();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // An empty path means that no folder was made. The error code keeps a failed removal from
        // throwing out of the destructor.
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, without a trailing '/'.
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::wstring wfile(const std::string& name) const { return bfp::utf8ToWide(file(name)); }

    // A file that cannot be opened reads as an empty string.
    static std::string readAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void writeAll(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::string m_path;
};

}  // namespace bftest
