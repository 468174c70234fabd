// Following a JSON document as it arrives, byte by byte, until its first value is complete.
#include <string_view>

#include "protocol/json.h"
#include "protocol/json_scan.h"
#include "protocol/limits.h"

namespace rooted {

enum class extentStep : unsigned char {
    value,           // a value must start here
    arrayFirst,      // just after "[": a value or "]"
    objectFirst,     // just after "{": a key or "}"
    key,             // just after "," in an object: a key
    colon,           // after a key
    afterValue,      // inside a container, after a value: "," or its closing bracket
    string,          // inside a string
    escape,          // just after a backslash
    unicode,         // inside \uXXXX; Detail counts the digits read
    literal,         // inside true, false or null; Detail is the word and the letters read
    minus,           // a number: after "-"
    zero,            // a number: its integer part is "0"
    integer,         // a number: inside its integer digits
    point,           // a number: after "."
    fraction,        // a number: inside its fraction digits
    exponent,        // a number: after "e" or "E"
    exponentSign,    // a number: after the exponent's sign
    exponentDigits,  // a number: inside the exponent's digits
};

namespace {

constexpr std::string_view words[] = {"true", "false", "null"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

extentStep stepOf(const valueExtent& scan) { return scan.Step; }
void go(valueExtent& scan, extentStep step) { scan.Step = step; }

// A value has ended just before `at`.
void valueEnded(valueExtent& scan, std::size_t at) {
    if (scan.Open.empty()) {
        scan.State = valueExtent::state::complete;
        scan.End = at;
    } else {
        go(scan, extentStep::afterValue);
    }
}

bool open(valueExtent& scan, char kind) {
    if (scan.Open.size() == static_cast<std::size_t>(maxNestingDepth)) return false;
    scan.Open.push_back(kind);
    go(scan, kind == '{' ? extentStep::objectFirst : extentStep::arrayFirst);
    return true;
}

// The first byte of a value.
bool startValue(valueExtent& scan, char c) {
    switch (c) {
        case '{':
        case '[': return open(scan, c);
        case '"':
            scan.InKey = false;
            go(scan, extentStep::string);
            return true;
        case '-': go(scan, extentStep::minus); return true;
        case '0': go(scan, extentStep::zero); return true;
        case 't':
        case 'f':
        case 'n':
            scan.Detail = (c == 't' ? 0 : c == 'f' ? 1 : 2) * 8 + 1;
            go(scan, extentStep::literal);
            return true;
        default:
            if (c >= '1' && c <= '9') {
                go(scan, extentStep::integer);
                return true;
            }
            return false;
    }
}

bool close(valueExtent& scan, char c, std::size_t at) {
    if (scan.Open.empty() || c != (scan.Open.back() == '{' ? '}' : ']')) return false;
    scan.Open.pop_back();
    valueEnded(scan, at + 1);
    return true;
}

// Whether a number in this step may end here, with the next byte no part of it.
bool numberMayEnd(extentStep step) {
    return step == extentStep::zero || step == extentStep::integer || step == extentStep::fraction ||
           step == extentStep::exponentDigits;
}

// One byte of a number; false when it cannot continue the number.
bool numberByte(valueExtent& scan, char c) {
    switch (stepOf(scan)) {
        case extentStep::minus:
            if (c == '0') return go(scan, extentStep::zero), true;
            if (isDigit(c)) return go(scan, extentStep::integer), true;
            return false;
        case extentStep::zero:
        case extentStep::integer:
            if (stepOf(scan) == extentStep::integer && isDigit(c)) return true;
            if (c == '.') return go(scan, extentStep::point), true;
            if (c == 'e' || c == 'E') return go(scan, extentStep::exponent), true;
            return false;
        case extentStep::point:
        case extentStep::fraction:
            if (isDigit(c)) return go(scan, extentStep::fraction), true;
            if (stepOf(scan) == extentStep::fraction && (c == 'e' || c == 'E'))
                return go(scan, extentStep::exponent), true;
            return false;
        case extentStep::exponent:
            if (c == '+' || c == '-') return go(scan, extentStep::exponentSign), true;
            [[fallthrough]];
        case extentStep::exponentSign:
        case extentStep::exponentDigits:
            if (isDigit(c)) return go(scan, extentStep::exponentDigits), true;
            return false;
        default: return false;
    }
}

// One byte at offset `at`; false when no valid document could hold it there.
bool take(valueExtent& scan, char c, std::size_t at) {
    const extentStep step = stepOf(scan);
    switch (step) {
        case extentStep::value:
            if (isSpace(c)) return true;
            return startValue(scan, c);
        case extentStep::arrayFirst:
            if (isSpace(c)) return true;
            if (c == ']') return close(scan, c, at);
            return startValue(scan, c);
        case extentStep::objectFirst:
        case extentStep::key:
            if (isSpace(c)) return true;
            if (c == '}' && step == extentStep::objectFirst) return close(scan, c, at);
            if (c != '"') return false;
            scan.InKey = true;
            go(scan, extentStep::string);
            return true;
        case extentStep::colon:
            if (isSpace(c)) return true;
            if (c != ':') return false;
            go(scan, extentStep::value);
            return true;
        case extentStep::afterValue:
            if (isSpace(c)) return true;
            if (c == ',') {
                go(scan, scan.Open.back() == '{' ? extentStep::key : extentStep::value);
                return true;
            }
            return close(scan, c, at);
        case extentStep::string:
            if (c == '"') {
                if (scan.InKey) go(scan, extentStep::colon);
                else valueEnded(scan, at + 1);
                return true;
            }
            if (c == '\\') return go(scan, extentStep::escape), true;
            // Bytes beyond ASCII are taken as they come: undecodable ones are read as U+FFFD.
            return static_cast<unsigned char>(c) >= 0x20;
        case extentStep::escape:
            if (c == 'u') {
                scan.Detail = 0;
                go(scan, extentStep::unicode);
                return true;
            }
            if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) return false;
            go(scan, extentStep::string);
            return true;
        case extentStep::unicode:
            if (!isHex(c)) return false;
            if (++scan.Detail == 4) go(scan, extentStep::string);
            return true;
        case extentStep::literal: {
            const std::string_view word = words[scan.Detail / 8];
            const std::size_t read = std::size_t(scan.Detail % 8);
            if (c != word[read]) return false;
            ++scan.Detail;
            if (read + 1 == word.size()) valueEnded(scan, at + 1);
            return true;
        }
        default:
            if (numberByte(scan, c)) return true;
            if (!numberMayEnd(step)) return false;
            // The number ended just before this byte, which belongs to what follows it.
            valueEnded(scan, at);
            if (scan.State == valueExtent::state::complete) return true;
            return take(scan, c, at);
    }
}

}  // namespace

void feedExtent(valueExtent& scan, std::string_view more) {
    const char* p = more.data();
    const char* const end = p + more.size();
    while (p < end && scan.State == valueExtent::state::incomplete) {
        // Most of a long document is string text; it is passed over a block at a time.
        if (stepOf(scan) == extentStep::string) {
            const char* stop = jsonScan::skipPlainRun(p, end);
            // Bytes beyond ASCII end a plain run but are plain here.
            while (stop < end && static_cast<unsigned char>(*stop) >= 0x80)
                stop = jsonScan::skipPlainRun(stop + 1, end);
            scan.Fed += std::size_t(stop - p);
            p = stop;
            if (p == end) break;
        }
        if (!take(scan, *p, scan.Fed)) {
            scan.State = valueExtent::state::invalid;
            return;
        }
        ++p;
        ++scan.Fed;
    }
}

void finishExtent(valueExtent& scan) {
    if (scan.State != valueExtent::state::incomplete) return;
    if (numberMayEnd(stepOf(scan)) && scan.Open.empty()) {
        valueEnded(scan, scan.Fed);
        return;
    }
    scan.State = valueExtent::state::invalid;
}

}  // namespace rooted
