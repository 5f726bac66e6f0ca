// The command-line split by the Windows rules over arbitrary wide text: one
// block of argument strings, every one terminated inside the block.
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "fuzz/FuzzInput.h"
#include "platform/windows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bffuzz::FuzzInput input(data, size);
    std::wstring text;
    bool narrow = input.takeBool();  // mostly ASCII: quotes, backslashes and spaces matter
    while (input.left() > 0) {
        wchar_t c = narrow ? static_cast<wchar_t>(input.take<uint8_t>())
                           : static_cast<wchar_t>(input.take<uint32_t>() & 0x10FFFF);
        if (c == 0) c = L' ';
        text.push_back(c);
    }
    int count = -1;
    LPWSTR* argv = CommandLineToArgvW(text.c_str(), &count);
    if (!argv) return 0;
    if (count < 1) std::abort();
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        if (!argv[i]) std::abort();
        total += std::wcslen(argv[i]);
    }
    // Splitting never adds characters (an empty line gives the program name instead).
    if (!text.empty() && total > text.size()) std::abort();
    LocalFree(argv);
    return 0;
}
