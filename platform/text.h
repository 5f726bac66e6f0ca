// Text conversions. wchar_t is 32 bits here: a std::wstring holds one code point
// per element. UTF-16 is the form wide text takes when it leaves the process.
#pragma once

#include <string>

#include "platform/types.h"

#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

extern "C" {

// As Windows: cbMultiByte/cchWideChar of -1 means NUL-terminated (the NUL is
// converted and counted); a zero output size asks for the size needed. CP_ACP
// is UTF-8 on this platform.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

// Compares two NUL-terminated texts byte by byte (no locale order): negative,
// 0 or positive. A null text sorts before every other text.
int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);

}  // extern "C"

namespace bfp {

// Invalid input becomes U+FFFD; nothing throws.
std::wstring utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::wstring& text);
std::u16string wideToUtf16(const std::wstring& text);
std::wstring utf16ToWide(const std::u16string& text);
std::wstring utf16ToWide(const char16_t* text);  // NUL-terminated; null gives ""

// Windows paths use backslashes; real paths here use '/'.
std::string toNativePath(const std::wstring& windowsPath);
std::wstring toNativePathW(const std::wstring& windowsPath);

// ASCII case-insensitive comparison, as Windows compares names.
bool equalsIgnoreCase(const std::wstring& a, const std::wstring& b);
std::wstring toLowerAscii(std::wstring text);

}  // namespace bfp
