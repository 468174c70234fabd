// Decoding a request from strict JSON in one pass, straight into the record.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/json_scan.h"
#include "protocol/limits.h"
#include "protocol/request_fields.h"
#include "text/casefold.h"
#include "text/utf8.h"

namespace rooted {

namespace {

using namespace jsonScan;

// Room a string being decoded keeps beyond its text: one block of plain bytes, or the longest
// encoding a single step writes.
constexpr std::size_t decodeMargin = 16;

const char* const msgMalformed = "malformed request";
const char* const msgTooDeep = "request nested too deeply";
const char* const msgWrongType = "wrong type for request field";
const char* const msgBadInteger = "request integer out of range";
const char* const msgTopLevel = "request is not an object";

// The index of the field a key names, exact spelling first, then under simple case folding; -1
// for a key that names none.
template <class Field, std::size_t N>
int matchKey(std::string_view key, const Field (&fields)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].Key == key) return int(i);
    for (std::size_t i = 0; i < N; ++i)
        if (equalFold(fields[i].Key, key)) return int(i);
    return -1;
}

// Bytes that compare and copy in two overlapping loads: every field's key, and most values.
constexpr std::size_t maxShortBytes = 16;

// Whether `a` and `b` hold the same `n` bytes, for `n` up to maxShortBytes: two loads of each side,
// which overlap where `n` is not a power of two.
inline bool sameShortBytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8) return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
    if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    if (n >= 2) return load2(a) == load2(b) && a[n - 1] == b[n - 1];
    return n == 0 || a[0] == b[0];
}

// For each byte, the fields whose key starts with it, as a set of bits.
template <class Field, std::size_t N>
struct keysByFirstByte {
    static_assert(N <= 32);
    std::uint32_t Fields[256] = {};
    constexpr explicit keysByFirstByte(const Field (&fields)[N]) {
        for (std::size_t i = 0; i < N; ++i) Fields[static_cast<unsigned char>(fields[i].Key[0])] |= std::uint32_t(1) << i;
    }
};

// A key is matched on its raw bytes, which are its text when every one is plain; so every field's
// key must be plain bytes, and short enough for the two loads.
template <class Field, std::size_t N>
constexpr bool keysFit(const Field (&fields)[N]) {
    for (const Field& f : fields) {
        if (f.Key.empty() || f.Key.size() > maxShortBytes) return false;
        for (const char c : f.Key)
            if (endsPlainRun(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

static_assert(keysFit(requestFields) && keysFit(rootSpecFields));
constexpr keysByFirstByte requestKeys(requestFields);
constexpr keysByFirstByte rootSpecKeys(rootSpecFields);

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What each two-character escape stands for; 0 where the letter is not one ("u" included).
struct escapeTable {
    char Chars[256] = {};
    constexpr escapeTable() {
        Chars[int('"')] = '"';
        Chars[int('\\')] = '\\';
        Chars[int('/')] = '/';
        Chars[int('b')] = '\b';
        Chars[int('f')] = '\f';
        Chars[int('n')] = '\n';
        Chars[int('r')] = '\r';
        Chars[int('t')] = '\t';
    }
};

constexpr escapeTable simpleEscapes;

struct reader {
    const char* P;
    const char* End;
    error Error{};
    std::string Key;  // reused buffer for object keys that must be decoded
    bool KeepLaunchFields = true;
    bool RanOut = false;  // the input ended where more of a valid document could follow
    std::string_view KeyView{};  // the current key: into the input, or Key

    bool failWith(const char* message) {
        if (!Error) Error = fail(errorKind::badRequest, message);
        return false;
    }

    // The input ended inside the document: not a fault of what was read, which more input could
    // still complete.
    bool ranOut() {
        if (!Error) RanOut = true;
        return failWith(msgMalformed);
    }

    void skipSpace() {
        // Compact documents have no white space between tokens: one test settles that case.
        if (P < End && static_cast<unsigned char>(*P) > ' ') return;
        while (P < End && isSpace(*P)) ++P;
    }

    bool atEnd() const { return P == End; }

    // Skips white space and says whether `c` follows, leaving P at it. The first test settles a
    // compact document, where `c` follows at once.
    bool nextIs(char c) {
        if (P < End && *P == c) return true;
        skipSpace();
        return P < End && *P == c;
    }

    bool literal(std::string_view word) {
        if (std::size_t(End - P) < word.size() || std::string_view(P, word.size()) != word) {
            const std::size_t have = std::size_t(End - P);
            if (have < word.size() && std::string_view(P, have) == word.substr(0, have)) return ranOut();
            return failWith(msgMalformed);
        }
        P += word.size();
        return true;
    }

    // Reads four hexadecimal digits at `p`; -1 when they are not there.
    long hex4(const char* p) const {
        if (End - p < 4) return -1;
        long v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(p[i]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }

    // Whether the digits at `p` are fewer than four only because the input ends.
    bool hexCutShort(const char* p) const {
        if (End - p >= 4) return false;
        for (; p < End; ++p)
            if (hexValue(*p) < 0) return false;
        return true;
    }

    // P is at the backslash. Reads the escaped character into `cp` and moves past the escape.
    bool escape(char32_t& cp) {
        if (End - P < 2) return ranOut();
        const char simple = simpleEscapes.Chars[static_cast<unsigned char>(P[1])];
        if (simple != 0) {
            cp = char32_t(simple);
            P += 2;
            return true;
        }
        if (P[1] != 'u') return failWith(msgMalformed);
        long unit = hex4(P + 2);
        if (unit < 0) return hexCutShort(P + 2) ? ranOut() : failWith(msgMalformed);
        P += 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Only a directly following low surrogate escape completes the pair; otherwise the
            // lone half becomes U+FFFD and what follows is read on its own.
            const long low = (End - P >= 6 && P[0] == '\\' && P[1] == 'u') ? hex4(P + 2) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                P += 6;
            } else {
                unit = 0xFFFD;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
        cp = char32_t(unit);
        return true;
    }

    // P is at the opening quotation mark. Decodes the string into `out`, which the caller has
    // emptied, when it is given, keeping only about the first `keep` bytes of it; otherwise only
    // checks the string.
    bool string(std::string* out, std::size_t keep = SIZE_MAX) {
        return out ? plainString(*out, keep) : checkString(P + 1);
    }

    // Most values are short runs of plain bytes, which are their own text: one scan of at most
    // `keep` bytes and one copy, sparing the general decoder's room keeping. Anything else is
    // decoded from the start by the general rule.
    bool plainString(std::string& out, std::size_t keep) {
        const char* text = P + 1;
        const char* stop = skipPlainRun(text, text + std::min(keep, std::size_t(End - text)));
        if (stop == End || *stop != '"') return decodeString(out, keep);
        const std::size_t size = std::size_t(stop - text);
        if (size <= maxShortBytes) {
            out.resize_and_overwrite(size, [&](char* d, std::size_t) {
                copyBytes(d, text, size);
                return size;
            });
        } else {
            out.assign(text, size);
        }
        P = stop + 1;
        return true;
    }

    // Checks the rest of a string from `p`, just inside it, through its closing quotation mark.
    bool checkString(const char* p) {
        for (;;) {
            p = skipPlainRun(p, End);
            if (p == End) return ranOut();
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                P = p + 1;
                return true;
            }
            if (c == '\\') {
                P = p;
                char32_t ignored;
                if (!escape(ignored)) return false;
                p = P;
                continue;
            }
            if (c < 0x80) return failWith(msgMalformed);  // a raw control character
            std::size_t used = 0;
            decodeUtf8(std::string_view(p, std::size_t(End - p)), used);
            p += used;
        }
    }

    enum class decodeStep { done, failed, needRoom };

    // Decodes from `p` into [d, roomEnd) until the closing quotation mark, a fault, or too little
    // room for the next step; `p` and `d` are left where it stopped.
    decodeStep decodeInto(const char*& p, char*& d, const char* roomEnd) {
        for (;;) {
            copyPlainRun(p, End, d, roomEnd);
            if (roomEnd - d < std::ptrdiff_t(decodeMargin)) return decodeStep::needRoom;
            if (p == End) return ranOut(), decodeStep::failed;
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                P = p + 1;
                return decodeStep::done;
            }
            if (c == '\\') {
                const char simple = End - p >= 2 ? simpleEscapes.Chars[static_cast<unsigned char>(p[1])] : 0;
                if (simple != 0) {
                    *d++ = simple;
                    p += 2;
                    continue;
                }
                P = p;
                char32_t cp;
                if (!escape(cp)) return decodeStep::failed;
                p = P;
                d += writeUtf8(cp, d);
                continue;
            }
            if (c < 0x20) return failWith(msgMalformed), decodeStep::failed;  // a raw control character
            if (c < 0x80) {
                // Plain bytes among the last few of the input (the room holds a whole block, so the
                // block copy stopped for want of input: fewer than sixteen remain), copied as one
                // run that stops where the room check above would stop a byte-by-byte copy.
                const std::ptrdiff_t most = std::min(End - p, (roomEnd - d) - std::ptrdiff_t(decodeMargin - 1));
                const std::size_t run = std::size_t(skipPlainRun(p, p + most) - p);
                copyBytes(d, p, run);
                p += run;
                d += run;
                continue;
            }
            std::size_t used = 0;
            const char32_t cp = decodeUtf8(std::string_view(p, std::size_t(End - p)), used);
            if (cp == 0xFFFD && used == 1) {
                d += writeUtf8(cp, d);  // an undecodable byte
            } else {
                std::memcpy(d, p, used);
                d += used;
            }
            p += used;
        }
    }

    // Decodes straight into the string's own storage; it grows only when the room it has runs
    // out, which a string reserved for the rest of the input plus decodeMargin never does unless
    // undecodable bytes widen into U+FFFD. Its room never exceeds `keep` and the margin: when that
    // runs out the string holds more than `keep` bytes, ending on a whole character, and the rest
    // is only checked, so a value too long to be used never costs more than its limit.
    bool decodeString(std::string& out, std::size_t keep) {
        const char* p = P + 1;
        decodeStep step = decodeStep::needRoom;
        const std::size_t most = keep == SIZE_MAX ? SIZE_MAX : keep + decodeMargin;
        std::size_t room = std::min(most, std::max(out.capacity(), out.size() + 4 * decodeMargin));
        for (;;) {
            const std::size_t length = out.size();
            // Some standard libraries hand over the grown capacity rather than the size asked for.
            auto decode = [&](char* buffer, std::size_t size) {
                char* d = buffer + length;
                step = decodeInto(p, d, buffer + std::min(size, room));
                return std::size_t(d - buffer);
            };
            out.resize_and_overwrite(room, decode);
            if (step != decodeStep::needRoom) return step == decodeStep::done;
            if (room == most) return checkString(p);
            room = std::min(most, 2 * out.size() + 4 * decodeMargin);
        }
    }

    // Checks a number's grammar. When `value` is given the number must also be an integer within
    // the 64-bit signed range.
    bool number(std::int64_t* value) {
        const char* p = P;
        const bool negative = p < End && *p == '-';
        if (negative) ++p;
        if (p == End) return ranOut();
        if (*p < '0' || *p > '9') return failWith(msgMalformed);
        const char* digits = p;
        // Up to 18 digits cannot leave the 64-bit range; more are read again below with a check.
        std::uint64_t magnitude = 0;
        if (*p == '0') {
            ++p;
        } else {
            for (; p < End; ++p) {
                const unsigned digit = unsigned(static_cast<unsigned char>(*p)) - '0';
                if (digit > 9) break;
                magnitude = magnitude * 10 + digit;
            }
        }
        const char* digitsEnd = p;
        bool integer = true;
        if (p < End && *p == '.') {
            integer = false;
            ++p;
            if (p == End) return ranOut();
            if (*p < '0' || *p > '9') return failWith(msgMalformed);
            while (p < End && *p >= '0' && *p <= '9') ++p;
        }
        if (p < End && (*p == 'e' || *p == 'E')) {
            integer = false;
            ++p;
            if (p < End && (*p == '+' || *p == '-')) ++p;
            if (p == End) return ranOut();
            if (*p < '0' || *p > '9') return failWith(msgMalformed);
            while (p < End && *p >= '0' && *p <= '9') ++p;
        }
        P = p;
        if (!value) return true;
        if (!integer) return failWith(msgWrongType);
        if (digitsEnd - digits > 18) {
            magnitude = 0;
            const std::uint64_t limit = negative ? (std::uint64_t(1) << 63) : (std::uint64_t(1) << 63) - 1;
            for (const char* d = digits; d < digitsEnd; ++d) {
                const auto digit = std::uint64_t(*d - '0');
                if (magnitude > (limit - digit) / 10) return failWith(msgBadInteger);
                magnitude = magnitude * 10 + digit;
            }
        }
        *value = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
        return true;
    }

    // Skips one value of any type, checking it, without recursion: `depth` is the nesting of the
    // container that holds it, and the kinds of the containers opened here are kept on `open`.
    bool skipValue(int depth) {
        std::string open;
        for (;;) {
            // At the start of a value.
            skipSpace();
            if (atEnd()) return ranOut();
            switch (*P) {
                case '{':
                case '[': {
                    if (depth + int(open.size()) + 1 > maxNestingDepth) return failWith(msgTooDeep);
                    const char kind = *P;
                    open.push_back(kind);
                    ++P;
                    skipSpace();
                    if (atEnd()) return ranOut();
                    if (*P == (kind == '{' ? '}' : ']')) {
                        ++P;
                        open.pop_back();
                    } else if (kind == '{') {
                        if (!memberName()) return false;
                        continue;
                    } else {
                        continue;
                    }
                    break;
                }
                case '"':
                    if (!string(nullptr)) return false;
                    break;
                case 't':
                    if (!literal("true")) return false;
                    break;
                case 'f':
                    if (!literal("false")) return false;
                    break;
                case 'n':
                    if (!literal("null")) return false;
                    break;
                default:
                    if (!number(nullptr)) return false;
                    break;
            }
            // After a value: close containers until one continues with a comma.
            for (;;) {
                if (open.empty()) return true;
                skipSpace();
                if (atEnd()) return ranOut();
                const char kind = open.back();
                if (*P == ',') {
                    ++P;
                    if (kind == '{') {
                        skipSpace();
                        if (!memberName()) return false;
                    }
                    break;
                }
                if (*P != (kind == '{' ? '}' : ']')) return failWith(msgMalformed);
                ++P;
                open.pop_back();
            }
        }
    }

    // At a member's key (after white space): reads it into KeyView and consumes the colon.
    bool memberName() {
        if (atEnd()) return ranOut();
        if (*P != '"') return failWith(msgMalformed);
        // A key of plain ASCII, as every field's is, is its own text: it is viewed where it
        // stands instead of being decoded into Key.
        const char* plainEnd = skipPlainRun(P + 1, End);
        if (plainEnd != End && *plainEnd == '"') {
            KeyView = std::string_view(P + 1, std::size_t(plainEnd - (P + 1)));
            P = plainEnd + 1;
        } else {
            Key.clear();
            // No key longer than this can match a field, even spelled with wider characters that
            // fold to its letters.
            if (!decodeString(Key, maxComparedBytes + 1)) return false;
            KeyView = Key;
        }
        return memberColon();
    }

    bool memberColon() {
        if (!nextIs(':')) return atEnd() ? ranOut() : failWith(msgMalformed);
        ++P;
        skipSpace();
        return true;
    }

    // As memberName, from before any white space, and sets `field` to the index of the field in
    // `fields` the key names, -1 for none. A key spelled exactly as a field's, as nearly every one
    // is, is known by its first byte and one comparison, without a scan for its end; any other is
    // read and matched in full.
    template <class Field, std::size_t N>
    bool memberField(const Field (&fields)[N], const keysByFirstByte<Field, N>& byFirstByte, int& field) {
        if (nextIs('"') && End - P > 1) {
            const char* text = P + 1;
            for (std::uint32_t set = byFirstByte.Fields[static_cast<unsigned char>(*text)]; set != 0; set &= set - 1) {
                const int i = std::countr_zero(set);
                const std::string_view key = fields[i].Key;
                if (std::size_t(End - text) > key.size() && text[key.size()] == '"' &&
                    sameShortBytes(key.data(), text, key.size())) {
                    field = i;
                    P = text + key.size() + 1;
                    return memberColon();
                }
            }
        }
        if (!memberName()) return false;
        field = matchKey(KeyView, fields);
        return true;
    }

    // P is at '{'. Calls `member(field)` with P at each member's value, `field` being the index in
    // `fields` its key names or -1; it must consume the value.
    template <class Field, std::size_t N, class F>
    bool object(int depth, const Field (&fields)[N], const keysByFirstByte<Field, N>& byFirstByte, F&& member) {
        if (depth > maxNestingDepth) return failWith(msgTooDeep);
        ++P;
        skipSpace();
        if (atEnd()) return ranOut();
        if (*P == '}') {
            ++P;
            return true;
        }
        for (;;) {
            int field = -1;
            if (!memberField(fields, byFirstByte, field)) return false;
            if (atEnd()) return ranOut();
            if (!member(field)) return false;
            if (nextIs(',')) {
                ++P;
                continue;  // memberField skips the white space before the key
            }
            if (atEnd()) return ranOut();
            if (*P == '}') {
                ++P;
                return true;
            }
            return failWith(msgMalformed);
        }
    }

    // P is at '['. Calls `element(index)` with P at each element; it must consume the element.
    // Returns the number of elements through `count`.
    template <class F>
    bool array(int depth, std::size_t& count, F&& element) {
        if (depth > maxNestingDepth) return failWith(msgTooDeep);
        ++P;
        skipSpace();
        count = 0;
        if (atEnd()) return ranOut();
        if (*P == ']') {
            ++P;
            return true;
        }
        for (;;) {
            skipSpace();
            if (atEnd()) return ranOut();
            if (!element(count)) return false;
            ++count;
            skipSpace();
            if (atEnd()) return ranOut();
            if (*P == ',') {
                ++P;
                continue;
            }
            if (*P == ']') {
                ++P;
                return true;
            }
            return failWith(msgMalformed);
        }
    }

    // The field readers below start with P at the value. A null leaves the field unchanged.

    // Without a field the value is only checked.
    bool stringField(std::string* field, std::size_t keep = SIZE_MAX) {
        if (*P == '"') {
            if (!field) return string(nullptr);
            field->clear();
            return string(field, keep);
        }
        if (*P == 'n') return literal("null");
        return failWith(msgWrongType);
    }

    bool integerField(std::int64_t& field) {
        if (*P == '-' || (*P >= '0' && *P <= '9')) return number(&field);
        if (*P == 'n') return literal("null");
        return failWith(msgWrongType);
    }

    bool booleanField(bool& field) {
        if (*P == 't') {
            field = true;
            return literal("true");
        }
        if (*P == 'f') {
            field = false;
            return literal("false");
        }
        if (*P == 'n') return literal("null");
        return failWith(msgWrongType);
    }

    // A later array is read into the elements an earlier one filled; only the length it gives
    // counts, and elements beyond what was there before start empty. A null element leaves its
    // element as it was. Only the first `keep` elements are kept; those beyond are checked by
    // `readElement(nullptr)` and counted in `extra`.
    template <class T, class F>
    bool arrayField(std::vector<T>& field, std::size_t& extra, std::size_t keep, int depth, F&& readElement) {
        if (*P == 'n') {
            field.clear();
            extra = 0;
            return literal("null");
        }
        if (*P != '[') return failWith(msgWrongType);
        std::size_t count = 0;
        const bool ok = array(depth, count, [&](std::size_t index) {
            if (index < keep && index == field.size()) field.emplace_back();
            if (*P == 'n') return literal("null");
            return readElement(index < keep ? &field[index] : nullptr);
        });
        if (ok) {
            field.resize(std::min(count, keep));
            extra = count - field.size();
        }
        return ok;
    }

    bool rootSpecValue(rootSpec* spec, int depth) {
        if (*P != '{') return failWith(msgWrongType);
        return object(depth, rootSpecFields, rootSpecKeys, [&](int field) {
            if (field < 0) return skipValue(depth);
            const rootSpecField& f = rootSpecFields[field];
            return stringField(spec ? &(spec->*f.Text) : nullptr, f.Limit + 1);
        });
    }

    // Reads the value of one member by its field's row; an unknown key's value is only checked.
    bool requestMember(request& r, int index) {
        constexpr int depth = 1;
        if (index < 0) return skipValue(depth);
        const requestField& f = requestFields[index];
        // The commonest type is read before the keep decision, which only the others need.
        if (f.Type == fieldType::integer) return integerField(r.*f.Integer);
        const bool keep = KeepLaunchFields || !f.LaunchOnly;
        switch (f.Type) {
            case fieldType::integer: break;  // read above
            case fieldType::boolean: return booleanField(r.*f.Flag);
            case fieldType::string:
                // Contents run to megabytes: room for the rest of the line, which the decoded text
                // fits unless undecodable bytes widen it, spares both a pass to find the closing
                // quotation mark and the copies of growing the string.
                if (f.LongText && keep && *P == '"') {
                    std::string& text = r.*f.Text;
                    text.clear();
                    text.reserve(std::min(std::size_t(End - P), f.Limit + 1) + decodeMargin);
                    return decodeString(text, f.Limit + 1);
                }
                return stringField(keep ? &(r.*f.Text) : nullptr, f.Limit + 1);
            case fieldType::rootList: return rootsField(r, keep ? f.Limit : 0, depth);
            case fieldType::stringList: return argsField(r, keep ? f.Limit : 0, f.ElementLimit, depth);
        }
        return skipValue(depth);
    }

    // The lists are read apart from the fields every request has, which stay small enough to be
    // read in line.
    [[gnu::noinline]] bool rootsField(request& r, std::size_t keep, int depth) {
        return arrayField(r.Roots, r.ExtraRoots, keep, depth + 1,
                          [&](rootSpec* spec) { return rootSpecValue(spec, depth + 2); });
    }

    [[gnu::noinline]] bool argsField(request& r, std::size_t keep, std::size_t elementLimit, int depth) {
        return arrayField(r.Args, r.ExtraArgs, keep, depth + 1, [&](std::string* arg) {
            if (*P != '"') return failWith(msgWrongType);
            if (arg) arg->clear();
            return string(arg, elementLimit + 1);
        });
    }
};

// One document from the start of `in`: an object or null.
bool document(reader& in, request& into) {
    in.skipSpace();
    if (in.atEnd()) return in.ranOut();
    if (*in.P == '{') return in.object(1, requestFields, requestKeys, [&](int field) { return in.requestMember(into, field); });
    if (*in.P == 'n') return in.literal("null");
    return in.failWith(msgTopLevel);
}

}  // namespace

// A failure at any point fails the whole request and no response is ever written for it, so the
// decoder stops at the first fault instead of checking the rest of the document first.
error decodeRequest(std::string_view text, documentExtent extent, request& into) {
    reader in{text.data(), text.data() + text.size(), {}, {}, extent == documentExtent::firstValue};
    if (!document(in, into)) return in.Error;
    if (extent == documentExtent::wholeInput) {
        in.skipSpace();
        if (!in.atEnd()) return fail(errorKind::badRequest, msgMalformed);
    }
    return {};
}

prefixDecode decodeRequestPrefix(std::string_view available, request& into) {
    reader in{available.data(), available.data() + available.size(), {}, {}, true};
    if (document(in, into)) return {prefixState::complete, {}, std::size_t(in.P - available.data())};
    return {in.RanOut ? prefixState::needMore : prefixState::invalid, in.Error, 0};
}

}  // namespace rooted
