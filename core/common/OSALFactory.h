// The implementation registry: platform parts are chosen by name at run time.
//
// A component asks for an interface (a type) with a requested name: empty, a
// context name ("android", "absolute_mouse"...) or an implementation name. The
// name table (context -> interface -> implementation name) resolves the request
// through the requested context and then the default contexts; the creator
// registered under the resolved name makes the object, and where there is none
// the interface's null object "<interface>::Dummy" is made instead. A request
// that finds neither throws std::runtime_error "Could not find factory for <name>".
//
// Every creator keeps its whole signature: the interface it makes and the types
// of its construction arguments. Wherever resolution asks whether a name has a
// creator, a creator of another signature counts as none, so resolution goes on
// (to the default contexts and the null object) instead of calling it with the
// wrong arguments.
//
// Lifetime: the registrations are made by static initialisers, from the list in
// core/registrations/OSALRegistrations.h, before anything is logged. Those kept
// by a Registrar are withdrawn during static destruction, so every active object
// must be stopped and released before exit: a request made while statics are
// destroyed may find its implementation gone. The registry itself is never destroyed. Requests only
// read the registry and take no lock; registering, withdrawing and addContexts
// must not run while requests are being served.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/type_index.hpp>

namespace brackenfold {

namespace osal_detail {
// The part of a readable type name after its last ':' ("IMouseSource" for
// "brackenfold::IMouseSource"); a name without ':' whole.
std::string shortTypeName(const std::string& readableName);
}  // namespace osal_detail

// The interface name under which the registry knows T, computed once per type.
template <class T>
const char* osalTypeName()
{
    // Never freed: valid for requests made while other statics are destroyed.
    static const std::string* const name =
        new std::string(osal_detail::shortTypeName(boost::typeindex::type_id<T>().pretty_name()));
    return name->c_str();
}

class OSALFactory {
public:
    // context -> (interface -> implementation name)
    typedef std::map<std::string, std::map<std::string, std::string>> NameTable;

    // A creator of T from the construction arguments A...: it receives the
    // interface name, the resolved implementation name and the requested name,
    // then the arguments the caller of create passed, by reference.
    template <class T, class... A>
    using CreatorSignature = boost::shared_ptr<T>(const std::string& interfaceName,
                                                  const std::string& implementationName,
                                                  const std::string& requestedName, const A&... args);
    template <class T, class... A>
    using Creator = boost::function<CreatorSignature<T, A...>>;

    // A registered creator, known by its signature.
    class Entry {
    public:
        virtual ~Entry() = default;
        virtual const std::type_info& signature() const = 0;
    };

    // Registers a creator when made and withdraws its name when destroyed.
    class Registrar {
    public:
        template <class Sig>
        Registrar(std::string name, const boost::function<Sig>& creator) : m_name(std::move(name))
        {
            instance().registerFactory(m_name, creator);
        }
        ~Registrar() { instance().unregisterFactory(m_name); }
        Registrar(const Registrar&) = delete;
        Registrar& operator=(const Registrar&) = delete;

    private:
        std::string m_name;
    };

    // The registry of the process, built on first use.
    static OSALFactory& instance();

    // Stores a copy of the creator under the name; a later registration of the
    // same name replaces (and frees) the earlier one.
    template <class Sig>
    void registerFactory(const std::string& name, const boost::function<Sig>& creator)
    {
        storeEntry(name, std::unique_ptr<Entry>(new TypedEntry<Sig>(creator)));
    }
    // Removes and frees the creator of the name, if any.
    void unregisterFactory(const std::string& name);

    // Merges the table into the name table (a context given with no entries is
    // removed, also from the default contexts), then appends the contexts to the
    // default contexts.
    void addContexts(NameTable table, std::list<std::string> contexts);

    // True when the name has a creator of the given signature.
    bool hasFactory(const std::string& name, const std::type_info& signature) const;

    // The first implementation name for `key` in `context` and then in the
    // default contexts, passing over `skip` matches; else `key` itself when it has
    // a creator of the signature; else "".
    std::string lookupFactoryNameByType(const std::string& key, const std::string& context, unsigned skip,
                                        const std::type_info& signature) const;
    // The implementation name for a request; "" when none is found.
    std::string lookupFactoryName(const std::string& interfaceName, const std::string& requestedName,
                                  unsigned skip, const std::type_info& signature) const;
    // The creator to use for a resolved name, falling back to the interface's
    // null object; throws std::runtime_error when there is neither.
    const Entry& retrieveFactory(const std::string& implementationName, const std::string& interfaceName,
                                 const std::type_info& signature) const;

    // A new object of interface T for the request; never empty. An empty or null
    // requested name asks for the default context.
    template <class T, class A1>
    boost::shared_ptr<T> create(const A1& arg1, const char* requestedName)
    {
        return make<T, A1>(requestedName, arg1);
    }
    template <class T, class A1, class A2>
    boost::shared_ptr<T> create(const A1& arg1, const A2& arg2, const char* requestedName)
    {
        return make<T, A1, A2>(requestedName, arg1, arg2);
    }

private:
    friend struct OSALFactoryTestAccess;

    template <class Sig>
    class TypedEntry : public Entry {
    public:
        explicit TypedEntry(const boost::function<Sig>& function) : creator(function) {}
        const std::type_info& signature() const override { return typeid(Sig); }
        boost::function<Sig> creator;
    };
    typedef std::map<std::string, std::unique_ptr<Entry>> CreatorTable;

    OSALFactory();
    static CreatorTable& creators();
    void storeEntry(const std::string& name, std::unique_ptr<Entry> entry);
    const Entry* findEntry(const std::string& name, const std::type_info& signature) const;

    template <class T, class... A>
    boost::shared_ptr<T> make(const char* requestedName, const A&... args)
    {
        typedef CreatorSignature<T, A...> Sig;
        const std::string interfaceName = osalTypeName<T>();
        const std::string requested = requestedName ? requestedName : "";
        const std::string implementationName = lookupFactoryName(interfaceName, requested, 0, typeid(Sig));
        const Entry& entry = retrieveFactory(implementationName, interfaceName, typeid(Sig));
        // An empty creator raises boost::bad_function_call.
        return static_cast<const TypedEntry<Sig>&>(entry).creator(interfaceName, implementationName, requested,
                                                                  args...);
    }

    NameTable m_nameTable;
    std::list<std::string> m_defaultContexts;
};

}  // namespace brackenfold
