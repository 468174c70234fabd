// The floor beside the resolution benchmark: the bare openat chain (one element at a time, no
// link followed, each parent closed once its child is open) over the same directories.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace rooted {
namespace {

void BM_OpenatChainFloor(benchmark::State& state) {
    const int depth = int(state.range(0));
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
    std::filesystem::path top = base / "rooted-micro-floor";
    std::filesystem::path dir = top;
    for (int i = 0; i < depth; ++i) dir /= "d";
    std::filesystem::create_directories(dir, ec);
    int root = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        int at = root;
        for (int i = 0; i < depth; ++i) {
            const bool last = i + 1 == depth;
            int next = ::openat(at, "d", (last ? O_RDONLY | O_NONBLOCK : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
            if (at != root) ::close(at);
            at = next;
        }
        ::close(at);
    }
    ::close(root);
    std::filesystem::remove_all(top, ec);
    state.counters["per_element"] = benchmark::Counter(double(state.iterations()) * depth,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenatChainFloor)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rooted
