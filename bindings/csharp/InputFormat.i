/* InputFormat, the value that says which kinds of input a pipeline handles, with
 * its key-value form; a plain heap value the host owns. */
#ifndef BF_INPUT_FORMAT_I
#define BF_INPUT_FORMAT_I

%{
#include "core/common/KVStore.h"
#include "core/input/InputFormat.h"
%}

namespace brackenfold {

struct InputFormat {
  /* The key of HIDDescriptorsMap. */
  enum DeviceType { DEVICE_TYPE_MOUSE = 0, DEVICE_TYPE_KEYBOARD = 1, DEVICE_TYPE_TOUCH = 2 };

  uint32_t mouseType;
  uint32_t keyboardType;
  uint32_t touchType;
  uint32_t typeFlags;

  InputFormat();
  InputFormat(uint32_t mouseType, uint32_t keyboardType = 2, uint32_t touchType = 0, uint32_t typeFlags = 0);
  /* Absent keys read as 0; the record is not changed. */
  InputFormat(const KVStore &store);

  /* A new record with the four Int entries. */
  KVStore getAsKVStore() const;
};

}  // namespace brackenfold

#endif
