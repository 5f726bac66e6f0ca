/* The common module's callback kinds, with the value types they carry and the
 * objects of the error areas. */
%include "CallbackArgumentTypes.i"
%include "ErrorAreaObjects.i"
%include "CallbackKinds.swg"
%import "core/common/CallbackKinds.h"

BF_SWIG_CALLBACK_KINDS(BF_COMMON_CALLBACK_KINDS)
