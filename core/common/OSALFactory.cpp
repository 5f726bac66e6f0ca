/*
 * Resolves a request for an interface to a registered creator in two stages. Lookup turns the
 * interface and requested name into an implementation name through the context table, and
 * retrieval turns that name into an entry, with the interface's null object as last resort. The
 * name table and the ordered list of default contexts belong to the registry object, while the
 * creators sit in a separate static table filled by registration. Both stages treat a creator of
 * another signature as absent, and both log their steps at debug level, so a resolution can be
 * followed in the log.
 */
#include "core/common/OSALFactory.h"

#include <stdexcept>

#include <boost/throw_exception.hpp>

#include "core/common/AVConfiguration.h"
#include "core/common/LogTag.h"
#include "core/common/Logging.h"

namespace brackenfold {

namespace osal_detail {
// For "brackenfold::IMouseSource" the last colon is at index 12, so the result starts at 13. The
// name tables are keyed by this short form.
std::string shortTypeName(const std::string& readableName)
{
    const std::string::size_type colon = readableName.rfind(':');
    return colon == std::string::npos ? readableName : readableName.substr(colon + 1);
}
}  // namespace osal_detail

namespace {
// The built-in name table: which implementation each interface gets, by context.
OSALFactory::NameTable builtInTable()
{
    // The contexts besides "default" are overlays: they list just the interfaces they decide, and
    // a lookup that misses there goes on to the default contexts.
    OSALFactory::NameTable table;
    table["default"] = {
        {"IPerfManager", "IPerfManager::Dummy"},
        {"IInputSource", "GenericInputSource"},
        {"IInputTarget", "InputTargetHID"},
        {"HIDMediaReportConverter", "HIDMediaReportConverter"},
        {"IHIDKeyTranslator", "WindowsHIDKeyTranslator"},
        {"IBluetoothHIDDeviceClient", "WindowsBluetoothHIDDeviceClient"},
        {"IBluetoothHIDClient", "BluetoothHIDClient"},
        {"IHIDDeviceClient", "HIDDeviceClient"},
        {"IMouseSource", "RelativeMouseSource"},
        {"KeyboardSource", "KeyboardSource"},
        {"ISystemOp", "WindowsSystemOp"},
        {"IVideoSource", "WindowsVideoSource"},
        {"IVideoConverter", "QuarnVexaVideoConverter"},
        {"IVideoEncoder", "QuarnVexaVideoEncoder"},
        {"IVideoDecoder", "FFMPEGVideoDecoder"},
        {"IVideoRenderer", "WindowsVideoRenderer"},
        {"IAudioPlayer", "IAudioPlayer::Dummy"},
        {"IBandwidthManager", "BandwidthManager"},
        {"IDepacketizer", "WfdDepacketizer"},
        {"IPacketizer", "WfdRtpPacketizer"},
        {"ISocketMediaTarget", "UdpSocketMediaTarget"},
        {"ISocketMediaSource", "UdpSocketMediaSource"},
        {"INetworkStateProvider", "NetworkStateProvider"},
        {"ISettingsStorage", "PlimSettingsStorage"},
        {"IWifiDirectClient", "WifiDirectClient"},
        {"IWifiUtil", "WifiUtil"},
        {"INetworkOptimizer", "NetworkOptimizer"},
        {"INetworkInterfaceMonitor", "NetworkInterfaceMonitor"},
        {"IIPCServer", "WindowsPipeIPCServer"},
        {"IIPCEndpoint", "WindowsPipeIPCEndpoint"},
        {"IPointerInjector", "WindowsPointerInjector"},
    };
    // The three interfaces of the "android" and "ios" contexts have no entry under "default".
    // Without one of these contexts the table yields no name for them, and retrieval ends at a
    // creator of the interface's own name or at its null object.
    table["android"] = {
        {"IIpInterfaceLinkVerifier", "IpInterfaceLinkTcpRmiVerifier"},
        {"IRemoteMouseInfoProvider", "RmiCursorServer"},
        {"IMouseReverser", "AndroidMouseReverser"},
    };
    table["ios"] = {
        {"IIpInterfaceLinkVerifier", "SwigIpInterfaceLinkVerifier"},
        {"IRemoteMouseInfoProvider", "SwigRemoteMouseInfoProvider"},
        {"IMouseReverser", "IMouseReverser::Dummy"},
    };
    table["absolute_mouse"] = {
        {"IMouseSource", "AbsoluteMouseSource"},
    };
    // Names the same source as "default" does, which keeps this context's choice fixed should the
    // default entry be changed through addContexts.
    table[AVConfiguration::PipelineTypeToString(AVConfiguration::INPUT_PIPELINE_GENERIC)] = {
        {"IInputSource", "GenericInputSource"},
    };
    table["dx1"] = {
        {"IVideoSource", "IddVideoSource"},
        {"IVideoEncoder", "DXTEncoder"},
        {"IVideoDecoder", "DXTRenderer"},
        {"IVideoConverter", "IVideoConverter::PassThrough"},
        {"IVideoRenderer", "IVideoRenderer::PassThrough"},
        {"ISocketMediaSource", "SerializableVideoSocketSource"},
        {"ISocketMediaTarget", "SerializableVideoSocketTarget"},
        {"IDepacketizer", "IDepacketizer::PassThrough"},
        {"IPacketizer", "IPacketizer::PassThrough"},
    };
    table[AVConfiguration::VIDEO_PIPELINE_TYPE_SHARED_TEXTURE] = {
        {"IVideoRenderer", "SharedTextureVideoRenderer"},
    };
    table[AVConfiguration::VIDEO_PIPELINE_TYPE_GENERIC_TCP] = {
        {"IDepacketizer", "SerializableToDepacketized"},
        {"IPacketizer", "RawToSerializablePacketizer"},
        {"ISocketMediaSource", "SerializableVideoSocketSource"},
        {"ISocketMediaTarget", "SerializableVideoSocketTarget"},
    };
    // Differs from the preceding context in the two socket entries alone; the packetizer pair must
    // stay the same in both unless they are meant to diverge.
    table[AVConfiguration::VIDEO_PIPELINE_TYPE_GENERIC_TCP_LEGACY] = {
        {"IDepacketizer", "SerializableToDepacketized"},
        {"IPacketizer", "RawToSerializablePacketizer"},
        {"ISocketMediaSource", "SerializableVideoSocketSourceLegacy"},
        {"ISocketMediaTarget", "SerializableVideoSocketTargetLegacy"},
    };
    return table;
}
}  // namespace

OSALFactory::OSALFactory() { addContexts(builtInTable(), {"default"}); }

OSALFactory& OSALFactory::instance()
{
    // Never destroyed, so statics that outlive this one can still reach it.
    static OSALFactory* const registry = new OSALFactory;
    return *registry;
}

// Created on first use, so registrations made by static initialisers find it ready whatever their
// order, and never freed, so a Registrar destroyed at exit can still erase its name.
OSALFactory::CreatorTable& OSALFactory::creators()
{
    static CreatorTable* const table = new CreatorTable;
    return *table;
}

// Replacing an entry destroys the old one at once, which would leave dangling any reference that
// retrieveFactory has handed out for it.
void OSALFactory::storeEntry(const std::string& name, std::unique_ptr<Entry> entry)
{
    creators()[name] = std::move(entry);
}

// Erases by name alone, whatever the signature of the creator now stored there; an unknown name is
// ignored.
void OSALFactory::unregisterFactory(const std::string& name) { creators().erase(name); }

const OSALFactory::Entry* OSALFactory::findEntry(const std::string& name, const std::type_info& signature) const
{
    const CreatorTable& table = creators();
    const auto found = table.find(name);
    // The signature test is what makes the downcast to TypedEntry in make() valid, so no entry may
    // be handed out without it.
    if (found == table.end() || found->second->signature() != signature) return nullptr;
    return found->second.get();
}

bool OSALFactory::hasFactory(const std::string& name, const std::type_info& signature) const
{
    return findEntry(name, signature) != nullptr;
}

void OSALFactory::addContexts(NameTable table, std::list<std::string> contexts)
{
    for (const auto& context : table) {
        // An empty map means removal, not an empty context. list::remove drops each occurrence
        // from the default contexts, however often it was added.
        if (context.second.empty()) {
            m_nameTable.erase(context.first);
            m_defaultContexts.remove(context.first);
            continue;
        }
        // Merges per interface: a given entry overwrites its namesake and the context's other
        // entries stay.
        auto& interfaces = m_nameTable[context.first];
        for (const auto& entry : context.second) interfaces[entry.first] = entry.second;
    }
    // Appended contexts are searched after the existing ones, so they can fill gaps but not
    // override: a new default context naming another IMouseSource still loses to "default".
    // Duplicates are kept.
    for (auto& context : contexts) m_defaultContexts.push_back(std::move(context));
}

std::string OSALFactory::lookupFactoryNameByType(const std::string& key, const std::string& context, unsigned skip,
                                                 const std::type_info& signature) const
{
    ScopeTrace trace("brackenfold::OSALFactory::lookupFactoryNameByType");
    // Points into m_nameTable, which is why the table must not change during a lookup.
    const std::string* found = nullptr;
    auto search = [&](const std::string& name) {
        const auto interfaces = m_nameTable.find(name);
        if (interfaces == m_nameTable.end()) return false;
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "OSALFactory::lookupFactoryName(): looking in %s for %s",
                         name.c_str(), key.c_str());
        const auto entry = interfaces->second.find(key);
        if (entry == interfaces->second.end()) return false;
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "OSALFactory::lookupFactoryName(): found %s",
                         entry->second.c_str());
        // The counter is shared by all the searches of one call. With skip 1, key "IMouseSource"
        // and context "absolute_mouse", AbsoluteMouseSource is passed over and "default" then
        // supplies RelativeMouseSource.
        if (skip > 0) {
            --skip;
            return false;
        }
        found = &entry->second;
        return true;
    };
    if (search(context)) return *found;
    // The requested context is not left out here. If it is itself a default context it is searched
    // twice, so asking for "default" with skip 1 finds the same entry again.
    for (const std::string& name : m_defaultContexts) {
        if (search(name)) return *found;
    }
    // Reached when the contexts give nothing or skip used up their matches; skip has no effect on
    // this last answer.
    return hasFactory(key, signature) ? key : std::string();
}

std::string OSALFactory::lookupFactoryName(const std::string& interfaceName, const std::string& requestedName,
                                           unsigned skip, const std::type_info& signature) const
{
    ScopeTrace trace("brackenfold::OSALFactory::lookupFactoryName");
    if (!requestedName.empty()) {
        // A registered implementation name is used as it stands.
        if (hasFactory(requestedName, signature)) return requestedName;
        // Otherwise the requested name may be a key of the table.
        std::string alias = lookupFactoryNameByType(requestedName, requestedName, skip, signature);
        // The alias is returned without checking that it has a creator; retrieveFactory deals with
        // that.
        if (!alias.empty()) return alias;
    }
    // Now the requested name serves as a context. "absolute_mouse" is normally neither a creator
    // nor a table key, so it arrives here and selects AbsoluteMouseSource for IMouseSource. An
    // unknown name matches no context and quietly gets the default choice.
    return lookupFactoryNameByType(interfaceName, requestedName, skip, signature);
}

// Tries four names in order: the interface, the implementation, the implementation's alias and the
// null object. The returned reference belongs to the creator table and lasts until that name is
// replaced or withdrawn.
const OSALFactory::Entry& OSALFactory::retrieveFactory(const std::string& implementationName,
                                                       const std::string& interfaceName,
                                                       const std::type_info& signature) const
{
    static const char* const kFunction = "brackenfold::OSALFactory::retrieveFactory";
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "%s() '%s' - '%s'", kFunction, interfaceName.c_str(),
                     implementationName.c_str());
    // A class registered under its own type name is always made by its own creator.
    if (const Entry* entry = findEntry(interfaceName, signature)) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "%s() returning '%s'", kFunction, interfaceName.c_str());
        return *entry;
    }
    // The usual case. The dash in "returning-" tells this branch from the other two in the log.
    if (const Entry* entry = findEntry(implementationName, signature)) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "%s() returning- '%s'", kFunction, implementationName.c_str());
        return *entry;
    }
    // Treats the implementation name as a table key, with an empty context so that normally just
    // the default contexts count. One step only: the alias is not resolved further.
    const std::string aliased = lookupFactoryNameByType(implementationName, std::string(), 0, signature);
    if (!aliased.empty()) {
        if (const Entry* entry = findEntry(aliased, signature)) {
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "%s() returning '%s'", kFunction, aliased.c_str());
            return *entry;
        }
    }
    // The built-in table has no "::Dummy" keys, so for IMouseReverser this normally returns
    // "IMouseReverser::Dummy" itself, provided that it has a creator of this signature.
    const std::string fallback = lookupFactoryNameByType(interfaceName + "::Dummy", std::string(), 0, signature);
    if (fallback.empty()) {
        BOOST_THROW_EXCEPTION(std::runtime_error("Could not find factory for " + implementationName));
    }
    const Entry* entry = findEntry(fallback, signature);
    // Can happen only when a table entry maps the null object's name to one without a matching
    // creator, since the lookup checks the creator before returning the key itself.
    if (!entry) BOOST_THROW_EXCEPTION(std::runtime_error("Could not find factory for " + fallback));
    return *entry;
}

}  // namespace brackenfold
