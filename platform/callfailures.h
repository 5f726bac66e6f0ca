// Chosen failures of a simulation's calls: a call named here fails with its
// error after it has succeeded a given number of times more, until cleared.
// Used by the simulations' control APIs; each simulation keeps its own table.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/types.h"

namespace bfp {

class CallFailures {
public:
    // The call succeeds `skip` more times, then fails with `error` every time;
    // error 0 clears the failure.
    void set(const std::string& call, DWORD error, int skip)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (error == 0) {
            m_failures.erase(call);
            return;
        }
        m_failures[call] = Failure{error, skip < 0 ? 0 : skip};
    }

    // Whether this call of `call` fails, and with which error.
    bool take(const std::string& call, DWORD* error)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_failures.find(call);
        if (it == m_failures.end()) return false;
        if (it->second.skip > 0) {
            --it->second.skip;
            return false;
        }
        *error = it->second.error;
        return true;
    }

    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failures.clear();
    }

private:
    struct Failure {
        DWORD error;
        int skip;
    };
    std::mutex m_lock;
    std::map<std::string, Failure> m_failures;
};

}  // namespace bfp
