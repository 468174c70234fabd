// Benchmarks for the JSON reader and writer on the largest lines the protocol carries.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/json.h"
#include "protocol/limits.h"
#include "text/base64.h"

namespace rooted {
namespace {

constexpr std::size_t lineLimit = rooted::maxRequestBytes - 1;  // bytes before the line feed
constexpr std::size_t contentsSize = rooted::maxWriteBytes;

// Prose with line breaks, as a text file's contents arrive in a write request.
std::string ordinaryText(std::size_t size) {
    // Expects a size above zero, because the last byte is read after the final resize. The seed is
    // fixed and unsigned arithmetic wraps, so each run builds the same text; the modulus 16
    // matches the number of words in the table.
    static const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog,", "while",
                                  "seven", "editors", "reformat", "their", "configuration", "files."};
    std::string text;
    std::size_t lineLength = 0;
    unsigned seed = 1;
    while (text.size() < size) {
        seed = seed * 1103515245 + 12345;
        const char* w = words[(seed >> 16) % 16];
        text += w;
        lineLength += std::char_traits<char>::length(w) + 1;
        if (lineLength > 72) {
            // Two characters, a backslash and an n, so the text already has the form it takes
            // inside a JSON string.
            text += "\\n";
            lineLength = 0;
        } else {
            text += ' ';
        }
    }
    text.resize(size);
    // The cut can fall between the backslash and the n of a line break. A backslash left at the
    // end would escape the closing quote that writeLine puts after it.
    if (text.back() == '\\') text.back() = '.';
    return text;
}

// A write request of `contents` (already escaped), padded with an ignored member to the line limit.
std::string writeLine(const std::string& contents) {
    std::string line = R"({"id":12,"operation":"write","root":0,"path":"notes/today.txt","contents":")";
    line += contents;
    line += R"(","overwrite":true,"padding":")";
    const std::string tail = "\"}";
    // The subtraction is unsigned: contents must leave room for the fixed members and at least one
    // byte of padding, or the size wraps to a huge number.
    const std::string pad = ordinaryText(lineLimit - line.size() - tail.size());
    line += pad;
    line += tail;
    return line;
}

void decodeLine(benchmark::State& state, const std::string& line) {
    for (auto _ : state) {
        // A new request each time keeps the members decoded by one iteration out of the next; its
        // construction and destruction are part of the measured time.
        request r;
        const error err = decodeRequest(line, documentExtent::wholeInput, r);
        if (err) state.SkipWithError(err.Message);
        benchmark::DoNotOptimize(r.Contents.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(line.size()));
}

void BM_DecodeOrdinaryText(benchmark::State& state) {
    static const std::string line = writeLine(ordinaryText(contentsSize));
    decodeLine(state, line);
}
BENCHMARK(BM_DecodeOrdinaryText)->Unit(benchmark::kMillisecond);

void BM_DecodeEscapeHeavy(benchmark::State& state) {
    static const std::string line = [] {
        // A raw literal, so the backslashes stay in the line for the decoder. One unit is 34 bytes
        // with six escapes; whole units are appended, so no escape is cut at the end.
        const std::string unit = R"(say \"hi\" \\ C:\\dir\n caf\u00e9 )";
        std::string contents;
        while (contents.size() + unit.size() <= contentsSize) contents += unit;
        return writeLine(contents);
    }();
    decodeLine(state, line);
}
BENCHMARK(BM_DecodeEscapeHeavy)->Unit(benchmark::kMillisecond);

void BM_EncodeBase64Response(benchmark::State& state) {
    response r;
    r.ID = 3;
    r.Bytes.resize(800000);
    // 131 is odd, so the pattern passes through all 256 byte values before it repeats: 7, 138, 13
    // and so on.
    for (std::size_t i = 0; i < r.Bytes.size(); ++i) r.Bytes[i] = char((i * 131 + 7) & 0xFF);
    r.HasUnread = true;
    std::string out;
    for (auto _ : state) {
        out.clear();
        encodeResponse(r, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(r.Bytes.size()));
}
BENCHMARK(BM_EncodeBase64Response)->Unit(benchmark::kMicrosecond);

void BM_EncodeListResponse(benchmark::State& state) {
    response r;
    r.ID = 4;
    for (int i = 0; i < 1000; ++i) {
        addEntry(r.Entries, "entry number " + std::to_string(i) + (i % 10 == 0 ? " & more.txt" : ".txt"),
                 i % 3 == 0 ? entryKind::directory : entryKind::file);
    }
    std::string out;
    std::size_t lineSize = 0;
    for (auto _ : state) {
        out.clear();
        encodeResponse(r, out);
        lineSize = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(lineSize));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_EncodeListResponse)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rooted
