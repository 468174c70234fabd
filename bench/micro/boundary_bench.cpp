// Benchmarks for the filesystem boundary: the path acceptance test, resolution by path depth,
// listing small and very large directories, and a full-budget read of a large file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "boundary/acceptance.h"
#include "boundary/operations.h"
#include "boundary/resolve.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace rooted {
namespace {

// One tree for every benchmark here, on tmpfs when there is one, removed at exit.
struct benchTree {
    fs::path Root;
    ownedHandle Handle;

    benchTree() {
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        Root = base / "rooted-micro-bench";
        fs::remove_all(Root, ec);
        fs::create_directories(Root);
        Handle = std::move(openAbsoluteDirectory(Root.string()).Value);
    }
    ~benchTree() {
        Handle.reset();
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
};

benchTree& tree() {
    static benchTree t;
    return t;
}

// "d/d/.../d", `depth` elements, made once per depth.
std::string nestedPath(int depth) {
    std::string path;
    fs::path dir = tree().Root;
    for (int i = 0; i < depth; ++i) {
        if (i) path += '/';
        path += 'd';
        dir /= "d";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    return path;
}

std::string populated(std::size_t entries) {
    std::string name = "list" + std::to_string(entries);
    fs::path dir = tree().Root / name;
    if (!fs::exists(dir)) {
        fs::create_directory(dir);
        for (std::size_t i = 0; i < entries; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "entry-%06zu.txt", i);
            std::ofstream(dir / file);  // empty, so a large directory costs no pages on tmpfs
        }
    }
    return name;
}

void BM_AcceptPath(benchmark::State& state, std::string path) {
    for (auto _ : state) benchmark::DoNotOptimize(acceptsPath(path));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(path.size()));
}
BENCHMARK_CAPTURE(BM_AcceptPath, short, std::string("docs/notes.txt"));
BENCHMARK_CAPTURE(BM_AcceptPath, dotted, std::string("src/../docs/./drafts/../notes.txt"));
BENCHMARK_CAPTURE(BM_AcceptPath, device_like, std::string("logs/nul.txt.bak/com1x/aux_2/readme"));
BENCHMARK_CAPTURE(BM_AcceptPath, long_4096, [] {
    std::string p;
    while (p.size() + 16 <= maxPathBytes) p += "directory-name/";
    p += "file";
    return p;
}());

// Resolving a path of `depth` directories beneath the root; the counter is the time per element.
void BM_ResolveDepth(benchmark::State& state) {
    const int depth = int(state.range(0));
    const std::string path = nestedPath(depth);
    const nativeHandle root = tree().Handle.get();
    for (auto _ : state) {
        auto accepted = acceptPath(path);
        auto opened = openBeneath(root, accepted.Value, openMode::read);
        if (!opened.ok()) state.SkipWithError(opened.Error.Message);
        benchmark::DoNotOptimize(opened.Value.get());
    }
    state.counters["per_element"] = benchmark::Counter(double(state.iterations()) * depth,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResolveDepth)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The whole list operation; a directory of 100000 entries must cost about what one of 1001 does,
// because the listing stops after 1001 entries.
void BM_List(benchmark::State& state) {
    request req;
    req.Path = populated(std::size_t(state.range(0)));
    const nativeHandle root = tree().Handle.get();
    for (auto _ : state) {
        response out;
        error e = listEntries(root, acceptPath(req.Path).Value, req, out);
        if (e) state.SkipWithError(e.Message);
        benchmark::DoNotOptimize(out.Entries.Names.data());
    }
}
BENCHMARK(BM_List)->Arg(100)->Arg(1001)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A read with the largest budget: 800004 bytes of a file of 1 GiB (sparse, so it costs no memory).
void BM_ReadFullBudget(benchmark::State& state) {
    static const bool made = [] {
        std::ofstream(tree().Root / "huge.bin");
        fs::resize_file(tree().Root / "huge.bin", std::uintmax_t(1) << 30);
        return true;
    }();
    benchmark::DoNotOptimize(made);
    request req;
    req.Path = "huge.bin";
    req.MaxCharacters = maxReadCharacters;
    const nativeHandle root = tree().Handle.get();
    for (auto _ : state) {
        response out;
        error e = readFile(root, acceptPath(req.Path).Value, req, out);
        if (e || out.Bytes.size() != std::size_t(maxReadCharacters) * 4 + 4) state.SkipWithError("short read");
        benchmark::DoNotOptimize(out.Bytes.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (maxReadCharacters * 4 + 4));
}
BENCHMARK(BM_ReadFullBudget)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rooted
