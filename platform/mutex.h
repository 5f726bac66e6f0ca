// Mutexes with the Windows semantics: an owner thread and a recursion count,
// a release by another thread fails with ERROR_NOT_OWNER, and a mutex whose
// owner thread ended is abandoned (the next wait takes it and answers
// WAIT_ABANDONED). A name makes one object per process: CreateMutexW with a
// name in use opens it (ERROR_ALREADY_EXISTS) and ignores bInitialOwner.
#pragma once

#include "platform/types.h"
#include "platform/sync.h"

extern "C" {

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);

}  // extern "C"
