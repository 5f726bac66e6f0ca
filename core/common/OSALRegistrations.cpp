#include "core/common/OSALRegistrations.h"

#include <memory>
#include <vector>

namespace brackenfold {
namespace {

// Made during static initialisation; its destruction at exit withdraws the
// registrations kept by a Registrar.
class ModuleRegistrations {
public:
    ModuleRegistrations()
    {
        std::apply([this](const auto&... registration) { (add(registration), ...); }, osalRegistrations());
    }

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

const ModuleRegistrations registrations;

}  // namespace
}  // namespace brackenfold
