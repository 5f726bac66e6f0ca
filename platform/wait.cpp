/*
 * Turns a handle into a waitable object and leaves the waiting, timeout included, to that object.
 */
#include "platform/wait.h"

#include "platform/errors.h"

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    auto object = bfp::lookupHandleAs<bfp::Waitable>(hHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->wait(dwMilliseconds);
}
