/* The maps of the binding: std::map as the host's dictionary.
 *
 * Every map has the same operations: two constructors, size, empty, Clear,
 * getitem, setitem, ContainsKey, Add, Remove, create_iterator_begin, get_next_key,
 * destroy_iterator and getKeys. An absent key in getitem is out_of_range "key not
 * found", a present one in Add "key already exists" (ArgumentOutOfRangeException in
 * the host). getKeys returns a new vector of the keys: declare the vector of the
 * key type before the map's %template.
 *
 * Keys come out in the host's order (wide keys by UTF-16 code unit). The iterator
 * is a copy of the key it returns next, so changing the map never leaves it
 * dangling; past the end it is out_of_range "iterator".
 *
 * Include this file, never SWIG's std_map.i: one definition of std::map serves
 * every module.
 */
#ifndef BF_MAP_SWG
#define BF_MAP_SWG

%{
#include <map>
#include <stdexcept>
#include <vector>

#include "bindings/csharp/ContainerSupport.h"
%}

%define BF_MAP_OPERATIONS(K, T, C)
%typemap(csinterfaces) std::map< K, T, C > "global::System.IDisposable"
%proxycode %{
  public int Count {
    get { return (int)size(); }
  }

  public $typemap(cstype, T) this[$typemap(cstype, K) key] {
    get { return getitem(key); }
    set { setitem(key, value); }
  }
%}

  public:
    typedef uint32_t size_type;
    typedef K key_type;
    typedef T mapped_type;

    map();
    map(const map& other);
    size_type size() const;
    bool empty() const;
    %rename(Clear) clear;
    void clear();

    %newobject getKeys();

    %extend {
      const mapped_type& getitem(const key_type& key) throw (std::out_of_range) {
        auto found = $self->find(key);
        if (found == $self->end()) throw std::out_of_range("key not found");
        return found->second;
      }

      void setitem(const key_type& key, const mapped_type& value) {
        (*$self)[key] = value;
      }

      bool ContainsKey(const key_type& key) {
        return $self->find(key) != $self->end();
      }

      void Add(const key_type& key, const mapped_type& value) throw (std::out_of_range) {
        if ($self->find(key) != $self->end()) throw std::out_of_range("key already exists");
        $self->emplace(key, value);
      }

      bool Remove(const key_type& key) {
        auto found = $self->find(key);
        if (found == $self->end()) return false;
        $self->erase(found);
        return true;
      }

      %apply void *VOID_INT_PTR { void *create_iterator_begin, void *swigiterator }

      void *create_iterator_begin() {
        return new brackenfold::binding::MapCursor< std::map< K, T, C > >(*$self);
      }

      const key_type& get_next_key(void *swigiterator) throw (std::out_of_range) {
        return static_cast< brackenfold::binding::MapCursor< std::map< K, T, C > >* >(swigiterator)->next(*$self);
      }

      void destroy_iterator(void *swigiterator) {
        delete static_cast< brackenfold::binding::MapCursor< std::map< K, T, C > >* >(swigiterator);
      }

      std::vector< K > *getKeys() {
        return new std::vector< K >(brackenfold::binding::HostKeyOrder< std::map< K, T, C > >::keys(*$self));
      }
    }
%enddef

namespace std {
  template<class K, class T, class C = std::less< K > > class map {
    BF_MAP_OPERATIONS(K, T, C)
  };
}

#endif
