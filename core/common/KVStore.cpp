/*
 * Implements the record on two templates: lookupOrInsert serves the getters and store serves the
 * setters. Each kind has its own map, so one key can hold a bool and a string side by side. Nested
 * records are copied in whole, which is why the methods taking one guard against a source that
 * lives inside this record.
 */
#include "core/common/KVStore.h"

namespace brackenfold {

namespace {

// One look-up with insertion: the default is stored only when the key is absent.
template <class Map>
typename Map::mapped_type& lookupOrInsert(Map& map, const std::string& key,
                                          const typename Map::mapped_type& defaultValue)
{
    // lower_bound yields the first key not less than the wanted one: either the key itself or the
    // place to insert it.
    auto it = map.lower_bound(key);
    // With "a" and "c" stored, looking up "b" stops at "c"; "b" sorts before "c", so it is absent
    // and goes in just ahead of it. Looking up "c" also stops there, but compares equal and is
    // returned untouched.
    if (it == map.end() || map.key_comp()(key, it->first)) it = map.emplace_hint(it, key, defaultValue);
    return it->second;
}

template <class Map>
void store(Map& map, const std::string& key, const typename Map::mapped_type& value)
{
    // An existing entry is assigned in place rather than erased and inserted again, so references
    // handed out earlier by a getter stay valid and show the new value.
    auto it = map.lower_bound(key);
    if (it == map.end() || map.key_comp()(key, it->first))
        map.emplace_hint(it, key, value);
    else
        it->second = value;
}

}  // namespace

KVStore::KVStore() = default;

// Nested records are duplicated, while contexts are shared pointers: both records then refer to
// the same object.
KVStore::KVStore(const KVStore& other) = default;

KVStore& KVStore::operator=(const KVStore& other)
{
    if (this != &other) {
        // Each map is replaced, not merged: a key found only in the target is gone afterwards.
        m_bools = other.m_bools;
        m_ints = other.m_ints;
        m_strings = other.m_strings;
        m_wstrings = other.m_wstrings;
        m_kvstores = other.m_kvstores;
        m_contexts = other.m_contexts;
        m_data = other.m_data;
        m_floats = other.m_floats;
    }
    return *this;
}

KVStore::~KVStore() = default;

void KVStore::setBoolAt(const std::string& key, bool value) { store(m_bools, key, value); }
void KVStore::setIntAt(const std::string& key, int32_t value) { store(m_ints, key, value); }
void KVStore::setStringAt(const std::string& key, const std::string& value) { store(m_strings, key, value); }
void KVStore::setWStringAt(const std::string& key, const std::wstring& value) { store(m_wstrings, key, value); }
void KVStore::setKVStoreAt(const std::string& key, const KVStore& value)
{
    // A copy first: the value may be a record nested in this one.
    KVStore copy(value);
    // When "a" is replaced by its own child "b", the assignment frees "b" along with the old
    // contents of "a"; copy is outside that tree and survives.
    store(m_kvstores, key, copy);
}
void KVStore::setContextAt(const std::string& key, const boost::shared_ptr<void>& value)
{
    store(m_contexts, key, value);
}
void KVStore::setDataAt(const std::string& key, const std::vector<uint8_t>& value) { store(m_data, key, value); }
void KVStore::setFloatAt(const std::string& key, float value) { store(m_floats, key, value); }

bool& KVStore::getBoolAt(const std::string& key) { return lookupOrInsert(m_bools, key, false); }
bool& KVStore::getBoolAt(const std::string& key, bool defaultValue)
{
    return lookupOrInsert(m_bools, key, defaultValue);
}

int32_t& KVStore::getIntAt(const std::string& key) { return lookupOrInsert(m_ints, key, 0); }
int32_t& KVStore::getIntAt(const std::string& key, int32_t defaultValue)
{
    // On an empty record, asking for "i" with 5 stores and returns 5; asking again with 7 still
    // returns 5.
    return lookupOrInsert(m_ints, key, defaultValue);
}

std::string& KVStore::getStringAt(const std::string& key) { return lookupOrInsert(m_strings, key, std::string()); }
std::string& KVStore::getStringAt(const std::string& key, const std::string& defaultValue)
{
    return lookupOrInsert(m_strings, key, defaultValue);
}

std::wstring& KVStore::getWStringAt(const std::string& key)
{
    return lookupOrInsert(m_wstrings, key, std::wstring());
}
std::wstring& KVStore::getWStringAt(const std::string& key, const std::wstring& defaultValue)
{
    return lookupOrInsert(m_wstrings, key, defaultValue);
}

// Returns the stored record itself, so chained calls create the missing levels on the way and a
// set on the result changes this record.
KVStore& KVStore::getKVStoreAt(const std::string& key) { return lookupOrInsert(m_kvstores, key, KVStore()); }
KVStore& KVStore::getKVStoreAt(const std::string& key, const KVStore& defaultValue)
{
    // Looking first spares copying a possibly large default when the key is already present.
    auto it = m_kvstores.find(key);
    if (it != m_kvstores.end()) return it->second;
    // A copy first: the default may be a record nested in this one.
    KVStore copy(defaultValue);
    return lookupOrInsert(m_kvstores, key, copy);
}

// Returned by value, unlike the other kinds: the caller holds its own share of the object, and
// reassigning the result leaves the record unchanged.
boost::shared_ptr<void> KVStore::getContextAt(const std::string& key)
{
    return lookupOrInsert(m_contexts, key, boost::shared_ptr<void>());
}
boost::shared_ptr<void> KVStore::getContextAt(const std::string& key, const boost::shared_ptr<void>& defaultValue)
{
    return lookupOrInsert(m_contexts, key, defaultValue);
}

std::vector<uint8_t>& KVStore::getDataAt(const std::string& key)
{
    return lookupOrInsert(m_data, key, std::vector<uint8_t>());
}
std::vector<uint8_t>& KVStore::getDataAt(const std::string& key, const std::vector<uint8_t>& defaultValue)
{
    return lookupOrInsert(m_data, key, defaultValue);
}

float& KVStore::getFloatAt(const std::string& key) { return lookupOrInsert(m_floats, key, 0.0f); }
float& KVStore::getFloatAt(const std::string& key, float defaultValue)
{
    return lookupOrInsert(m_floats, key, defaultValue);
}

// Checking presence through this map does not store a default, as getKVStoreAt would.
KVStoreMap& KVStore::getKVStoreMap() { return m_kvstores; }

}  // namespace brackenfold
