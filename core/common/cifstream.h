// An input file stream over a file that holds one data-protection blob: the
// constructor decrypts the whole file once, and reads then return the plain
// bytes from memory. A file that does not decrypt (damaged, another user's or
// another machine's) leaves the stream bad with nothing to read.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace brackenfold {

class cifstream : public std::basic_ifstream<char> {
public:
    // The fail state is set when the file cannot be opened, the bad state when it does not decrypt.
    explicit cifstream(const std::wstring& path);
    ~cifstream() override = default;
    cifstream(const cifstream&) = delete;
    cifstream& operator=(const cifstream&) = delete;

private:
    bool decrypt();

    std::stringbuf m_plain;
};

}  // namespace brackenfold
