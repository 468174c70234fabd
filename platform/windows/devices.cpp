// Device names as the system itself decides them.
#include "platform/files.h"

#include "platform/windows/system.h"

namespace rooted {

namespace {

using isDosDeviceNameFn = ULONG(NTAPI*)(PCWSTR);

isDosDeviceNameFn isDosDeviceName() {
    static const isDosDeviceNameFn function =
        systemFunction<isDosDeviceNameFn>(L"ntdll.dll", "RtlIsDosDeviceName_U");
    return function;
}

}  // namespace

bool systemNamesDevice(std::string_view element) {
    // The system would see the string only up to a NUL byte, which is not the element asked about.
    if (element.find('\0') != std::string_view::npos) return false;
    isDosDeviceNameFn function = isDosDeviceName();
    // Without the system's answer the element is treated as the device its base names.
    if (function == nullptr) return true;
    std::wstring wide = toWide(element);
    return function(wide.c_str()) != 0;
}

bool trimsTrailingDotsAndSpaces() { return true; }

}  // namespace rooted
