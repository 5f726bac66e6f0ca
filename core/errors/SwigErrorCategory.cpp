/*
 * Gives the host's codes their texts through a memo shared between category objects and guarded by
 * one lock.
 */
#include "core/errors/SwigErrorCategory.h"

#include <boost/lexical_cast.hpp>
#include <map>
#include <mutex>

#include "core/errors/ErrorCategory.h"

namespace brackenfold {

BF_CONSTINIT SwigErrorCategory GlobalCategory;

namespace {
// Texts by value, shared by every SwigErrorCategory object; never freed.
struct SwigMessageMemo {
    std::mutex lock;
    std::map<int, std::string> texts;
};

SwigMessageMemo& memo()
{
    // Left on the heap without a delete, so a static's destructor can still read messages during
    // exit.
    static SwigMessageMemo* const instance = new SwigMessageMemo;
    return *instance;
}
}  // namespace

std::string SwigErrorCategory::message(int value) const
{
    SwigMessageMemo& m = memo();
    std::lock_guard<std::mutex> guard(m.lock);
    auto found = m.texts.find(value);
    if (found == m.texts.end())
        found = m.texts.emplace(value, "Swig Error: " + boost::lexical_cast<std::string>(value)).first;
    // The copy to return is made before the guard unlocks.
    return found->second;
}

}  // namespace brackenfold
