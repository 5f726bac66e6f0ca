// The soak program's frame: a subject is one active object with its cycle (make,
// start, drive, stop, destroy it once) and its faults (one per step of its main
// road). The runner (main.cpp) turns each subject round its variants: alone,
// under load from eight threads, with the last reference let go on each thread
// that may hold it, and with each fault in turn; after every cycle it checks
// that no handle, thread or registration of the cycle is left.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace soak {

// One fault: `set(true)` makes a step of the object's road fail through a
// simulation's control API, `set(false)` ends it. `reported` is the text the
// object logs once for the failure (empty: the subject checks it itself).
struct Fault {
    std::string name;
    std::function<void(bool on)> set;
    std::string reported;
};

// What one cycle runs with, and what it found.
class Cycle {
public:
    bool load = false;            // eight threads post to the object or emit into it meanwhile
    int lastHolder = -1;          // index into the subject's holders, -1: the host's thread as usual
    const Fault* fault = nullptr;  // the fault of this cycle, or none

    // Records a failure of the cycle (the runner prints it with the subject and variant).
    void check(bool ok, const std::string& what)
    {
        if (!ok) failures.push_back(what);
    }
    // The fault's line was logged exactly once since the cycle began (or since `clearLog`).
    void checkReportedOnce(const std::string& text);

    std::vector<std::string> failures;
};

struct Subject {
    std::string name;
    std::function<void(Cycle&)> cycle;
    std::vector<Fault> faults;
    // The threads that may let go of the object's last reference besides the host's
    // ("worker", "callback", ...); the cycle hands the reference over as lastHolder says.
    std::vector<std::string> holders;
    // Runs once before the subject's first cycle and once after its last.
    std::function<void()> setUp;
    std::function<void()> tearDown;
};

// The subjects, one per file (tests/soak/*Soak.cpp).
Subject networkOptimizerSubject();
Subject audioMixerSubject();
Subject audioDevicesStateSubject();
Subject stateMachineSubject();
Subject keyboardSourceSubject();
Subject windowContextSubject();
Subject genericInputSourceSubject();
Subject relativeMouseSourceSubject();
Subject bluetoothPeerManagerSubject();
Subject hidInputClientSubject();
Subject pipeServerSubject();

// --- Helpers for the cycles --------------------------------------------------------

// Eight threads running `work(index, round)` over and over until stopped (or for
// maxRounds rounds each, then idle, where the object queues what it is given
// without bound); each has made at least one round before the constructor returns.
class Load {
public:
    static constexpr int kThreads = 8;
    explicit Load(std::function<void(int thread, int round)> work, bool enabled = true, int maxRounds = 0);
    ~Load() { stop(); }
    void stop();
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_stopped;
    std::vector<std::thread> m_threads;
};

// A counter the cycles wait on (real time: a broken object fails the cycle
// instead of hanging the run).
class Counter {
public:
    // Notifies under the lock: a waiter may destroy the counter as soon as it sees the value.
    void add(int n = 1)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_value += n;
        m_changed.notify_all();
    }
    int value() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_value;
    }
    bool waitFor(int atLeast, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_value >= atLeast; });
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_value = 0;
};

// Runs fn on a new thread and joins it (a last reference let go on "another thread").
void onOtherThread(const std::function<void()>& fn);

// How many times `part` occurs in the debugger output captured since the last clear.
int loggedCount(const std::string& part);

}  // namespace soak
