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
    for (const auto& arg : req.Args) rooted::addEntry(out.Entries, arg, "other");
    // A name straight from a directory listing may hold any byte.
    rooted::addEntry(out.Entries, raw.substr(0, 64), "file");
    std::string line;
    rooted::encodeResponse(out, line);
    require(!line.empty() && line.back() == '\n');
    for (std::size_t i = 0; i + 1 < line.size(); ++i) require(static_cast<unsigned char>(line[i]) >= 0x20);
    rooted::request again;
    require(!rooted::decodeRequest(std::string_view(line).substr(0, line.size() - 1),
                                   rooted::documentExtent::wholeInput, again));
    require(again.ID == req.ID);
}

// Launch mode decodes what has arrived once the extent says the first value is complete, and
// refuses once it says no continuation could be valid; either way it must agree with the decoder
// run on the whole input, however the input arrives.
void checkExtent(std::string_view line, bool firstOk, const rooted::request& first) {
    using state = rooted::valueExtent::state;
    rooted::valueExtent whole, pieces;
    rooted::feedExtent(whole, line);
    rooted::finishExtent(whole);
    const std::size_t split = line.size() / 3;
    rooted::feedExtent(pieces, line.substr(0, split));
    rooted::feedExtent(pieces, line.substr(split));
    rooted::finishExtent(pieces);
    require(whole.State == pieces.State);
    if (whole.State == state::invalid) require(!firstOk);
    if (firstOk) require(whole.State == state::complete);
    if (whole.State != state::complete) return;
    require(whole.End == pieces.End && whole.End <= line.size());
    rooted::request prefix;
    require(!rooted::decodeRequest(line.substr(0, whole.End), rooted::documentExtent::firstValue, prefix) == firstOk);
    if (firstOk) require(prefix.ID == first.ID && prefix.Path == first.Path);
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
    checkExtent(line, firstOk, first);
    return 0;
}
