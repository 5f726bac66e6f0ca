// Test access to the implementation registry: a private registry built like the
// process's one, its table and contexts, the registered names, and registrations
// and withdrawals for one scope that put the previous entry back afterwards.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/OSALFactory.h"

namespace brackenfold {

struct OSALFactoryTestAccess {
    // A registry of its own (built-in table, default contexts) over the process's
    // creators.
    static std::unique_ptr<OSALFactory> makeRegistry() { return std::unique_ptr<OSALFactory>(new OSALFactory); }
    static const OSALFactory::NameTable& nameTable(const OSALFactory& registry) { return registry.m_nameTable; }
    static const std::list<std::string>& defaultContexts(const OSALFactory& registry)
    {
        return registry.m_defaultContexts;
    }

    static std::vector<std::string> registeredNames()
    {
        std::vector<std::string> names;
        for (const auto& entry : OSALFactory::creators()) names.push_back(entry.first);
        return names;
    }

    static std::unique_ptr<OSALFactory::Entry> take(const std::string& name)
    {
        auto& table = OSALFactory::creators();
        const auto found = table.find(name);
        if (found == table.end()) return nullptr;
        std::unique_ptr<OSALFactory::Entry> entry = std::move(found->second);
        table.erase(found);
        return entry;
    }

    static void restore(const std::string& name, std::unique_ptr<OSALFactory::Entry> previous)
    {
        OSALFactory::creators().erase(name);
        if (previous) OSALFactory::creators()[name] = std::move(previous);
    }
};

// Withdraws a name for the scope.
class ScopedOSALWithdrawal {
public:
    explicit ScopedOSALWithdrawal(std::string name) : m_name(std::move(name)), m_previous(OSALFactoryTestAccess::take(m_name)) {}
    ~ScopedOSALWithdrawal() { OSALFactoryTestAccess::restore(m_name, std::move(m_previous)); }
    ScopedOSALWithdrawal(const ScopedOSALWithdrawal&) = delete;
    ScopedOSALWithdrawal& operator=(const ScopedOSALWithdrawal&) = delete;

private:
    std::string m_name;
    std::unique_ptr<OSALFactory::Entry> m_previous;
};

// Registers a creator for the scope, in place of whatever the name had.
class ScopedOSALRegistration {
public:
    template <class Sig>
    ScopedOSALRegistration(std::string name, const boost::function<Sig>& creator) : m_withdrawal(name)
    {
        OSALFactory::instance().registerFactory(name, creator);
    }

private:
    ScopedOSALWithdrawal m_withdrawal;
};

}  // namespace brackenfold
