/*
 * Gives pipeline elements default operations that trace their entry and exit and otherwise do
 * nothing, so an element overrides only what it needs. The exception is start() with a completion,
 * which drives the element's own start() and then reports success. The null element repeats
 * several of the operations so that they trace under its own name.
 */
#include "core/input/IMediaElement.h"

#include <boost/function/function_base.hpp>
#include <boost/system/error_code.hpp>

#include "core/common/Logging.h"

namespace brackenfold {

void IMediaElement::start(ErrorCodeCallback completion)
{
    ScopeTrace trace("brackenfold::IMediaElement::start");
    // A virtual call, so a derived element's start() runs. If it throws, the exception goes to the
    // caller and the completion is not called.
    start();
    // Checked only after start(), so the element has already been started when an empty completion
    // throws.
    if (!completion) throw boost::bad_function_call();
    // Called on the caller's thread before this function returns, with code 0 for success.
    completion(boost::system::error_code(0, boost::system::system_category()));
}

void IMediaElement::start() { ScopeTrace trace("brackenfold::IMediaElement::start"); }

void IMediaElement::stop() { ScopeTrace trace("brackenfold::IMediaElement::stop"); }

void IMediaElement::pause() { ScopeTrace trace("brackenfold::IMediaElement::pause"); }

void IMediaElement::resume() { ScopeTrace trace("brackenfold::IMediaElement::resume"); }

// The target is not stored; an element that forwards frames has to override this and keep it.
void IMediaElement::registerTarget(const boost::shared_ptr<IMediaElement>&)
{
    ScopeTrace trace("brackenfold::IMediaElement::registerTarget");
}

void IMediaElement::onFrame(const boost::shared_ptr<IMediaBuffer>&)
{
    ScopeTrace trace("brackenfold::IMediaElement::onFrame");
}

void IMediaElement::refresh() { ScopeTrace trace("brackenfold::IMediaElement::refresh"); }

void IMediaElement::flush() { ScopeTrace trace("brackenfold::IMediaElement::flush"); }

std::string IMediaElement::getName() { return std::string(); }

// pause() and resume() have no override here, so on a null element they trace under the
// IMediaElement name.
void IMediaElement::Dummy::start() { ScopeTrace trace("brackenfold::IMediaElement::Dummy::start"); }

void IMediaElement::Dummy::stop() { ScopeTrace trace("brackenfold::IMediaElement::Dummy::stop"); }

void IMediaElement::Dummy::registerTarget(const boost::shared_ptr<IMediaElement>&)
{
    ScopeTrace trace("brackenfold::IMediaElement::Dummy::registerTarget");
}

// Frames can arrive at a high rate: dropped without a trace.
void IMediaElement::Dummy::onFrame(const boost::shared_ptr<IMediaBuffer>&) {}

void IMediaElement::Dummy::refresh() { ScopeTrace trace("brackenfold::IMediaElement::Dummy::refresh"); }

void IMediaElement::Dummy::flush() { ScopeTrace trace("brackenfold::IMediaElement::Dummy::flush"); }

}  // namespace brackenfold
