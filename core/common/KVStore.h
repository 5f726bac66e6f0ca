// A typed property record: one ordered map per value kind, keyed by narrow
// strings. Every getter stores its default when the key is absent and returns
// the stored value, so reading a record can change it. No lock: a record shared
// between threads is guarded by its users.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace brackenfold {

class KVStore;
typedef std::map<std::string, KVStore> KVStoreMap;

class KVStore {
public:
    KVStore();
    KVStore(const KVStore& other);
    KVStore& operator=(const KVStore& other);
    ~KVStore();

    void setBoolAt(const std::string& key, bool value);
    void setIntAt(const std::string& key, int32_t value);
    void setStringAt(const std::string& key, const std::string& value);
    void setWStringAt(const std::string& key, const std::wstring& value);
    void setKVStoreAt(const std::string& key, const KVStore& value);
    void setContextAt(const std::string& key, const boost::shared_ptr<void>& value);
    void setDataAt(const std::string& key, const std::vector<uint8_t>& value);
    void setFloatAt(const std::string& key, float value);

    // The returned references stay valid until the key is removed or the record destroyed.
    bool& getBoolAt(const std::string& key);
    bool& getBoolAt(const std::string& key, bool defaultValue);
    int32_t& getIntAt(const std::string& key);
    int32_t& getIntAt(const std::string& key, int32_t defaultValue);
    std::string& getStringAt(const std::string& key);
    std::string& getStringAt(const std::string& key, const std::string& defaultValue);
    std::wstring& getWStringAt(const std::string& key);
    std::wstring& getWStringAt(const std::string& key, const std::wstring& defaultValue);
    KVStore& getKVStoreAt(const std::string& key);
    KVStore& getKVStoreAt(const std::string& key, const KVStore& defaultValue);
    boost::shared_ptr<void> getContextAt(const std::string& key);
    boost::shared_ptr<void> getContextAt(const std::string& key, const boost::shared_ptr<void>& defaultValue);
    std::vector<uint8_t>& getDataAt(const std::string& key);
    std::vector<uint8_t>& getDataAt(const std::string& key, const std::vector<uint8_t>& defaultValue);
    float& getFloatAt(const std::string& key);
    float& getFloatAt(const std::string& key, float defaultValue);

    // The nested records, to list, add and remove them.
    KVStoreMap& getKVStoreMap();

private:
    std::map<std::string, bool> m_bools;
    std::map<std::string, int32_t> m_ints;
    std::map<std::string, std::string> m_strings;
    std::map<std::string, std::wstring> m_wstrings;
    KVStoreMap m_kvstores;
    std::map<std::string, boost::shared_ptr<void>> m_contexts;
    std::map<std::string, std::vector<uint8_t>> m_data;
    std::map<std::string, float> m_floats;
};

}  // namespace brackenfold
