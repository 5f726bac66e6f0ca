// The spdlog sink that hands every formatted line to the debugger output
// (OutputDebugStringA), whether or not a debugger is attached.
#pragma once

#include <mutex>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include "platform/windows.h"

namespace brackenfold {

template <class Mutex>
class DebuggerSink : public spdlog::sinks::base_sink<Mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t formatted;
        this->formatter_->format(msg, formatted);
        formatted.push_back('\0');
        OutputDebugStringA(formatted.data());
    }
    void flush_() override {}
};

using DebuggerSinkMt = DebuggerSink<std::mutex>;

}  // namespace brackenfold
