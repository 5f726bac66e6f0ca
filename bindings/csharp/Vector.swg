/* The vectors of the binding: std::vector as the host's growable list.
 *
 * Every vector has the same operations: three constructors, Clear, Add, size,
 * capacity, reserve, getitemcopy, getitem, setitem, AddRange, GetRange, Insert,
 * InsertRange, RemoveAt, RemoveRange, Repeat, Reverse (whole and a range) and
 * SetRange. Vectors of elements that compare equal add Contains, IndexOf,
 * LastIndexOf and Remove: declare those with BF_VECTOR_SEARCHABLE(element type)
 * before their %template.
 *
 * Bad positions and counts are out_of_range ("index", "count", "capacity"), a range
 * reaching past the end invalid_argument ("invalid range"); the host receives them
 * as ArgumentOutOfRangeException and ArgumentException. Sizes cross as 32 bits.
 *
 * Include this file, never SWIG's std_vector.i: one definition of std::vector
 * serves every module.
 */
#ifndef BF_VECTOR_SWG
#define BF_VECTOR_SWG

%{
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "bindings/csharp/ContainerSupport.h"
%}

%define BF_VECTOR_OPERATIONS(CTYPE...)
%typemap(csinterfaces) std::vector< CTYPE > "global::System.IDisposable, global::System.Collections.Generic.IEnumerable<$typemap(cstype, CTYPE)>"
%proxycode %{
  public int Count {
    get { return (int)size(); }
  }

  public $typemap(cstype, CTYPE) this[int index] {
    get { return getitem(index); }
    set { setitem(index, value); }
  }

  public $typemap(cstype, CTYPE)[] ToArray() {
    int count = Count;
    var array = new $typemap(cstype, CTYPE)[count];
    for (int i = 0; i < count; ++i) array[i] = getitemcopy(i);
    return array;
  }

  public global::System.Collections.Generic.IEnumerator<$typemap(cstype, CTYPE)> GetEnumerator() {
    for (int i = 0; i < Count; ++i) yield return getitemcopy(i);
  }

  global::System.Collections.IEnumerator global::System.Collections.IEnumerable.GetEnumerator() {
    return GetEnumerator();
  }
%}

  public:
    typedef uint32_t size_type;
    typedef CTYPE value_type;
    typedef const value_type& const_reference;

    vector();
    vector(const vector &other);

    %rename(Clear) clear;
    void clear();
    %rename(Add) push_back;
    void push_back(CTYPE const& x);
    size_type size() const;
    size_type capacity() const;
    void reserve(size_type n);

    %newobject GetRange(int index, int count);
    %newobject Repeat(CTYPE const& value, int count);

    %extend {
      vector(int capacity) throw (std::out_of_range) {
        brackenfold::binding::checkCount(capacity, "capacity");
        std::vector< CTYPE >* v = new std::vector< CTYPE >();
        try {
          v->reserve(capacity);
        } catch (...) {
          delete v;
          throw;
        }
        return v;
      }
      CTYPE getitemcopy(int index) throw (std::out_of_range) {
        brackenfold::binding::checkElementIndex(index, $self->size());
        return (*$self)[index];
      }
      const_reference getitem(int index) throw (std::out_of_range) {
        brackenfold::binding::checkElementIndex(index, $self->size());
        return (*$self)[index];
      }
      void setitem(int index, CTYPE const& value) throw (std::out_of_range) {
        brackenfold::binding::checkElementIndex(index, $self->size());
        (*$self)[index] = value;
      }
      void AddRange(const std::vector< CTYPE >& values) {
        $self->insert($self->end(), values.begin(), values.end());
      }
      std::vector< CTYPE >* GetRange(int index, int count) throw (std::out_of_range, std::invalid_argument) {
        brackenfold::binding::checkRange(index, count, $self->size());
        std::vector< CTYPE >* range = new std::vector< CTYPE >();
        try {
          range->reserve(count);
          range->assign($self->begin() + index, $self->begin() + index + count);
        } catch (...) {
          delete range;
          throw;
        }
        return range;
      }
      void Insert(int index, CTYPE const& value) throw (std::out_of_range) {
        brackenfold::binding::checkInsertPosition(index, $self->size());
        $self->insert($self->begin() + index, value);
      }
      void InsertRange(int index, const std::vector< CTYPE >& values) throw (std::out_of_range) {
        brackenfold::binding::checkInsertPosition(index, $self->size());
        $self->insert($self->begin() + index, values.begin(), values.end());
      }
      void RemoveAt(int index) throw (std::out_of_range) {
        brackenfold::binding::checkElementIndex(index, $self->size());
        $self->erase($self->begin() + index);
      }
      void RemoveRange(int index, int count) throw (std::out_of_range, std::invalid_argument) {
        brackenfold::binding::checkRange(index, count, $self->size());
        $self->erase($self->begin() + index, $self->begin() + index + count);
      }
      static std::vector< CTYPE >* Repeat(CTYPE const& value, int count) throw (std::out_of_range) {
        brackenfold::binding::checkCount(count, "count");
        std::vector< CTYPE >* repeated = new std::vector< CTYPE >();
        try {
          repeated->reserve(count);
          repeated->assign(count, value);
        } catch (...) {
          delete repeated;
          throw;
        }
        return repeated;
      }
      void Reverse() {
        std::reverse($self->begin(), $self->end());
      }
      void Reverse(int index, int count) throw (std::out_of_range, std::invalid_argument) {
        brackenfold::binding::checkRange(index, count, $self->size());
        std::reverse($self->begin() + index, $self->begin() + index + count);
      }
      void SetRange(int index, const std::vector< CTYPE >& values) throw (std::out_of_range) {
        brackenfold::binding::checkOverwrite(index, values.size(), $self->size());
        std::copy(values.begin(), values.end(), $self->begin() + index);
      }
    }
%enddef

%define BF_VECTOR_SEARCH_OPERATIONS(CTYPE...)
    %extend {
      bool Contains(CTYPE const& value) {
        return std::find($self->begin(), $self->end(), value) != $self->end();
      }
      int IndexOf(CTYPE const& value) {
        auto it = std::find($self->begin(), $self->end(), value);
        return it == $self->end() ? -1 : static_cast<int>(it - $self->begin());
      }
      int LastIndexOf(CTYPE const& value) {
        auto it = std::find($self->rbegin(), $self->rend(), value);
        return it == $self->rend() ? -1 : static_cast<int>($self->rend() - 1 - it);
      }
      bool Remove(CTYPE const& value) {
        auto it = std::find($self->begin(), $self->end(), value);
        if (it == $self->end()) return false;
        $self->erase(it);
        return true;
      }
    }
%enddef

%define BF_VECTOR_SEARCHABLE(CTYPE...)
namespace std {
  template<> class vector< CTYPE > {
    BF_VECTOR_OPERATIONS(CTYPE)
    BF_VECTOR_SEARCH_OPERATIONS(CTYPE)
  };
}
%enddef

namespace std {
  template<class T> class vector {
    BF_VECTOR_OPERATIONS(T)
  };
}

#endif
