// Encoding a response as one compact JSON line.
#include <bit>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/json_scan.h"
#include "text/base64.h"
#include "text/utf8.h"

namespace rooted {

namespace {

using namespace jsonScan;

// Bytes that end a run copied as it is: control characters, quotation mark, backslash, the three
// HTML-significant characters, and anything beyond ASCII (checked as UTF-8).
std::uint64_t writeSpecials(std::uint64_t w) {
    return bytesControl(w) | bytesEqual(w, '"') | bytesEqual(w, '\\') | bytesEqual(w, '<') |
           bytesEqual(w, '>') | bytesEqual(w, '&') | (w & highBits);
}

bool isWriteSpecial(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
}

void appendEscaped(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out.append("\\\""); return;
        case '\\': out.append("\\\\"); return;
        case '\b': out.append("\\b"); return;
        case '\t': out.append("\\t"); return;
        case '\n': out.append("\\n"); return;
        case '\f': out.append("\\f"); return;
        case '\r': out.append("\\r"); return;
        default: break;
    }
    constexpr char hex[] = "0123456789abcdef";
    const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
    out.append(esc, 6);
}

#if ROOTED_JSON_SSE2
// The first byte at or after `p`, sixteen at a time, that may need escaping; a signed comparison
// with 0x20 marks control bytes and every byte from 0x80 up in one step.
const char* skipWritePlain16(const char* p, const char* end) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i less = _mm_set1_epi8('<');
    const __m128i greater = _mm_set1_epi8('>');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, less), _mm_cmpeq_epi8(v, greater))),
            _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmplt_epi8(v, space)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
        p += 16;
    }
    return p;
}
#else
const char* skipWritePlain16(const char* p, const char*) { return p; }
#endif

// The first byte of `text` that may need escaping, or its end.
// Inlined into the listing loop, which calls it once per entry.
[[gnu::always_inline]] inline const char* skipWritePlain(const char* p, const char* end) {
    p = skipWritePlain16(p, end);
    while (end - p >= 8) {
        const std::uint64_t mask = writeSpecials(load8(p));
        if (mask != 0) return p + firstMarked(mask);
        p += 8;
    }
    while (p < end && !isWriteSpecial(static_cast<unsigned char>(*p))) ++p;
    return p;
}

void appendString(std::string& out, std::string_view text) {
    out.push_back('"');
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* run = p;
    for (;;) {
        p = skipWritePlain16(p, end);
        while (end - p >= 8) {
            const std::uint64_t mask = writeSpecials(load8(p));
            if (mask != 0) {
                p += firstMarked(mask);
                goto special;
            }
            p += 8;
        }
        while (p < end && !isWriteSpecial(static_cast<unsigned char>(*p))) ++p;
        if (p == end) break;
    special:
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            out.append(run, std::size_t(p - run));
            appendEscaped(out, c);
            run = ++p;
            continue;
        }
        const std::string_view rest(p, std::size_t(end - p));
        std::size_t used = 0;
        const char32_t cp = decodeUtf8(rest, used);
        if (cp == 0xFFFD && used == 1) {
            // Each undecodable byte becomes the replacement character itself.
            out.append(run, std::size_t(p - run));
            out.append("\xEF\xBF\xBD");
            run = ++p;
        } else if (cp == 0x2028 || cp == 0x2029) {
            // Line and paragraph separators end lines in some JavaScript readers.
            out.append(run, std::size_t(p - run));
            out.append(cp == 0x2028 ? "\\u2028" : "\\u2029");
            run = p += used;
        } else {
            p += used;
        }
    }
    out.append(run, std::size_t(end - run));
    out.push_back('"');
}

// An entry's type is one of three fixed words with nothing to escape, so the member that closes
// each entry is a constant, kept in a fixed-size block so that it is copied in one fixed-length
// move.
struct fixedText {
    char Text[24];
    std::size_t Size;
    std::string_view view() const { return {Text, Size}; }
};

// In the order of entryKind.
constexpr fixedText typeMembers[3] = {
    {",\"type\":\"file\"}", 15}, {",\"type\":\"directory\"}", 20}, {",\"type\":\"other\"}", 16}};
static_assert(static_cast<int>(entryKind::file) == 0 && static_cast<int>(entryKind::directory) == 1 &&
              static_cast<int>(entryKind::other) == 2);

const fixedText& typeMember(entryKind kind) { return typeMembers[static_cast<std::size_t>(kind)]; }

constexpr fixedText entryOpens[2] = {{"{\"name\":\"", 9}, {",{\"name\":\"", 10}};

bool isPlain(std::string_view text) {
    return text.empty() || skipWritePlain(text.data(), text.data() + text.size()) == text.data() + text.size();
}

// Keys, numbers and text with nothing to escape, written into room already taken for them: one
// fixed-length copy or conversion each, where appending them one by one would check and grow the
// line every time.
struct inPlace {
    char* At;
    void put(std::string_view text) {
        std::memcpy(At, text.data(), text.size());
        At += text.size();
    }
    void putInteger(std::int64_t value) { At = std::to_chars(At, At + 20, value).ptr; }
    void putBool(bool value) { value ? put("true") : put("false"); }
    void putPlainString(std::string_view text) {
        *At++ = '"';
        put(text);
        *At++ = '"';
    }
};

// Runs `write` over at most `most` bytes of room at the end of the line.
template <class Write>
void writeInPlace(std::string& out, std::size_t most, Write&& write) {
    const std::size_t before = out.size();
    out.resize_and_overwrite(before + most, [&](char* line, std::size_t) {
        inPlace to{line + before};
        write(to);
        return std::size_t(to.At - line);
    });
}

}  // namespace

void encodeResponse(const response& value, std::string& out) {
    // An estimate, so the line is built without regrowing: names that need little escaping, and
    // about forty bytes of keys and punctuation per entry.
    out.reserve(out.size() + 128 + base64Size(value.Bytes.size()) + value.Identity.size() +
                value.Entries.Names.size() + 40 * value.Entries.Slots.size());
    // Result codes and digests have nothing to escape; anything else that did would take the
    // general path.
    const bool plainError = isPlain(value.Error);
    writeInPlace(out, 40 + value.Error.size(), [&](inPlace& to) {
        to.put("{\"id\":");
        to.putInteger(value.ID);
        if (!value.Error.empty() && plainError) {
            to.put(",\"error\":");
            to.putPlainString(value.Error);
        }
    });
    if (!value.Error.empty() && !plainError) {
        out.append(",\"error\":");
        appendString(out, value.Error);
    }
    writeInPlace(out, 72 + base64Size(value.Bytes.size()), [&](inPlace& to) {
        if (!value.Bytes.empty()) {
            to.put(",\"bytes\":\"");
            to.At = writeBase64(to.At, value.Bytes);
            *to.At++ = '"';
        }
        to.put(",\"hasUnread\":");
        to.putBool(value.HasUnread);
        to.put(",\"bytesWritten\":");
        to.putInteger(value.BytesWritten);
    });
    if (!value.Entries.Slots.empty()) {
        out.append(",\"entries\":[");
        // Read through local copies: the stores into the line could otherwise alias them.
        const entryList::slot* const slots = value.Entries.Slots.data();
        const std::size_t count = value.Entries.Slots.size();
        const char* const names = value.Entries.Names.data();
        // Each entry takes at most its name and 31 bytes of keys; the key blocks are moved in
        // their fixed lengths, up to nine bytes past the entry, inside this bound.
        const std::size_t room = value.Entries.Names.size() + 40 * count + 16;
        std::size_t i = 0;
        while (i < count) {
            // Names with nothing to escape, as nearly all are, go straight into the line with
            // their entries' keys, as many in a row as there are.
            const std::size_t before = out.size();
            out.resize_and_overwrite(before + room, [&](char* line, std::size_t) {
                char* at = line + before;
                for (; i < count; ++i) {
                    const entryList::slot& s = slots[i];
                    const char* name = names + s.NameStart;
                    if (skipWritePlain(name, name + s.NameLength) != name + s.NameLength) break;
                    const fixedText& open = entryOpens[i == 0 ? 0 : 1];
                    const fixedText& close = typeMember(s.Kind);
                    std::memcpy(at, open.Text, 16);
                    at += open.Size;
                    copyBytes(at, name, s.NameLength);
                    at += s.NameLength;
                    *at++ = '"';
                    std::memcpy(at, close.Text, sizeof close.Text);
                    at += close.Size;
                }
                return std::size_t(at - line);
            });
            if (i == count) break;
            const entry e = entryAt(value.Entries, i);
            const fixedText& open = entryOpens[i == 0 ? 0 : 1];
            out.append(open.view().substr(0, open.Size - 1));
            appendString(out, e.Name);
            out.append(typeMember(slots[i].Kind).view());
            ++i;
        }
        out.push_back(']');
    }
    const bool escapedIdentity = !isPlain(value.Identity);
    writeInPlace(out, 40 + value.Identity.size(), [&](inPlace& to) {
        to.put(",\"truncated\":");
        to.putBool(value.Truncated);
        if (escapedIdentity) return;
        if (!value.Identity.empty()) {
            to.put(",\"identity\":");
            to.putPlainString(value.Identity);
        }
        to.put("}\n");
    });
    if (escapedIdentity) {
        out.append(",\"identity\":");
        appendString(out, value.Identity);
        out.append("}\n");
    }
}

}  // namespace rooted
