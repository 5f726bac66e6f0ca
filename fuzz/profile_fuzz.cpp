// The private-profile (INI) reader and writer over an arbitrary file: every
// kind of read into buffers of every size stays inside its buffer, and what is
// written reads back.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "platform/windows.h"

namespace {

const std::string& filePath()
{
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        std::string folder = std::string(base && *base ? base : "/tmp") + "/bffuzz-profile.XXXXXX";
        if (!mkdtemp(folder.data())) std::abort();
        return folder + "/fuzz.ini";
    }();
    return path;
}

// The buffer is exactly `size` characters: a write past it is caught.
std::vector<wchar_t> buffer(DWORD size) { return std::vector<wchar_t>(size, L'#'); }

// Names and values the writer can store and read back: no line ends, no NUL,
// no '=' or brackets, no spaces or quotes at the ends (they are trimmed).
std::wstring plainName(const std::string& bytes, const wchar_t* fallback)
{
    std::wstring name;
    for (unsigned char c : bytes)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') name.push_back(c);
    return name.empty() ? std::wstring(fallback) : name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bffuzz::FuzzInput input(data, size);
    DWORD listSize = input.take<uint8_t>() % 40;
    DWORD textSize = input.take<uint8_t>() % 20;
    std::wstring section = plainName(input.takeBytes(8), L"s");
    std::wstring key = plainName(input.takeBytes(8), L"k");
    std::wstring value = plainName(input.takeBytes(16), L"v");
    std::string file = input.rest();
    const std::string& path = filePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << file;
    }
    std::wstring wpath(path.begin(), path.end());
    const wchar_t* f = wpath.c_str();

    // Reads of every kind into buffers of the chosen sizes (0 included).
    auto names = buffer(listSize);
    GetPrivateProfileStringW(nullptr, nullptr, nullptr, names.empty() ? nullptr : names.data(), listSize, f);
    auto keys = buffer(listSize);
    GetPrivateProfileStringW(section.c_str(), nullptr, nullptr, keys.empty() ? nullptr : keys.data(), listSize, f);
    auto lines = buffer(listSize);
    GetPrivateProfileSectionW(section.c_str(), lines.empty() ? nullptr : lines.data(), listSize, f);
    auto text = buffer(textSize);
    GetPrivateProfileStringW(section.c_str(), key.c_str(), L" fallback ", text.empty() ? nullptr : text.data(),
                             textSize, f);
    GetPrivateProfileIntW(section.c_str(), key.c_str(), 7, f);

    // What is written reads back, whatever the file held before.
    if (!WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), f)) std::abort();
    std::vector<wchar_t> back(value.size() + 1);
    DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", back.data(), static_cast<DWORD>(back.size()), f);
    if (n != value.size() || std::wstring(back.data(), n) != value) std::abort();

    // A whole section written at once reads back as its lines.
    std::wstring lineList = key + L"=" + value + L'\0' + L"second=" + value + L'\0' + L'\0';
    if (!WritePrivateProfileSectionW(section.c_str(), lineList.c_str(), f)) std::abort();
    std::vector<wchar_t> all(lineList.size() + 1);
    n = GetPrivateProfileSectionW(section.c_str(), all.data(), static_cast<DWORD>(all.size()), f);
    if (n != lineList.size() - 1 || std::wstring(all.data(), n) != lineList.substr(0, n)) std::abort();

    WritePrivateProfileStringW(section.c_str(), nullptr, nullptr, f);
    return 0;
}
