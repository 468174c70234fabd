// Fuzz target: decoding one request line, and encoding a response built from what was decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "text/utf8.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

// Every string the decoder hands on must already be valid UTF-8: invalid input becomes U+FFFD.
void requireUtf8(const std::string& text) { require(rooted::sanitizeUtf8(text) == text); }

void checkStrings(const rooted::request& req) {
    requireUtf8(req.Operation);
    requireUtf8(req.Path);
    requireUtf8(req.Contents);
    requireUtf8(req.Program);
    requireUtf8(req.ProjectPath);
    requireUtf8(req.ProjectIdentity);
    for (const auto& arg : req.Args) requireUtf8(arg);
    for (const auto& spec : req.Roots) {
        requireUtf8(spec.Path);
        requireUtf8(spec.Dev);
        requireUtf8(spec.Ino);
    }
}

// A response filled with the decoded text must encode as one line of JSON that decodes again.
void checkEncoding(const rooted::request& req, std::string_view raw) {
    rooted::response out;
    out.ID = req.ID;
    out.Error = req.Operation;
    out.Bytes.assign(raw.data(), raw.size());
    out.Identity = req.Path;
    out.HasUnread = req.Overwrite;
    out.BytesWritten = req.MaxCharacters;
    for (const auto& arg : req.Args) rooted::addEntry(out.Entries, arg, rooted::entryKind::other);
    // A name straight from a directory listing may hold any byte.
    rooted::addEntry(out.Entries, raw.substr(0, 64), rooted::entryKind::file);
    std::string line;
    rooted::encodeResponse(out, line);
    require(!line.empty() && line.back() == '\n');
    for (std::size_t i = 0; i + 1 < line.size(); ++i) require(static_cast<unsigned char>(line[i]) >= 0x20);
    rooted::request again;
    require(!rooted::decodeRequest(std::string_view(line).substr(0, line.size() - 1),
                                   rooted::documentExtent::wholeInput, again));
    require(again.ID == req.ID);
}

// Launch mode decodes what has arrived and acts once the first value is complete. That must agree
// with decoding the whole input, however the input arrives: a complete prefix is the first value
// itself, and a cut that falls inside it is only ever "more to come", never a verdict.
void checkPrefixes(std::string_view line, bool firstOk, const rooted::request& first) {
    using rooted::prefixState;
    rooted::request got;
    const rooted::prefixDecode whole = rooted::decodeRequestPrefix(line, got);
    require((whole.State == prefixState::complete) == firstOk);
    if (firstOk) require(whole.End <= line.size() && got.ID == first.ID && got.Path == first.Path);
    const std::size_t end = firstOk ? whole.End : line.size();
    for (std::size_t cut : {end / 3, end / 2, end - (end > 0)}) {
        if (cut >= end) continue;
        rooted::request part;
        const rooted::prefixDecode early = rooted::decodeRequestPrefix(line.substr(0, cut), part);
        // Cut inside a valid value: more could come. Cut inside an invalid one: never complete.
        if (firstOk) require(early.State == prefixState::needMore);
        else require(early.State != prefixState::complete);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    rooted::request whole;
    bool wholeOk = !rooted::decodeRequest(line, rooted::documentExtent::wholeInput, whole);
    if (wholeOk) {
        checkStrings(whole);
        checkEncoding(whole, line);
    }
    // Launch mode reads the first value and ignores the rest, so it accepts whatever service mode does.
    rooted::request first;
    bool firstOk = !rooted::decodeRequest(line, rooted::documentExtent::firstValue, first);
    if (wholeOk) require(firstOk && first.ID == whole.ID && first.Path == whole.Path);
    if (firstOk) checkStrings(first);
    checkPrefixes(line, firstOk, first);
    return 0;
}
