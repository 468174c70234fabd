// End-to-end throughput of the real program: request lines of one mix go in over a pipe, and the
// CPU the program spends per request is set against the floor, the bare system calls of a request.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/throughput/system.h"
#include "boundary/identity.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace rooted::bench {

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

struct options {
    std::string Program;
    fs::path Directory;
    double Scale = 1.0;
    int Repeats = 3;
    bool LargeLists = true;
    std::vector<std::string> Only;  // mixes to run; all when empty
    fs::path Emit;                  // when set, write each mix's input here instead of running it
    bool Latency = false;           // time round trips one at a time instead of throughput
    long long FloorOnly = -1;       // when not negative, run only the floor this many times per mix
};

struct mix {
    std::string Name;
    std::string Body;  // one request line, line feed included
    std::uint64_t Count = 0;
    floorTask Floor;
};

struct figures {
    std::string Name;
    std::uint64_t Count = 0;
    std::size_t LineBytes = 0;
    double RequestsPerSecond = 0;
    double ServiceMicros = 0;  // CPU per request
    double FloorMicros = 0;
    double PeakAboveIdle = 0;  // bytes
};

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Text as a file holds it: words and line breaks. `escaped` is its form inside a JSON string.
void ordinaryText(std::size_t size, std::string& raw, std::string& escaped) {
    static const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog,", "while",
                                  "seven", "editors", "reformat", "their", "configuration", "files."};
    raw.clear();
    escaped.clear();
    unsigned seed = 7;
    std::size_t column = 0;
    while (raw.size() < size) {
        seed = seed * 1103515245 + 12345;
        std::string_view w = words[(seed >> 16) % 16];
        w = w.substr(0, size - raw.size());
        raw += w;
        escaped += w;
        column += w.size();
        if (raw.size() == size) break;
        if (column > 72) {
            raw += '\n';
            escaped += "\\n";
            column = 0;
        } else {
            raw += ' ';
            escaped += ' ';
        }
    }
}

bool writeFile(const fs::path& path, std::string_view data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    return bool(file);
}

bool makeEntries(const fs::path& directory, std::size_t count) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) return false;
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "entry-%06zu.txt", i);
        fs::path p = directory / name;
        if (fs::exists(p, ec)) continue;
        if (i % 10 == 0) fs::create_directory(p, ec);
        else if (!writeFile(p, "")) return false;  // empty: 100000 files cost no pages on tmpfs
    }
    return true;
}

std::uint64_t scaled(const options& opt, std::uint64_t count) {
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(double(count) * opt.Scale));
}

std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        out.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string request(std::string_view operation, std::string_view path, std::string_view extra) {
    std::string line = "{\"id\":7,\"operation\":\"" + std::string(operation) + "\",\"root\":0,\"path\":\"" +
                       std::string(path) + "\"";
    line += extra;
    line += "}\n";
    return line;
}

// Builds the tree every mix works in, once; files that a run rewrites are made again each time.
bool buildFixture(const fs::path& root, const options& opt, std::string& writeSmall, std::string& writeLarge,
                  std::string& writeLargeEscaped) {
    std::error_code ec;
    fs::create_directories(root / "a" / "b" / "c", ec);
    if (ec) return false;
    std::string raw, escaped;
    ordinaryText(1024, raw, escaped);
    if (!writeFile(root / "a/b/c/small.txt", raw)) return false;
    ordinaryText(1 << 20, raw, escaped);
    if (!writeFile(root / "a/b/c/large.txt", raw)) return false;
    // A sparse file of 1 GiB: a read must cost the same as on a small file.
    {
        std::ofstream huge(root / "a/b/c/huge.bin", std::ios::binary | std::ios::trunc);
    }
    fs::resize_file(root / "a/b/c/huge.bin", std::uintmax_t(1) << 30, ec);
    if (ec) return false;
    if (!makeEntries(root / "list100", 100)) return false;
    if (opt.LargeLists && (!makeEntries(root / "list1001", 1001) || !makeEntries(root / "list100000", 100000)))
        return false;
    ordinaryText(1024, writeSmall, escaped);
    writeSmall = escaped;
    ordinaryText(2000000, writeLarge, writeLargeEscaped);
    return true;
}

std::vector<mix> makeMixes(const fs::path& root, const options& opt, const std::string& small,
                           const std::string& largeRaw, const std::string& largeEscaped) {
    std::string rootText = root.string();
    std::vector<mix> mixes;
    auto add = [&](std::string name, std::string body, std::uint64_t count, floorKind kind, std::string path,
                   std::size_t budget, std::string_view data) {
        floorTask task;
        task.Kind = kind;
        task.Root = rootText;
        task.Elements = split(path);
        task.ReadBudget = budget;
        task.Data = data;
        mixes.push_back(mix{std::move(name), std::move(body), scaled(opt, count), std::move(task)});
    };
    add("read 1 KiB", request("read", "a/b/c/small.txt", ",\"maxCharacters\":1024"), 20000, floorKind::readFile,
        "a/b/c/small.txt", 1024 * 4 + 4, {});
    add("list 100", request("list", "list100", ""), 20000, floorKind::listDirectory, "list100", 0, {});
    add("write 1 KiB", request("write", "a/b/c/out-small.txt", ",\"overwrite\":true,\"contents\":\"" + small + "\""),
        20000, floorKind::writeOverwrite, "a/b/c/out-small.txt", 0, small);
    add("write 2 MB", request("write", "a/b/c/out-large.txt", ",\"overwrite\":true,\"contents\":\"" + largeEscaped + "\""),
        200, floorKind::writeOverwrite, "a/b/c/out-large.txt", 0, largeRaw);
    add("read 200000", request("read", "a/b/c/large.txt", ",\"maxCharacters\":200000"), 500, floorKind::readFile,
        "a/b/c/large.txt", 800004, {});
    add("read 200000 of 1 GiB", request("read", "a/b/c/huge.bin", ",\"maxCharacters\":200000"), 500,
        floorKind::readFile, "a/b/c/huge.bin", 800004, {});
    add("inspect", request("inspect", "a/b/c", ""), 20000, floorKind::inspectDirectory, "a/b/c", 0, {});
    if (opt.LargeLists) {
        add("list 1001", request("list", "list1001", ""), 5000, floorKind::listDirectory, "list1001", 0, {});
        add("list 100000", request("list", "list100000", ""), 5000, floorKind::listDirectory, "list100000", 0, {});
    }
    if (!opt.Only.empty())
        std::erase_if(mixes, [&](const mix& m) { return std::find(opt.Only.begin(), opt.Only.end(), m.Name) == opt.Only.end(); });
    return mixes;
}

bool parse(int argc, char** argv, options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--program" && value(v)) opt.Program = v;
        else if (a == "--dir" && value(v)) opt.Directory = v;
        else if (a == "--scale" && value(v)) opt.Scale = std::atof(v.c_str());
        else if (a == "--repeats" && value(v)) opt.Repeats = std::max(1, std::atoi(v.c_str()));
        else if (a == "--mix" && value(v)) opt.Only.push_back(v);
        else if (a == "--emit" && value(v)) opt.Emit = v;
        else if (a == "--no-large-lists") opt.LargeLists = false;
        else if (a == "--latency") opt.Latency = true;
        else if (a == "--floor-only" && value(v)) opt.FloorOnly = std::atoll(v.c_str());
        else return false;
    }
    if (opt.Program.empty()) opt.Program = ROOTED_BINARY;
    return opt.Scale > 0;
}

const char* usage =
    "usage: rooted_throughput [--program PATH] [--dir DIR] [--scale F] [--repeats N] [--mix NAME]... "
    "[--no-large-lists] [--emit DIR] [--latency] [--floor-only N]\n"
    "  Runs each mix of requests through the program over a pipe and through the floor (the same\n"
    "  system calls in this process, no JSON, no pipe), and prints the figures and the goals.\n"
    "  --emit DIR writes each mix's input lines to DIR instead, to profile the program on them.\n"
    "  --latency times one request at a time over the pipe, the caller waiting for each response,\n"
    "  against the floor's calls behind a bare echo over the same kind of pipe (the small mixes\n"
    "  unless --mix is given).\n"
    "  --floor-only N makes only the floor's calls, N times for each mix, and prints nothing: run\n"
    "  under strace, once with N and once with 0, it gives the floor's system calls per request.\n";

const char* smallMixes[] = {"read 1 KiB", "list 100", "write 1 KiB", "inspect"};

double percentile(std::vector<double> sorted, double fraction) {
    if (sorted.empty()) return 0;
    std::sort(sorted.begin(), sorted.end());
    std::size_t at = static_cast<std::size_t>(std::ceil(fraction * double(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(at, 1)) - 1];
}

// The program and the floor each answer one request at a time; the round trips are wall-clock.
int runLatency(const options& opt, const std::vector<mix>& mixes, const std::string& init) {
    std::printf("%-22s %8s %16s %16s %16s %16s\n", "mix", "requests", "program median", "program p99",
                "floor median", "floor p99");
    for (const mix& m : mixes) {
        roundTrips program = timeProgramRoundTrips(opt.Program, init, m.Body, m.Count);
        if (!program.Ok) {
            std::fprintf(stderr, "%s: %s\n", m.Name.c_str(), program.Problem.c_str());
            return 1;
        }
        if (program.LastResponse.find("\"error\"") != std::string::npos) {
            std::fprintf(stderr, "%s: answered with an error: %s", m.Name.c_str(), program.LastResponse.c_str());
            return 1;
        }
        // The echo sends back the program's own last response, so the same bytes cross the pipe.
        roundTrips floor = timeFloorRoundTrips(m.Floor, m.Body, program.LastResponse, m.Count);
        if (!floor.Ok) {
            std::fprintf(stderr, "%s: %s\n", m.Name.c_str(), floor.Problem.c_str());
            return 1;
        }
        std::printf("%-22s %8llu %13.2f us %13.2f us %13.2f us %13.2f us\n", m.Name.c_str(),
                    static_cast<unsigned long long>(m.Count), percentile(program.Micros, 0.5),
                    percentile(program.Micros, 0.99), percentile(floor.Micros, 0.5), percentile(floor.Micros, 0.99));
        std::fflush(stdout);
    }
    return 0;
}

// Only the floor's calls, for a system-call count under strace; the fixture is built either way,
// so a run with 0 takes off everything but the requests.
int runFloorOnly(const options& opt, const std::vector<mix>& mixes) {
    for (const mix& m : mixes)
        if (runFloor(m.Floor, static_cast<std::uint64_t>(opt.FloorOnly)) < 0) {
            std::fprintf(stderr, "%s: the floor failed\n", m.Name.c_str());
            return 1;
        }
    return 0;
}

}  // namespace

int run(int argc, char** argv) {
    options opt;
    if (!parse(argc, argv, opt)) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (opt.Directory.empty()) {
        std::error_code ec;
        opt.Directory = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    }
    opt.Directory = fs::absolute(opt.Directory);
    fs::path root = opt.Directory / "rooted-throughput";
    std::string small, largeRaw, largeEscaped;
    if (!buildFixture(root, opt, small, largeRaw, largeEscaped)) {
        std::fprintf(stderr, "cannot build the fixture under %s\n", root.string().c_str());
        return 1;
    }
    auto handle = openAbsoluteDirectory(root.string());
    auto id = handle.ok() ? identity(handle.Value.get()) : result<identityText>(handle.Error);
    if (!id.ok()) {
        std::fprintf(stderr, "cannot read the identity of %s\n", root.string().c_str());
        return 1;
    }
    std::string init = "{\"id\":1,\"operation\":\"init\",\"roots\":[{\"path\":" + jsonString(root.string()) +
                       ",\"dev\":\"" + id.Value.Dev + "\",\"ino\":\"" + id.Value.Ino + "\"}]}\n";

    if (!opt.Emit.empty()) {
        std::error_code ec;
        fs::create_directories(opt.Emit, ec);
        for (const mix& m : makeMixes(root, opt, small, largeRaw, largeEscaped)) {
            std::string name = m.Name;
            std::replace(name.begin(), name.end(), ' ', '-');
            std::ofstream file(opt.Emit / (name + ".jsonl"), std::ios::binary | std::ios::trunc);
            file << init;
            for (std::uint64_t i = 0; i < m.Count; ++i) file << m.Body;
            std::printf("%s\n", (opt.Emit / (name + ".jsonl")).string().c_str());
        }
        return 0;
    }

    if (opt.FloorOnly >= 0) return runFloorOnly(opt, makeMixes(root, opt, small, largeRaw, largeEscaped));
    if (opt.Latency) {
        options chosen = opt;
        if (chosen.Only.empty()) chosen.Only.assign(std::begin(smallMixes), std::end(smallMixes));
        int status = runLatency(chosen, makeMixes(root, chosen, small, largeRaw, largeEscaped), init);
        std::error_code ec;
        fs::remove_all(root, ec);
        return status;
    }

    // The idle run starts the program and answers init only: its cost is taken off every mix.
    serviceRun idle;
    for (int r = 0; r < opt.Repeats; ++r) {
        serviceRun once = runProgram(opt.Program, init, {}, 0);
        if (!once.Ok || once.Responses != 1 || once.Errors != 0) {
            std::fprintf(stderr, "idle run failed: %s\n", once.Ok ? "init answered with an error" : once.Problem.c_str());
            return 1;
        }
        if (r == 0 || once.CpuSeconds < idle.CpuSeconds) idle.CpuSeconds = once.CpuSeconds;
        idle.PeakBytes = r == 0 ? once.PeakBytes : std::min(idle.PeakBytes, once.PeakBytes);
    }
    std::printf("program %s\nfixture %s\nidle: %.0f us CPU to start and answer init, peak %.1f MiB\n\n",
                opt.Program.c_str(), root.string().c_str(), idle.CpuSeconds * 1e6, double(idle.PeakBytes) / mebibyte);
    std::printf("%-22s %8s %10s %14s %12s %7s %14s\n", "mix", "requests", "req/s", "service us/req",
                "floor us/req", "ratio", "peak over idle");

    std::vector<figures> all;
    for (const mix& m : makeMixes(root, opt, small, largeRaw, largeEscaped)) {
        figures f{m.Name, m.Count, m.Body.size() - 1};
        double bestCpu = -1, bestWall = 0;
        std::uint64_t peak = 0;
        for (int r = 0; r < opt.Repeats; ++r) {
            serviceRun once = runProgram(opt.Program, init, m.Body, m.Count);
            if (!once.Ok || once.Responses != m.Count + 1 || once.Errors != 0) {
                std::fprintf(stderr, "%s: %llu responses, %llu with an error; %s\n", m.Name.c_str(),
                             static_cast<unsigned long long>(once.Responses),
                             static_cast<unsigned long long>(once.Errors), once.Problem.c_str());
                return 1;
            }
            if (bestCpu < 0 || once.CpuSeconds < bestCpu) {
                bestCpu = once.CpuSeconds;
                bestWall = once.WallSeconds;
            }
            peak = std::max(peak, once.PeakBytes);
        }
        double bestFloor = -1;
        for (int r = 0; r < opt.Repeats; ++r) {
            double before = processCpuSeconds();
            long long moved = runFloor(m.Floor, m.Count);
            double spent = processCpuSeconds() - before;
            if (moved < 0) {
                std::fprintf(stderr, "%s: the floor failed\n", m.Name.c_str());
                return 1;
            }
            if (bestFloor < 0 || spent < bestFloor) bestFloor = spent;
        }
        f.RequestsPerSecond = double(m.Count) / bestWall;
        f.ServiceMicros = std::max(0.0, bestCpu - idle.CpuSeconds) / double(m.Count) * 1e6;
        f.FloorMicros = bestFloor / double(m.Count) * 1e6;
        f.PeakAboveIdle = double(peak > idle.PeakBytes ? peak - idle.PeakBytes : 0);
        std::printf("%-22s %8llu %10.0f %14.2f %12.2f %7.2f %10.2f MiB\n", f.Name.c_str(),
                    static_cast<unsigned long long>(f.Count), f.RequestsPerSecond, f.ServiceMicros, f.FloorMicros,
                    f.FloorMicros > 0 ? f.ServiceMicros / f.FloorMicros : 0.0, f.PeakAboveIdle / mebibyte);
        std::fflush(stdout);
        all.push_back(f);
    }

    auto find = [&](std::string_view name) -> const figures* {
        for (const figures& f : all)
            if (f.Name == name) return &f;
        return nullptr;
    };
    std::error_code ec;
    fs::remove_all(root, ec);
    std::printf("\n");
    if (const figures* w = find("write 2 MB"))
        std::printf("write 2 MB: %.2f GB/s of line bytes (%zu-byte line) per service CPU second\n",
                    double(w->LineBytes) / (w->ServiceMicros * 1e-6) / 1e9, w->LineBytes);
    const figures* l1 = find("list 1001");
    const figures* l2 = find("list 100000");
    if (l1 && l2) std::printf("list 100000 / list 1001: %.2f in service CPU\n", l2->ServiceMicros / l1->ServiceMicros);
    if (!goalsApply()) {
        std::printf("(no goals on this system)\n");
        return 0;
    }
    bool met = true;
    auto goal = [&](const char* text, bool ok, double value) {
        std::printf("goal %-52s %-6s (%.2f)\n", text, ok ? "met" : "MISSED", value);
        met = met && ok;
    };
    for (const char* name : smallMixes)
        if (const figures* f = find(name)) {
            double ratio = f->ServiceMicros / f->FloorMicros;
            goal((std::string(name) + ": service / floor CPU at most 1.5").c_str(), ratio <= 1.5, ratio);
        }
    if (const figures* w = find("write 2 MB")) {
        double rate = double(w->LineBytes) / (w->ServiceMicros * 1e-6) / 1e9;
        goal("write 2 MB: at least 1 GB/s of line bytes", rate >= 1.0, rate);
    }
    double worst = 0;
    for (const figures& f : all) worst = std::max(worst, f.PeakAboveIdle);
    goal("peak memory under 16 MiB above idle in every mix (MiB)", worst < 16 * mebibyte, worst / mebibyte);
    if (l1 && l2) {
        double ratio = l2->ServiceMicros / l1->ServiceMicros;
        goal("list 100000 costs at most about twice list 1001", ratio <= 2.0, ratio);
    }
    // Figures are reported, never turned into a failure: a slow machine is no fault of the code.
    std::printf("%s\n", met ? "every goal met" : "some goals missed");
    return 0;
}

}  // namespace rooted::bench

int main(int argc, char** argv) { return rooted::bench::run(argc, argv); }
