/* Error codes and categories: the error areas with their getErrorCode, the
 * binding's own category SwigErrorCategory and its instance GlobalCategory, the
 * product's error base, and Boost's error_code and error_category. */
#ifndef BF_ERROR_CODES_I
#define BF_ERROR_CODES_I

/* The full classes: the callback kinds' minimal declarations stand back. */
#define BF_SWIG_ERROR_CODE_DECLARED

%{
#include <boost/noncopyable.hpp>
#include <boost/system/error_code.hpp>

#include "core/errors/ErrorAreas.h"
#include "core/errors/SwigErrorCategory.h"
%}

/* Exported as a getter; the list of areas brings the header's definition along again. */
%csconst(0) BFR_ERROR_BASE;
%warnfilter(302) BFR_ERROR_BASE;
%constant int BFR_ERROR_BASE = BFR_ERROR_BASE;

/* The host's base type of categories; it has no operations, and the upcast hands
 * on the category's own address. */
%nodefaultctor boost::noncopyable;
%nodefaultdtor boost::noncopyable;
%nodefaultctor boost::system::error_category;
%nodefaultdtor boost::system::error_category;

namespace boost {
class noncopyable {};

namespace system {

class error_category : public boost::noncopyable {
public:
  virtual const char *name() const = 0;
  virtual std::string message(int ev) const = 0;
};

class error_code {
public:
  error_code();
  error_code(int val, const error_category &cat);
  error_code(const error_code &other);
  ~error_code();
  int value() const;
  std::string message() const;
};

}  // namespace system
}  // namespace boost

namespace brackenfold {

class SwigErrorCategory : public boost::system::error_category {
public:
  SwigErrorCategory();
  /* Codes may still refer to the category after the host released it: it stays. */
  %extend {
    ~SwigErrorCategory() {}
  }
  const char *name() const;
  std::string message(int value) const;
  boost::system::error_code error_code(int value) const;
};

%immutable GlobalCategory;
extern SwigErrorCategory GlobalCategory;

}  // namespace brackenfold

/* Every error area, from the list of core/errors/ErrorAreas.h: new_<Area>,
 * delete_<Area> and the static getErrorCode. */
#define BF_SWIG_ERROR_AREA_MEMBERS static boost::system::error_code getErrorCode(int value);
%include "ErrorAreaObjects.i"

#endif
