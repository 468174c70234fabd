// The Windows and NT headers in the order that gives both the Win32 names and the NTSTATUS codes.
#pragma once

#ifndef WIN32_NO_STATUS
#define WIN32_NO_STATUS
#endif
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>
#include <winioctl.h>

#include <string>
#include <string_view>

#include "platform/handle.h"
#include "text/utf8.h"

namespace rooted {

// A function of a system library looked up by name, null when the library or the name is missing.
template <class F>
F systemFunction(const wchar_t* library, const char* name) {
    HMODULE module = GetModuleHandleW(library);
    FARPROC proc = module ? GetProcAddress(module, name) : nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

inline HANDLE toHandle(nativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
inline nativeHandle fromHandle(HANDLE handle) { return reinterpret_cast<nativeHandle>(handle); }

// UTF-8 to UTF-16 with U+FFFD for undecodable bytes; wchar_t is 16 bits wide on Windows.
inline std::wstring toWide(std::string_view text) {
    std::u16string units = utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

// UTF-16 to UTF-8 with U+FFFD for unpaired surrogates.
inline std::string fromWide(const wchar_t* text, std::size_t length) {
    std::u16string units(text, text + length);
    return utf16ToUtf8(units);
}

}  // namespace rooted
