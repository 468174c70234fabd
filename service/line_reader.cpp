// Reads request lines: the buffer starts small and grows up to the line limit, never beyond it.
#include "service/line_reader.h"

#include <cstring>

namespace rooted {

bool lineReader::fill() {
    // The unfinished line moves to the front when that is cheap or the room after it runs short;
    // a long one with room to spare is read on in place, since moving it costs a copy of
    // megabytes.
    const std::size_t pending = End - Start;
    if (Start > 0 && (pending <= cheapMove || Capacity - End < Capacity / 4)) {
        std::memmove(Buffer.get(), Buffer.get() + Start, pending);
        End = pending;
        Start = 0;
    }
    if (End == Capacity) {
        if (Capacity >= maxRequestBytes) return false;
        // Past a few doublings the buffer goes straight to the limit: memory it does not fill is
        // never touched, while each smaller step would leave its predecessor behind in the heap,
        // where freed blocks stay (keepFreedMemory) without being large enough to reuse.
        std::size_t grown = Capacity == 0 ? initialLineBuffer
                            : Capacity >= largeLineBuffer ? maxRequestBytes
                                                          : std::min(Capacity * 2, maxRequestBytes);
        std::unique_ptr<char[]> larger(new char[grown]);
        if (End > 0) std::memcpy(larger.get(), Buffer.get(), End);
        Buffer = std::move(larger);
        Capacity = grown;
    }
    auto got = Source.read(Buffer.get() + End, Capacity - End);
    if (!got.ok() || got.Value == 0) {
        AtEnd = true;
        return true;
    }
    End += got.Value;
    return true;
}

bool lineReader::next(std::string_view& line) {
    for (;;) {
        const char* from = Buffer ? Buffer.get() + Start : nullptr;
        std::size_t pending = End - Start;
        if (pending > Scanned) {
            const void* lf = std::memchr(from + Scanned, '\n', pending - Scanned);
            if (lf != nullptr) {
                std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - from);
                Start += length + 1;
                Scanned = 0;
                if (length > 0 && from[length - 1] == '\r') --length;
                line = std::string_view(from, length);
                return true;
            }
            Scanned = pending;
        }
        // No line feed within the limit: the line does not fit.
        if (pending >= maxRequestBytes) return false;
        if (AtEnd) {
            if (pending == 0) return false;
            std::size_t length = pending;
            Start = End;
            Scanned = 0;
            line = std::string_view(from, length);
            return true;
        }
        if (!fill()) return false;
    }
}

}  // namespace rooted
