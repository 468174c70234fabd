// UTF-8 and UTF-16 conversions in which every undecodable sequence becomes U+FFFD.
#include "text/utf8.h"

namespace rooted {

namespace {

// Converts text between UTF-8 and UTF-16 and repairs invalid UTF-8, putting U+FFFD where decoding
// fails instead of reporting an error. decodeUtf8 is the one decoder: sanitizeUtf8 and utf8ToUtf16
// call it in a loop and rely on it to move their position forward on every call. writeUtf8 is the
// one encoder, which utf16ToUtf8 reaches through appendUtf8.
constexpr char32_t replacement = 0xFFFD;

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Each byte that does not start a well-formed sequence counts as one undecodable byte, so a
// truncated or overlong sequence yields one U+FFFD per byte. Surrogates encoded in UTF-8 and code
// points above U+10FFFF are not well formed.
char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Read without a bounds check, so pos must be below text.size() on entry.
    const unsigned char c0 = s[pos];
    if (c0 < 0x80) {
        ++pos;
        return c0;
    }
    // C0 and C1 are left out because they could only begin overlong forms of values below 0x80.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        if (pos + 1 < n && isContinuation(s[pos + 1])) {
            char32_t cp = (char32_t(c0 & 0x1F) << 6) | (s[pos + 1] & 0x3F);
            pos += 2;
            return cp;
        }
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        if (pos + 2 < n) {
            const unsigned char c1 = s[pos + 1];
            // After E0, a second byte below A0 would be overlong (under U+0800); after ED, one
            // above 9F would encode a surrogate.
            const unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
            if (c1 >= lo && c1 <= hi && isContinuation(s[pos + 2])) {
                char32_t cp = (char32_t(c0 & 0x0F) << 12) | (char32_t(c1 & 0x3F) << 6) | (s[pos + 2] & 0x3F);
                pos += 3;
                return cp;
            }
        }
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        if (pos + 3 < n) {
            const unsigned char c1 = s[pos + 1];
            // F0 90 starts at U+10000 and F4 8F ends at U+10FFFF, which shuts out overlong forms
            // and values past the Unicode range.
            const unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
            if (c1 >= lo && c1 <= hi && isContinuation(s[pos + 2]) && isContinuation(s[pos + 3])) {
                char32_t cp = (char32_t(c0 & 0x07) << 18) | (char32_t(c1 & 0x3F) << 12) |
                              (char32_t(s[pos + 2] & 0x3F) << 6) | (s[pos + 3] & 0x3F);
                pos += 4;
                return cp;
            }
        }
    }
    // Every failed check falls through to here. Only the lead byte is consumed, so a valid
    // character right after it is still decoded.
    ++pos;
    return replacement;
}

std::size_t writeUtf8(char32_t cp, char* out) {
    if (cp >= 0xD800 && (cp <= 0xDFFF || cp > 0x10FFFF)) cp = replacement;
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

void appendUtf8(std::string& out, char32_t cp) {
    char bytes[maxUtf8Bytes];
    out.append(bytes, writeUtf8(cp, bytes));
}

std::string sanitizeUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    std::size_t runStart = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        // Only an undecodable byte advances by one and yields U+FFFD; well-formed runs are copied
        // as they are.
        if (decodeUtf8(text, pos) == replacement && pos == at + 1) {
            // For a, FF, b this copies "a", adds U+FFFD and restarts the run at b, which the
            // append after the loop copies.
            out.append(text, runStart, at - runStart);
            out.append("\xEF\xBF\xBD");
            runStart = pos;
        }
    }
    out.append(text, runStart, pos - runStart);
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: one to three bytes give one unit, four bytes give two.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = decodeUtf8(text, pos);
        if (cp < 0x10000) {
            out.push_back(char16_t(cp));
        } else {
            // U+1F600 less 0x10000 is 0xF600: the top ten bits give D83D, the low ten DE00.
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Skips the low surrogate just consumed, on top of the loop's own step.
            ++i;
        }
        appendUtf8(out, cp);  // a lone surrogate becomes U+FFFD there
    }
    return out;
}

}  // namespace rooted
