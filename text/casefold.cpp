// Unicode simple case folding (one code point to one code point), with no locale.
#include "text/casefold.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "text/utf8.h"

namespace rooted {

namespace {

struct foldPair {
    char32_t From;
    char32_t To;
};

constexpr foldPair foldTable[] = {
#include "text/casefold_table.inc"
};

}  // namespace

char32_t simpleFold(char32_t codePoint) {
    if (codePoint < 0x80) return (codePoint >= 'A' && codePoint <= 'Z') ? codePoint + 32 : codePoint;
    const auto* end = std::end(foldTable);
    const auto* it = std::lower_bound(std::begin(foldTable), end, codePoint,
                                      [](const foldPair& p, char32_t cp) { return p.From < cp; });
    return (it != end && it->From == codePoint) ? it->To : codePoint;
}

bool equalFold(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if ((ca | cb) < 0x80) {
            if (ca != cb && simpleFold(ca) != simpleFold(cb)) return false;
            ++i;
            ++j;
            continue;
        }
        // Either side may fold across lengths (the Kelvin sign takes three bytes, k one).
        if (simpleFold(decodeUtf8(a, i)) != simpleFold(decodeUtf8(b, j))) return false;
    }
    return i == a.size() && j == b.size();
}

}  // namespace rooted
