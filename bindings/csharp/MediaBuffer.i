/* IMediaBuffer, one frame of media data, held by the host through shared-pointer
 * handles (a heap boost::shared_ptr); every buffer the host makes is a director
 * whose operations it can override.
 *
 * - Byte addresses (map, getRawBuffer) are IntPtr in the host, passed unchanged.
 * - The raw media context crosses as its bare address: the export keeps no
 *   reference; an address an override returns is held by a shared pointer that
 *   never frees it (the host keeps what it designates).
 * - copy and soft_copy hand the host a new handle, or null for an empty result; an
 *   override returns a handle that stays the host's (native code takes one more
 *   reference).
 *
 * Other modules %import this file (through AVStackBase.i) for the buffer's
 * typemaps; the input frames derive from it.
 */
#ifndef BF_MEDIA_BUFFER_I
#define BF_MEDIA_BUFFER_I

%include "Directors.swg"
%include <boost_shared_ptr.i>

%{
#include <boost/shared_ptr.hpp>

#include "core/input/IMediaBuffer.h"
%}

%fragment("bf_null_deleter", "header") %{
#include <boost/core/null_deleter.hpp>
%}

/* ---- Byte addresses ---------------------------------------------------------------- */

%apply void *VOID_INT_PTR { uint8_t * }
%typemap(csdirectorout) uint8_t *
  "$imclassname.SWIGDirectorGuard.Call(this, \"$symname\", () => $cscall)"

/* ---- The raw media context ------------------------------------------------------- */

%typemap(ctype) boost::shared_ptr< void > "void *"
%typemap(imtype) boost::shared_ptr< void > "global::System.IntPtr"
%typemap(cstype) boost::shared_ptr< void > "global::System.IntPtr"
%typemap(out) boost::shared_ptr< void > %{ $result = $1.get(); %}
%typemap(csout, excode=SWIGEXCODE) boost::shared_ptr< void > {
    global::System.IntPtr ret = $imcall;$excode
    return ret;
  }
%typemap(directorout, fragment="bf_null_deleter") boost::shared_ptr< void >
%{ $result = boost::shared_ptr< void >($input, boost::null_deleter()); %}
%typemap(csdirectorout) boost::shared_ptr< void >
  "$imclassname.SWIGDirectorGuard.Call(this, \"$symname\", () => $cscall)"

/* ---- IMediaBuffer ----------------------------------------------------------------- */

%shared_ptr(brackenfold::IMediaBuffer)
%feature("director") brackenfold::IMediaBuffer;
BF_SWIG_SHARED_PTR_DIRECTOR_RESULT(brackenfold::IMediaBuffer, IMediaBuffer)

BF_SWIG_CHECKED_DIRECTOR_CONNECT(avstack_base, IMediaBuffer, brackenfold::IMediaBuffer)
/* Byte addresses are what these operations are for. */
%warnfilter(473) brackenfold::IMediaBuffer::map;
%warnfilter(473) brackenfold::IMediaBuffer::getRawBuffer;

namespace brackenfold {

class IMediaBuffer {
public:
  IMediaBuffer();
  virtual ~IMediaBuffer();

  virtual boost::shared_ptr< brackenfold::IMediaBuffer > copy(uint8_t type = 255, int64_t timestamp = -1);
  virtual boost::shared_ptr< brackenfold::IMediaBuffer > soft_copy(uint8_t type = 255, int64_t timestamp = -1);
  virtual uint8_t *map();
  virtual uint8_t *map(int32_t plane);
  virtual void unmap();
  virtual uint8_t getType();
  virtual int32_t getWidth();
  virtual int32_t getHeight();
  virtual int32_t getStride(int32_t plane = 0);
  virtual int32_t getSize();
  virtual int64_t getTimestamp();
  virtual void setTimestamp(int64_t timestamp);
  virtual uint8_t *getRawBuffer();
  virtual boost::shared_ptr< void > getRawMediaContext();

  static int64_t getNowTimestamp();
};

}  // namespace brackenfold

BF_SWIG_CHECKED_DIRECTOR_CONNECT_END(avstack_base, IMediaBuffer, brackenfold::IMediaBuffer, 19)

#endif
