/* The input frames: keyboard, mouse and touch media buffers that carry one input
 * event each in their record (EventData), held by the host through shared-pointer
 * handles. Every frame the host makes is a director whose buffer operations it can
 * override; the upcast gives the frame's IMediaBuffer handle, through which the
 * operations a frame only inherits (getWidth, getStride, map with a plane, ...) are
 * reached.
 *
 * The host sees of each frame only the operations it declares itself: map without a
 * plane alone, copy and soft_copy with their defaults. The records' field exports
 * work on any record address: a new record the host owns, or the address a frame's
 * map() returned (EventData.View, which keeps the frame's proxy alive), in which case
 * they read and write the frame's event in place.
 */
#ifndef BF_INPUT_FRAMES_I
#define BF_INPUT_FRAMES_I

%include "Directors.swg"
%include "Views.swg"

%{
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"
#include "core/input/IInputMediaBufferTouch.h"
%}

/* The operations of a frame, in the order of IMediaBuffer. */
%define BF_SWIG_INPUT_FRAME_OPERATIONS(Frame)
  virtual ~Frame();
  virtual boost::shared_ptr< brackenfold::IMediaBuffer > copy(uint8_t type = 255, int64_t timestamp = -1);
  virtual boost::shared_ptr< brackenfold::IMediaBuffer > soft_copy(uint8_t type = 255, int64_t timestamp = -1);
  virtual uint8_t *map();
  virtual void unmap();
  virtual uint8_t getType();
  virtual int32_t getSize();
  virtual int64_t getTimestamp();
  virtual uint8_t *getRawBuffer();
  virtual boost::shared_ptr< void > getRawMediaContext();
%enddef

%define BF_SWIG_INPUT_FRAME(Frame)
%shared_ptr(brackenfold::Frame)
%feature("director") brackenfold::Frame;
%warnfilter(473) brackenfold::Frame::map;
%warnfilter(473) brackenfold::Frame::getRawBuffer;
BF_SWIG_RECORD_VIEW(brackenfold::Frame::EventData)
BF_SWIG_CHECKED_DIRECTOR_CONNECT(input, Frame, brackenfold::Frame)
%enddef

%define BF_SWIG_INPUT_FRAME_END(Frame)
/* 19: one delegate per IMediaBuffer operation. */
BF_SWIG_CHECKED_DIRECTOR_CONNECT_END(input, Frame, brackenfold::Frame, 19)
%enddef

BF_SWIG_INPUT_FRAME(IInputMediaBufferKeyboard)
BF_SWIG_INPUT_FRAME(IInputMediaBufferMouse)
BF_SWIG_INPUT_FRAME(IInputMediaBufferTouch)

namespace brackenfold {

class IInputMediaBufferKeyboard : public IMediaBuffer {
public:
  struct EventData {
    uint8_t ch;
    uint8_t type;
    uint32_t extra;
  };
  IInputMediaBufferKeyboard(uint8_t ch, uint8_t type, uint32_t extra = 0xFFFFFFFF, bool networkOrder = true);
  BF_SWIG_INPUT_FRAME_OPERATIONS(IInputMediaBufferKeyboard)
};

class IInputMediaBufferMouse : public IMediaBuffer {
public:
  struct EventData {
    uint32_t x;
    uint32_t y;
    uint8_t type;
    uint32_t maxX;
    uint32_t maxY;
  };
  IInputMediaBufferMouse(uint32_t x, uint32_t y, uint8_t type, bool networkOrder = true, int64_t timestamp = -1,
                         uint32_t maxX = 0, uint32_t maxY = 0);
  BF_SWIG_INPUT_FRAME_OPERATIONS(IInputMediaBufferMouse)
};

class IInputMediaBufferTouch : public IMediaBuffer {
public:
  struct EventData {
    uint8_t id;
    uint32_t x;
    uint32_t y;
    uint8_t type;
  };
  IInputMediaBufferTouch(uint8_t id, uint32_t x, uint32_t y, uint8_t type, bool networkOrder = true,
                         int64_t timestamp = -1);
  BF_SWIG_INPUT_FRAME_OPERATIONS(IInputMediaBufferTouch)
};

}  // namespace brackenfold

BF_SWIG_INPUT_FRAME_END(IInputMediaBufferKeyboard)
BF_SWIG_INPUT_FRAME_END(IInputMediaBufferMouse)
BF_SWIG_INPUT_FRAME_END(IInputMediaBufferTouch)

#endif
