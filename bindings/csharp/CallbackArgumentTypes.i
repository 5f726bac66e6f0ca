/* The value types that the common callback kinds carry: error codes, byte
 * vectors and the four text maps, with the names the host knows them by.
 *
 * Each block is the least the callback kinds need (make, copy, read, free). The
 * container and error-code wrappers of the module declare the full classes: they
 * define the block's guard before this file is included, and this file then
 * declares only the names the signatures use (the typedefs at the end).
 */

%{
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "core/errors/SwigErrorCategory.h"
%}

#ifndef BF_SWIG_ERROR_CODE_DECLARED
#define BF_SWIG_ERROR_CODE_DECLARED
%nodefaultctor boost::system::error_category;
%nodefaultdtor boost::system::error_category;
%nodefaultctor brackenfold::SwigErrorCategory;
%nodefaultdtor brackenfold::SwigErrorCategory;
namespace boost { namespace system {
class error_category {
};
class error_code {
public:
  error_code();
  error_code(int value, const error_category &category);
  error_code(const error_code &other);
  ~error_code();
  int value() const;
  std::string message() const;
};
} }
namespace brackenfold {
class SwigErrorCategory : public boost::system::error_category {
};
%immutable;
extern SwigErrorCategory GlobalCategory;
%mutable;
}
#endif

#ifndef BF_SWIG_BYTE_VECTOR_DECLARED
#define BF_SWIG_BYTE_VECTOR_DECLARED
namespace std {
template <class T> class vector {
public:
  vector();
  vector(const vector &other);
  ~vector();
  %rename(Add) push_back;
  void push_back(const T &value);
  size_t size() const;
  %extend {
    const T &getitem(int index) throw (std::out_of_range) {
      if (index < 0 || index >= (int)$self->size()) throw std::out_of_range("index");
      return (*$self)[index];
    }
  }
};
}
%typemap(cscode) std::vector< uint8_t > %{
  public int Count { get { return (int)size(); } }
  public byte this[int index] { get { return getitem(index); } }
%}
%csmethodmodifiers std::vector< uint8_t >::size "private";
%csmethodmodifiers std::vector< uint8_t >::getitem "private";
%template(ByteVector) std::vector< uint8_t >;
#endif

#ifndef BF_SWIG_STRING_MAPS_DECLARED
#define BF_SWIG_STRING_MAPS_DECLARED
namespace std {
template <class K, class T, class C = std::less< K > > class map {
public:
  map();
  map(const map &other);
  ~map();
  size_t size() const;
  %extend {
    const T &getitem(const K &key) throw (std::out_of_range) {
      typename std::map< K, T, C >::iterator i = $self->find(key);
      if (i == $self->end()) throw std::out_of_range("key not found");
      return i->second;
    }
    void Add(const K &key, const T &value) throw (std::out_of_range) {
      if (!$self->insert(std::make_pair(key, value)).second) throw std::out_of_range("key already exists");
    }
  }
};
}
%define BF_SWIG_MINIMAL_MAP(Name, K, T, CSK, CST)
%typemap(cscode) std::map< K,T > %{
  public int Count { get { return (int)size(); } }
  public CST this[CSK key] { get { return getitem(key); } }
%}
%csmethodmodifiers std::map< K,T >::size "private";
%csmethodmodifiers std::map< K,T >::getitem "private";
%template(Name) std::map< K,T >;
%enddef
BF_SWIG_MINIMAL_MAP(MapStringString, std::string, std::string, string, string)
BF_SWIG_MINIMAL_MAP(MapStringWString, std::string, std::wstring, string, string)
BF_SWIG_MINIMAL_MAP(MapUintWString, unsigned int, std::wstring, uint, string)
BF_SWIG_MINIMAL_MAP(MapWstringWstring, std::wstring, std::wstring, string, string)
#endif

/* The names the callback signatures give these types. */
typedef std::wstring wstring_director;
typedef std::map< std::string,std::string > stdMapStringString;
typedef std::map< std::string,std::wstring > stdMapStringWstring;
typedef std::map< unsigned int,std::wstring > stdMapUintWstring;
typedef std::map< std::wstring,std::wstring > stdMapWstringWstring;

/* An IP address crosses as its text. From the host: read as an IPv6 address and
 * then as an IPv4 address; a text that is neither (a null text among them) raises
 * boost::system::system_error. To an override: the text form, valid during the call. */
%{
#include <boost/asio/ip/address.hpp>
%}
%typemap(ctype) boost::asio::ip::address "const char *"
%typemap(imtype) boost::asio::ip::address "string"
%typemap(cstype) boost::asio::ip::address "string"
%typemap(csin) boost::asio::ip::address "$csinput"
%typemap(in, canthrow=1) boost::asio::ip::address
%{ try {
     $1 = boost::asio::ip::make_address(brackenfold::binding::narrowFromHost($input));
   } catch (...) { SWIG_BF_RAISE_CURRENT(); return $null; } %}
%typemap(directorin) boost::asio::ip::address (std::string text)
%{ text = $1.to_string();
   $input = text.c_str(); %}
%typemap(csdirectorin) boost::asio::ip::address "$iminput"
