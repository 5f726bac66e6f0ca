#include "core/input/InputFormat.h"

#include "core/common/KVStore.h"

namespace brackenfold {

InputFormat::InputFormat() : mouseType(0), keyboardType(0), touchType(0), typeFlags(0) {}

InputFormat::InputFormat(uint32_t mouseType, uint32_t keyboardType, uint32_t touchType, uint32_t typeFlags)
    : mouseType(mouseType), keyboardType(keyboardType), touchType(touchType), typeFlags(typeFlags)
{
}

InputFormat::InputFormat(const KVStore& store) : InputFormat()
{
    // The getters store their default when a key is absent: read a copy, so the
    // caller's record does not gain keys it did not have.
    KVStore record(store);
    mouseType = static_cast<uint32_t>(record.getIntAt("mouseType", 0));
    touchType = static_cast<uint32_t>(record.getIntAt("touchType", 0));
    keyboardType = static_cast<uint32_t>(record.getIntAt("keyboardType", 0));
    typeFlags = static_cast<uint32_t>(record.getIntAt("typeFlags", 0));
}

KVStore InputFormat::getAsKVStore() const
{
    KVStore record;
    record.setIntAt("mouseType", static_cast<int32_t>(mouseType));
    record.setIntAt("touchType", static_cast<int32_t>(touchType));
    record.setIntAt("typeFlags", static_cast<int32_t>(typeFlags));
    record.setIntAt("keyboardType", static_cast<int32_t>(keyboardType));
    return record;
}

}  // namespace brackenfold
