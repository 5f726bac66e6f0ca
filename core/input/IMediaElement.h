// The element of a media or input pipeline. Every operation has a default body,
// so the host (through the binding) and the null element can leave any of them out.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "core/common/CallbackKinds.h"
#include "core/input/IMediaBuffer.h"

namespace brackenfold {

class IMediaElement {
public:
    class Dummy;
    // Hands every frame to a function instead of its target (core/input/TemplateProxySimplified.h).
    template <class Base>
    class TemplateProxySimplified;

    virtual ~IMediaElement() = default;

    // The defaults below only trace their entry and exit.
    // Runs start() (the element's own, through the virtual table) and then the
    // completion once with success; an empty completion raises boost::bad_function_call.
    virtual void start(ErrorCodeCallback completion);
    virtual void start();
    virtual void stop();
    virtual void pause();
    virtual void resume();
    // The single downstream element; a new target replaces the previous one.
    virtual void registerTarget(const boost::shared_ptr<IMediaElement>& target);
    virtual void onFrame(const boost::shared_ptr<IMediaBuffer>& frame);
    virtual void refresh();
    virtual void flush();
    virtual std::string getName();
};

// The null element: drops every frame and keeps no target. Producers start with
// one as their target, so frames given before a real target is registered go
// nowhere.
class IMediaElement::Dummy : public IMediaElement {
public:
    using IMediaElement::start;
    void start() override;
    void stop() override;
    void registerTarget(const boost::shared_ptr<IMediaElement>& target) override;
    void onFrame(const boost::shared_ptr<IMediaBuffer>& frame) override;
    void refresh() override;
    void flush() override;
};

}  // namespace brackenfold
