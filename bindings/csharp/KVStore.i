/* KVStore, the typed key-value record, and KVStoreMap, the map of named records.
 *
 * Every getter stores its default (or the kind's zero value) when the key is
 * absent. The record and byte-vector getters, KVStoreMap getitem and getKVStoreMap
 * hand out views into their container, which the host never deletes. A Context
 * value is an address the record holds without owning it.
 */
#ifndef BF_KVSTORE_I
#define BF_KVSTORE_I

%include "Map.swg"
%include "ByteVector.i"
%include "StringVector.i"

%{
#include <boost/core/null_deleter.hpp>

#include "core/common/KVStore.h"
%}

namespace brackenfold {
class KVStore;
}

/* The record argument of KVStoreMap Add and setitem: named as the host knows it. */
%typemap(in, canthrow=1) std::map< std::string, brackenfold::KVStore, std::less< std::string > >::mapped_type const &
%{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "std::map< std::string,brackenfold::KVStore >::mapped_type const & type is null", 0);
    return $null;
  } %}

%template(KVStoreMap) std::map< std::string, brackenfold::KVStore, std::less< std::string > >;

namespace brackenfold {

typedef std::map< std::string, brackenfold::KVStore > KVStoreMap;

%apply void *VOID_INT_PTR { void *defaultValue, void *value, void *getContextAt }

class KVStore {
public:
  KVStore();
  KVStore(const KVStore& other);
  ~KVStore();

  bool getBoolAt(const std::string& key, bool defaultValue);
  bool getBoolAt(const std::string& key);
  int32_t getIntAt(const std::string& key, int32_t defaultValue);
  int32_t getIntAt(const std::string& key);
  float getFloatAt(const std::string& key, float defaultValue);
  float getFloatAt(const std::string& key);
  const std::string& getStringAt(const std::string& key, const std::string& defaultValue);
  const std::string& getStringAt(const std::string& key);
  const std::wstring& getWStringAt(const std::string& key, const std::wstring& defaultValue);
  const std::wstring& getWStringAt(const std::string& key);
  KVStore& getKVStoreAt(const std::string& key, const KVStore& defaultValue);
  KVStore& getKVStoreAt(const std::string& key);
  %extend {
    void *getContextAt(const std::string& key, void *defaultValue) {
      return $self->getContextAt(key, boost::shared_ptr<void>(defaultValue, boost::null_deleter())).get();
    }
    void *getContextAt(const std::string& key) {
      return $self->getContextAt(key).get();
    }
  }
  std::vector< uint8_t >& getDataAt(const std::string& key, const std::vector< uint8_t >& defaultValue);
  std::vector< uint8_t >& getDataAt(const std::string& key);

  void setBoolAt(const std::string& key, bool value);
  void setIntAt(const std::string& key, int32_t value);
  void setFloatAt(const std::string& key, float value);
  void setStringAt(const std::string& key, const std::string& value);
  void setWStringAt(const std::string& key, const std::wstring& value);
  void setKVStoreAt(const std::string& key, const KVStore& value);
  %extend {
    void setContextAt(const std::string& key, void *value) {
      $self->setContextAt(key, boost::shared_ptr<void>(value, boost::null_deleter()));
    }
  }
  void setDataAt(const std::string& key, const std::vector< uint8_t >& value);

  KVStoreMap& getKVStoreMap();
};

}  // namespace brackenfold

#endif
