// What the two ends of the pipe channel share: the path a name stands for, the
// image of the process at the other end, and the signature check of it.
#pragma once

#include <string>

#include "platform/windows.h"

namespace brackenfold {
namespace pipepeer {

// "\\.\pipe\LOCAL\" followed by the name.
std::string pipePath(const std::string& name);

// The executable of the process at the other end of the pipe (its client when
// `peerIsClient`, else its server), or empty after logging the step that failed
// (under `function`). A path of 259 characters or more counts as not obtained:
// Windows cuts such a path, and a cut path names another file.
std::wstring peerImagePath(const char* function, HANDLE pipe, bool peerIsClient);

// Whether the executable's signer matches the pattern (one expression, each
// byte widened to one wide character) and the signature is trusted.
bool peerIsTrusted(const std::wstring& imagePath, const std::string& signerPattern);

}  // namespace pipepeer
}  // namespace brackenfold
