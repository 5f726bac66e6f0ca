// An output file stream whose file holds one data-protection blob of everything
// written so far: each write adds the plain bytes to the content kept in memory
// and rewrites the file with the protected form of the whole content. Whatever
// way bytes reach the stream (write, put, <<, through a std::ostream&), they go
// through that rewrite, so no plain byte reaches the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace brackenfold {

class cofstream : public std::basic_ofstream<char> {
public:
    // Opens (and truncates) the file; the fail state is set when it cannot be opened.
    explicit cofstream(const std::wstring& path);
    ~cofstream() override;
    cofstream(const cofstream&) = delete;
    cofstream& operator=(const cofstream&) = delete;

    // Adds the bytes and rewrites the file; a failure sets the bad state, and the
    // bytes stay in the content so that a later successful write includes them.
    cofstream& write(const char* data, std::streamsize count);
    void close();

private:
    // Hands every byte written through the stream interfaces to appendAndRewrite.
    class ProtectingBuffer : public std::streambuf {
    public:
        explicit ProtectingBuffer(cofstream& owner) : m_owner(owner) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* data, std::streamsize count) override;

    private:
        cofstream& m_owner;
    };

    bool appendAndRewrite(const char* data, std::streamsize count);

    std::vector<uint8_t> m_plain;
    std::recursive_mutex m_mutex;
    ProtectingBuffer m_buffer;
    HANDLE m_file;

    // The session of this process, looked up by the first stream made (0xFFFFFFFF before).
    static std::atomic<uint32_t> s_sessionId;
};

}  // namespace brackenfold
