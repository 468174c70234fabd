// Fuzz target: the reading of reparse data, checked by what a followed target may never be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "text/reparse_data.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that any read past the end is reported.
    std::unique_ptr<char[]> exact(new char[size + 1]);
    if (size != 0) std::memcpy(exact.get(), data, size);
    std::string_view bytes(exact.get(), size);

    auto answer = rooted::classifyReparseData(bytes);
    if (answer.ok()) {
        require(size >= 8);
        std::uint32_t tag = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                            static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        if (answer.Value.Meaning == rooted::reparseMeaning::relativeLink) {
            // Only a symbolic link with the relative flag is followed, and never from the root.
            require(tag == rooted::reparseTag::symlink);
            require(!answer.Value.Target.empty());
            require(answer.Value.Target.front() != '\\' && answer.Value.Target.front() != '/');
        } else {
            require(answer.Value.Target.empty());
        }
        // A junction, mount point or any name surrogate is never followed, whatever its data.
        if (tag == rooted::reparseTag::mountPoint || rooted::isNameSurrogate(tag))
            require(answer.Value.Meaning != rooted::reparseMeaning::loop);
    }

    if (size >= 8) {
        std::uint32_t attributes = 0;
        std::uint32_t tag = 0;
        std::memcpy(&attributes, data, 4);
        std::memcpy(&tag, data + 4, 4);
        rooted::reparseTypeMarks info = rooted::reparseMarks(attributes, tag);
        // A reparse point other than de-duplication always carries a mark a plain file lacks.
        if ((attributes & rooted::fileAttributeReparsePoint) && tag != rooted::reparseTag::dedup)
            require(info.Symlink || info.Irregular);
        require(!(info.Symlink && info.Directory));
    }
    return 0;
}
