// One registration of an implementation with the implementation registry, and
// the registrar that makes every registration of a list. The list itself, which
// names classes of every area, lives above the areas in
// core/registrations/OSALRegistrations.h.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "core/common/OSALFactory.h"

namespace brackenfold {

enum class OSALAtExit { Withdrawn, Kept };

// Interface is the type that requests name; Args the types the requesters pass
// to create. The creator passes the arguments to the class's constructor when it
// takes them (copies of them when it takes them by non-const reference) and
// makes the class without them otherwise.
template <class Interface, class Class, class... Args>
struct OSALRegistration {
    typedef Interface InterfaceType;
    typedef Class ClassType;

    const char* name;
    OSALAtExit atExit;

    static boost::shared_ptr<Interface> create(const std::string&, const std::string&, const std::string&,
                                               const Args&... args)
    {
        if constexpr (std::is_constructible<Class, const Args&...>::value) {
            return boost::make_shared<Class>(args...);
        } else if constexpr (sizeof...(Args) > 0 && std::is_constructible<Class, Args&...>::value) {
            // The constructor may write into its arguments (the record's getters
            // store their defaults): it is given copies, never the caller's objects.
            std::tuple<Args...> copies(args...);
            return std::apply([](Args&... copy) { return boost::make_shared<Class>(copy...); }, copies);
        } else {
            return boost::make_shared<Class>();
        }
    }
    OSALFactory::Creator<Interface, Args...> creator() const { return &OSALRegistration::create; }
};

// Registers every entry of a list (a tuple of OSALRegistration) when made. The
// entries marked Withdrawn are held by Registrars that withdraw them when this
// object is destroyed; the Kept ones stay to the end of the process.
class OSALListRegistrar {
public:
    template <class List>
    explicit OSALListRegistrar(const List& list)
    {
        std::apply([this](const auto&... registration) { (add(registration), ...); }, list);
    }
    OSALListRegistrar(const OSALListRegistrar&) = delete;
    OSALListRegistrar& operator=(const OSALListRegistrar&) = delete;

private:
    template <class Registration>
    void add(const Registration& registration)
    {
        if (registration.atExit == OSALAtExit::Withdrawn) {
            m_registrars.emplace_back(new OSALFactory::Registrar(registration.name, registration.creator()));
        } else {
            OSALFactory::instance().registerFactory(registration.name, registration.creator());
        }
    }

    std::vector<std::unique_ptr<OSALFactory::Registrar>> m_registrars;
};

}  // namespace brackenfold
