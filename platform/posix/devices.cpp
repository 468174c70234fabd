// Device names on Linux, answered as Windows 10 answers them so both builds refuse the same paths.
#include "platform/files.h"

namespace rooted {

bool systemNamesDevice(std::string_view element) {
    // Windows 10 treats an element whose base is a reserved name as that device whatever follows
    // the base (NUL.txt, "nul ", COM1.tar.gz). A NUL byte ends the string it would be given, so
    // such an element is not a device name.
    return element.find('\0') == std::string_view::npos;
}

bool trimsTrailingDotsAndSpaces() { return false; }

}  // namespace rooted
