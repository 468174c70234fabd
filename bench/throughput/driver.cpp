// End-to-end throughput of the real program: request lines of one mix go in over a pipe, and the
// CPU the program spends per request is set against the floor, the bare system calls of a request.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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
    int Rounds = 32;
    std::string Compare;            // a second program measured in the same rounds (the wall's cost)
    bool LargeLists = true;
    std::vector<std::string> Only;  // mixes to run; all when empty
    fs::path Emit;                  // when set, write each mix's input here instead of running it
    bool Latency = false;           // time round trips one at a time instead of throughput
    long long FloorOnly = -1;       // when not negative, run only the floor this many times per mix
};

// One kind of request together with the same work for the floor. Name is also a key: --mix,
// smallMixes and the lookups at the end of runRounds compare it letter for letter, so a renamed
// mix drops out of them without a message.
struct mix {
    std::string Name;
    std::string Body;  // one request line, line feed included
    std::uint64_t Count = 0;
    floorTask Floor;
};

// What the closing goals need of a mix, taken from the runs written ahead. FloorMicros holds the
// in-process floor, not the protocol floor, whose figure is worked out again for each printed row.
struct figures {
    std::string Name;
    std::uint64_t Count = 0;
    std::size_t LineBytes = 0;
    double RequestsPerSecond = 0;
    double ServiceMicros = 0;  // CPU per request
    double FloorMicros = 0;
    double PeakAboveIdle = 0;  // bytes
};

// Escapes the quote and the backslash and nothing else, so a"b becomes "a\"b" with its quotes.
// Control characters pass through as they are; the text must hold none for the result to be valid
// JSON.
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
    // Both strings grow in step from the same words, none of which needs escaping, so they differ
    // just at line breaks: one byte in raw, two in escaped. The seed is fixed, which gives the
    // same text on each run.
    static const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog,", "while",
                                  "seven", "editors", "reformat", "their", "configuration", "files."};
    raw.clear();
    escaped.clear();
    unsigned seed = 7;
    std::size_t column = 0;
    while (raw.size() < size) {
        seed = seed * 1103515245 + 12345;
        std::string_view w = words[(seed >> 16) % 16];
        // Cuts the last word to the bytes still wanted, so raw ends at exactly size. With 3 bytes
        // left, "quick" goes in as "qui".
        w = w.substr(0, size - raw.size());
        raw += w;
        escaped += w;
        column += w.size();
        // Leaves before a separator is added, which would push raw one byte past size.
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
    // A stream that failed to open stays failed through the write, so the test at the end reports
    // a missing directory or a refused open too.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    return bool(file);
}

// Entries that already exist are skipped, so a tree left by an earlier run is completed rather
// than rebuilt. Every tenth index becomes a directory in spite of its .txt name: a count of 100
// gives 10 directories and 90 files.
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
    // The comparison includes path.size() so that the element after the last slash is kept.
    // "a/b/c" gives three elements, "a/" gives "a" and an empty one, and an empty path gives a
    // single empty element.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        out.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Puts its arguments into the line as they are. The path must need no JSON escaping, and extra is
// either empty or starts with a comma and holds complete members, such as ,"maxCharacters":1024.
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
    // The tree has to be complete before run reads the root's identity and before any mix starts.
    // The two texts for the write mixes are returned through the parameters rather than stored in
    // the tree, since they travel inside the requests.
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
        // The inner block closes the stream before the file is resized. Truncating to zero first
        // means the whole 1 GiB comes from the resize, so no data from an earlier run remains in
        // it.
        std::ofstream huge(root / "a/b/c/huge.bin", std::ios::binary | std::ios::trunc);
    }
    fs::resize_file(root / "a/b/c/huge.bin", std::uintmax_t(1) << 30, ec);
    if (ec) return false;
    if (!makeEntries(root / "list100", 100)) return false;
    // The large directories are made only when their mixes will be, since makeMixes tests the same
    // option. The two tests must agree, or the list mixes would name directories that are not
    // there.
    if (opt.LargeLists && (!makeEntries(root / "list1001", 1001) || !makeEntries(root / "list100000", 100000)))
        return false;
    ordinaryText(1024, writeSmall, escaped);
    writeSmall = escaped;
    ordinaryText(2000000, writeLarge, writeLargeEscaped);
    return true;
}

// Each call of add describes the same work twice, as a request line for the program and as a
// floorTask for the floor. Path, budget and data must be changed in both together, or the ratios
// compare different work.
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
    // The floor's read budget is four bytes for each character asked for, and four more: 1024
    // characters give 4100 bytes, and the 200000 of the later read mixes give 800004.
    add("read 1 KiB", request("read", "a/b/c/small.txt", ",\"maxCharacters\":1024"), 2000, floorKind::readFile,
        "a/b/c/small.txt", 1024 * 4 + 4, {});
    add("list 100", request("list", "list100", ""), 2000, floorKind::listDirectory, "list100", 0, {});
    add("write 1 KiB", request("write", "a/b/c/out-small.txt", ",\"overwrite\":true,\"contents\":\"" + small + "\""),
        2000, floorKind::writeOverwrite, "a/b/c/out-small.txt", 0, small);
    // The request carries the escaped text, while the floor writes the raw 2000000 bytes that the
    // text stands for once it is decoded.
    add("write 2 MB", request("write", "a/b/c/out-large.txt", ",\"overwrite\":true,\"contents\":\"" + largeEscaped + "\""),
        20, floorKind::writeOverwrite, "a/b/c/out-large.txt", 0, largeRaw);
    add("read 200000", request("read", "a/b/c/large.txt", ",\"maxCharacters\":200000"), 50, floorKind::readFile,
        "a/b/c/large.txt", 800004, {});
    add("read 200000 of 1 GiB", request("read", "a/b/c/huge.bin", ",\"maxCharacters\":200000"), 50,
        floorKind::readFile, "a/b/c/huge.bin", 800004, {});
    add("inspect", request("inspect", "a/b/c", ""), 2000, floorKind::inspectDirectory, "a/b/c", 0, {});
    if (opt.LargeLists) {
        add("list 1001", request("list", "list1001", ""), 500, floorKind::listDirectory, "list1001", 0, {});
        add("list 100000", request("list", "list100000", ""), 500, floorKind::listDirectory, "list100000", 0, {});
    }
    // Names from --mix have to match exactly, spaces and case included. The filter runs after all
    // mixes are built, so the order of the mixes stays the one above, whatever the order of the
    // options.
    if (!opt.Only.empty())
        std::erase_if(mixes, [&](const mix& m) { return std::find(opt.Only.begin(), opt.Only.end(), m.Name) == opt.Only.end(); });
    return mixes;
}

bool parse(int argc, char** argv, options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Takes the following argument and moves i past it. When there is none it returns false,
        // the condition of that option fails, and the chain falls through to the last branch,
        // which rejects the command line.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--program" && value(v)) opt.Program = v;
        else if (a == "--dir" && value(v)) opt.Directory = v;
        else if (a == "--scale" && value(v)) opt.Scale = std::atof(v.c_str());
        else if (a == "--rounds" && value(v)) opt.Rounds = std::max(1, std::atoi(v.c_str()));
        else if (a == "--compare" && value(v)) opt.Compare = v;
        else if (a == "--mix" && value(v)) opt.Only.push_back(v);
        else if (a == "--emit" && value(v)) opt.Emit = v;
        else if (a == "--no-large-lists") opt.LargeLists = false;
        else if (a == "--latency") opt.Latency = true;
        else if (a == "--floor-only" && value(v)) opt.FloorOnly = std::atoll(v.c_str());
        else return false;
    }
    // ROOTED_BINARY is a macro the build has to define as a string; it serves when no --program is
    // given.
    if (opt.Program.empty()) opt.Program = ROOTED_BINARY;
    return opt.Scale > 0;
}

const char* usage =
    "usage: rooted_throughput [--program PATH] [--compare PATH] [--dir DIR] [--scale F] [--rounds N]\n"
    "       [--mix NAME]... [--no-large-lists] [--emit DIR] [--latency] [--floor-only N]\n"
    "  Runs each mix of requests, in shuffled rounds, through the program over pipes, through the\n"
    "  protocol floor (a process behind the same pipes that splits the request lines, makes the\n"
    "  same system calls and writes the program's own response bytes), through the same floor\n"
    "  behind the program's own second wall (the walled floor: the least any program behind that\n"
    "  wall pays) and through the in-process floor (the same calls, no pipe, no protocol); requests\n"
    "  written ahead and one in flight. It prints the medians of the within-round ratios and their\n"
    "  quartiles, and the goals.\n"
    "  --compare PATH measures a second program in the same rounds (the program without its wall).\n"
    "  --emit DIR writes each mix's input lines to DIR instead, to profile the program on them.\n"
    "  --latency times one request at a time over the pipe, the caller waiting for each response,\n"
    "  against the floor's calls behind a bare echo over the same kind of pipe (the small mixes\n"
    "  unless --mix is given).\n"
    "  --floor-only N makes only the floor's calls, N times for each mix, and prints nothing: run\n"
    "  under strace, once with N and once with 0, it gives the floor's system calls per request.\n";

// Serves two purposes: the default mixes for --latency, and the mixes held to the stricter limit
// of 1.10 against the protocol floor.
const char* smallMixes[] = {"read 1 KiB", "list 100", "write 1 KiB", "inspect"};

// Nearest rank, so the result is a time that was really measured. With 10 samples, 0.99 gives
// ceil(9.9) = 10, the largest, and 0.5 gives rank 5. The argument is a copy, so sorting leaves the
// caller's samples in order. An empty list gives 0.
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
        // The program has to run before the floor, because its last response becomes the bytes the
        // echo sends back. Both make m.Count round trips, so the percentiles rest on equally many
        // samples.
        roundTrips program = timeProgramRoundTrips(opt.Program, init, m.Body, m.Count);
        if (!program.Ok) {
            std::fprintf(stderr, "%s: %s\n", m.Name.c_str(), program.Problem.c_str());
            return 1;
        }
        // A plain search of the response text. An error answer would be timed like any other, so
        // it stops the run instead of entering the table.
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
    // Expects FloorOnly not to be negative, which run tests before calling; the cast to unsigned
    // would otherwise turn it into a huge count. A negative result of runFloor means failure.
    for (const mix& m : mixes)
        if (runFloor(m.Floor, static_cast<std::uint64_t>(opt.FloorOnly)) < 0) {
            std::fprintf(stderr, "%s: the floor failed\n", m.Name.c_str());
            return 1;
        }
    return 0;
}


// The runs of one round, each a whole process (or, for the in-process floor, a loop here).
// The walled floor is the protocol floor behind the program's own second wall.
enum class runKind {
    // The values index mixRounds::Cpu, so they must stay consecutive from 0 with count last. A new
    // kind also needs a place in slotOf and in the conditions of runRounds that choose the jobs,
    // the pacing and what is run.
    program, programInFlight, floor, floorInFlight, walledFloor, walledFloorInFlight, inProcess, compare, compareInFlight,
    count
};
constexpr std::size_t runKinds = std::size_t(runKind::count);

// What a run of each kind runs, and so which run of `init` alone is taken off it (the in-process
// floor, a loop in this process, has none).
enum idleSlot : std::size_t { programSlot, floorSlot, compareSlot, walledFloorSlot, idleSlots };

// The default covers both program kinds. It would also catch inProcess, but that value goes
// unused: the round loop handles inProcess before it asks for a slot, and perRequest takes nothing
// off it.
idleSlot slotOf(runKind kind) {
    switch (kind) {
    case runKind::floor:
    case runKind::floorInFlight: return floorSlot;
    case runKind::compare:
    case runKind::compareInFlight: return compareSlot;
    case runKind::walledFloor:
    case runKind::walledFloorInFlight: return walledFloorSlot;
    default: return programSlot;
    }
}

// Each list in Cpu gains one value a round, so the same index in two lists means the same round;
// the ratios depend on that. Peak and Wall are taken from the program's runs written ahead, not
// from those with one in flight.
struct mixRounds {
    std::string HeaderReply, Reply;  // the program's response to init and to one request of the mix
    std::vector<double> Cpu[runKinds];  // seconds, one a round
    std::uint64_t Peak = 0;
    double Wall = 0;  // the fastest run written ahead
};

// Interpolates between neighbours, unlike percentile. For {1, 2, 3, 4} and q = 0.25 the position
// is 0.75, so the result is 1 + (2 - 1) * 0.75 = 1.75. At q = 1 high is held to the last element.
// An empty list gives 0.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    double at = q * double(v.size() - 1);
    std::size_t low = static_cast<std::size_t>(at);
    std::size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - double(low));
}

double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// "1.12 (1.08-1.15)": the median of the within-round ratios and their quartiles.
std::string spread(const std::vector<double>& ratios) {
    // With no ratios at all, median and quartiles are 0, and the text reads "0.00 (0.00-0.00)".
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", median(ratios), quantile(ratios, 0.25), quantile(ratios, 0.75));
    return text;
}

// Runs every mix in every way once a round, the order of the runs shuffled within each round, so
// the machine's load falls on all of them alike; a ratio is only ever taken within one round.
int runRounds(const options& opt, const std::vector<mix>& mixes, const std::string& init, const fs::path& root) {
    // When false, the protocol floor, the walled floor and all runs with one request in flight are
    // left out. What remains is the program, the in-process floor and, if asked for, the compared
    // program.
    const bool paced = protocolFloorApplies();
    const bool comparing = !opt.Compare.empty();
    std::vector<mixRounds> out(mixes.size());
    if (paced)
        for (std::size_t i = 0; i < mixes.size(); ++i) {
            // The floor answers with the program's own bytes: one request's response, captured.
            std::string kept;
            serviceRun once = runProgram(opt.Program, init, mixes[i].Body, 1, pacing::ahead, &kept);
            // The first line answers init and the rest answers the request. Both must be there: a
            // capture that ends at its first line feed holds no response to the request and is
            // refused.
            std::size_t lf = kept.find('\n');
            if (!once.Ok || once.Errors != 0 || lf == std::string::npos || kept.size() <= lf + 1) {
                std::fprintf(stderr, "%s: cannot capture the program's responses: %s\n", mixes[i].Name.c_str(),
                             once.Ok ? "an error answered" : once.Problem.c_str());
                return 1;
            }
            out[i].HeaderReply = kept.substr(0, lf + 1);
            out[i].Reply = kept.substr(lf + 1);
        }

    // A run of init alone for each program and for the floor, every round: its median is taken
    // off every run of the same kind.
    std::vector<double> idle[idleSlots];
    std::vector<std::uint64_t> idlePeak;
    struct job {
        std::size_t Mix;
        runKind Kind;
        bool Idle;
    };
    std::vector<job> jobs;
    for (std::size_t i = 0; i < mixes.size(); ++i)
        for (std::size_t k = 0; k < runKinds; ++k) {
            auto kind = runKind(k);
            // Names the kinds that run without the protocol floor's support. With nine mixes,
            // pacing and no second program, seven kinds a mix and three idle runs make 66 jobs a
            // round.
            bool needsPacing = kind != runKind::program && kind != runKind::inProcess && kind != runKind::compare;
            bool needsCompare = kind == runKind::compare || kind == runKind::compareInFlight;
            if ((needsPacing && !paced) || (needsCompare && !comparing)) continue;
            jobs.push_back({i, kind, false});
        }
    // Idle runs send no request of a mix, since their count is set to 0 below; mix 0 is there to
    // fill in the arguments. They are shuffled among the other jobs, so they meet the same load.
    jobs.push_back({0, runKind::program, true});
    if (paced) jobs.push_back({0, runKind::floor, true});
    if (comparing) jobs.push_back({0, runKind::compare, true});
    if (paced) jobs.push_back({0, runKind::walledFloor, true});

    std::mt19937 shuffle(std::random_device{}());
    for (int round = 0; round < opt.Rounds; ++round) {
        std::shuffle(jobs.begin(), jobs.end(), shuffle);
        for (const job& j : jobs) {
            const mix& m = mixes[j.Mix];
            mixRounds& r = out[j.Mix];
            std::uint64_t count = j.Idle ? 0 : m.Count;
            // This floor runs inside the driver, so its cost is the growth of the driver's own CPU
            // time around the call. Nothing else may be put between the two readings, or it is
            // charged to the floor.
            if (j.Kind == runKind::inProcess) {
                double before = processCpuSeconds();
                long long moved = runFloor(m.Floor, count);
                double spent = processCpuSeconds() - before;
                if (moved < 0) {
                    std::fprintf(stderr, "%s: the in-process floor failed\n", m.Name.c_str());
                    return 1;
                }
                r.Cpu[std::size_t(j.Kind)].push_back(spent);
                continue;
            }
            bool inFlight = j.Kind == runKind::programInFlight || j.Kind == runKind::floorInFlight ||
                            j.Kind == runKind::walledFloorInFlight || j.Kind == runKind::compareInFlight;
            pacing pace = inFlight ? pacing::oneInFlight : pacing::ahead;
            serviceRun once;
            const idleSlot which = slotOf(j.Kind);
            if (which == floorSlot || which == walledFloorSlot)
                once = runProtocolFloor(m.Floor, init, m.Body, count, r.HeaderReply, r.Reply, pace,
                                        which == walledFloorSlot);
            else
                once = runProgram(which == compareSlot ? opt.Compare : opt.Program, init, m.Body, count, pace);
            // The response to init comes on top of the requests: 2000 requests must bring 2001
            // responses and an idle run exactly one. A run that falls short would look cheap, so
            // it ends the measurement.
            if (!once.Ok || once.Responses != count + 1 || once.Errors != 0) {
                std::fprintf(stderr, "%s: %llu responses, %llu with an error; %s\n", m.Name.c_str(),
                             static_cast<unsigned long long>(once.Responses),
                             static_cast<unsigned long long>(once.Errors), once.Problem.c_str());
                return 1;
            }
            if (j.Idle) {
                idle[which].push_back(once.CpuSeconds);
                // Peak memory is compared for the measured program alone, so the idle peaks of the
                // floors and of the compared program are not kept.
                if (which == programSlot) idlePeak.push_back(once.PeakBytes);
                continue;
            }
            r.Cpu[std::size_t(j.Kind)].push_back(once.CpuSeconds);
            // Keeps the largest peak and the shortest wall time over the rounds. A Wall of 0 means
            // that no run has been recorded yet.
            if (j.Kind == runKind::program) {
                r.Peak = std::max(r.Peak, once.PeakBytes);
                if (r.Wall == 0 || once.WallSeconds < r.Wall) r.Wall = once.WallSeconds;
            }
        }
    }

    double idleCpu[idleSlots];
    // Slots whose idle run was not scheduled have an empty list and get 0; no job of their kind
    // exists either.
    for (std::size_t i = 0; i < idleSlots; ++i) idleCpu[i] = median(idle[i]);
    // The smallest idle peak is set against the largest peak under load, so the difference
    // reported for a mix is the widest that the rounds showed.
    const std::uint64_t peakIdle = idlePeak.empty() ? 0 : *std::min_element(idlePeak.begin(), idlePeak.end());
    std::printf("program %s\nfixture %s\n%d rounds, the runs of each round in shuffled order\n", opt.Program.c_str(),
                root.string().c_str(), opt.Rounds);
    std::printf("init alone (start-up, one root): program %.0f us CPU, peak %.1f MiB", idleCpu[programSlot] * 1e6,
                double(peakIdle) / mebibyte);
    std::vector<double> startRatios;
    if (comparing) {
        // Index i is round i in both lists, because each round makes one idle run of each program.
        // Pairing them keeps a ratio within one round, as for the mixes.
        for (std::size_t i = 0; i < std::min(idle[programSlot].size(), idle[compareSlot].size()); ++i)
            if (idle[compareSlot][i] > 0) startRatios.push_back(idle[programSlot][i] / idle[compareSlot][i]);
        std::printf("; %s %.0f us CPU; ratio %s", opt.Compare.c_str(), idleCpu[compareSlot] * 1e6, spread(startRatios).c_str());
    }
    std::printf("\n\n");

    // Per request: a run less the median idle run of its kind, over the requests.
    auto perRequest = [&](const mix& m, const mixRounds& r, runKind kind, std::size_t round) {
        const double base = kind == runKind::inProcess ? 0 : idleCpu[slotOf(kind)];
        // A run of 0.052 s with an idle median of 0.002 s and 2000 requests gives 0.05 / 2000 = 25
        // microseconds. Noise can put a short run below the idle median; the result is then held
        // at 0 instead of going negative.
        return std::max(0.0, r.Cpu[std::size_t(kind)][round] - base) / double(m.Count);
    };
    auto ratios = [&](const mix& m, const mixRounds& r, runKind a, runKind b) {
        std::vector<double> v;
        std::size_t n = std::min(r.Cpu[std::size_t(a)].size(), r.Cpu[std::size_t(b)].size());
        for (std::size_t i = 0; i < n; ++i) {
            // A round whose denominator came out as 0 is dropped, since no ratio can be formed, so
            // the list may be shorter than the number of rounds.
            double below = perRequest(m, r, b, i);
            if (below > 0) v.push_back(perRequest(m, r, a, i) / below);
        }
        return v;
    };
    // The median is taken for each kind separately. The ratio columns are medians of per-round
    // ratios, so they need not equal the quotient of two columns of microseconds.
    auto micros = [&](const mix& m, const mixRounds& r, runKind kind) {
        std::vector<double> v;
        for (std::size_t i = 0; i < r.Cpu[std::size_t(kind)].size(); ++i) v.push_back(perRequest(m, r, kind, i) * 1e6);
        return median(v);
    };

    // The column widths are repeated in the row format below, and the optional columns are added
    // in the same order under the same conditions. Change both together.
    std::printf("%-22s %-9s %8s %9s %9s %9s %9s %20s %20s %20s", "mix", "requests", "count", "req/s", "us/req",
                "floor", "in-proc", "program / floor", "program / in-proc", "floor / in-proc");
    if (comparing) std::printf(" %20s", "program / compare");
    if (paced) std::printf(" %20s %20s", "walled / floor", "program / walled");
    std::printf(" %12s\n", "peak > idle");
    std::vector<figures> all;
    bool met = true;
    std::vector<std::string> goalLines;
    // Keeps the line for the end, so that the goals come after the table instead of between its
    // rows. One missed goal leaves met false for good. The text is cut if it outgrows the buffer.
    auto goal = [&](std::string text, bool ok, double value) {
        char line[160];
        std::snprintf(line, sizeof line, "goal %-62s %-6s (%.2f)", text.c_str(), ok ? "met" : "MISSED", value);
        goalLines.push_back(line);
        met = met && ok;
    };
    const bool goals = goalsApply();
    for (std::size_t i = 0; i < mixes.size(); ++i) {
        const mix& m = mixes[i];
        const mixRounds& r = out[i];
        bool small = std::find(std::begin(smallMixes), std::end(smallMixes), m.Name) != std::end(smallMixes);
        // The line feed is not counted in LineBytes. The members not listed keep their defaults
        // until they are filled in below.
        figures f{m.Name, m.Count, m.Body.size() - 1};
        f.RequestsPerSecond = r.Wall > 0 ? double(m.Count) / r.Wall : 0;
        f.ServiceMicros = micros(m, r, runKind::program);
        f.FloorMicros = micros(m, r, runKind::inProcess);
        // Both peaks are unsigned, so the comparison comes first; a run that peaked below the idle
        // one counts as 0 instead of wrapping.
        f.PeakAboveIdle = double(r.Peak > peakIdle ? r.Peak - peakIdle : 0);
        all.push_back(f);
        // One row for the runs written ahead and, where the floor can be paced, a second for one
        // request in flight. The four kinds chosen here always share one pacing, so no ratio
        // between them mixes the two.
        for (int inFlight = 0; inFlight < (paced ? 2 : 1); ++inFlight) {
            runKind program = inFlight ? runKind::programInFlight : runKind::program;
            runKind floor = inFlight ? runKind::floorInFlight : runKind::floor;
            runKind compare = inFlight ? runKind::compareInFlight : runKind::compare;
            runKind walled = inFlight ? runKind::walledFloorInFlight : runKind::walledFloor;
            std::vector<double> overFloor = ratios(m, r, program, floor);
            // The rate of the in-flight row is printed as 0 because Wall comes from the runs
            // written ahead. The strings made by spread are temporaries that live until printf
            // returns, so their c_str() pointers stay valid for the call.
            std::printf("%-22s %-9s %8llu %9.0f %9.2f %9.2f %9.2f %20s %20s %20s", m.Name.c_str(),
                        inFlight ? "in flight" : "ahead", static_cast<unsigned long long>(m.Count),
                        inFlight ? 0.0 : f.RequestsPerSecond, micros(m, r, program),
                        paced ? micros(m, r, floor) : 0.0, f.FloorMicros,
                        paced ? spread(overFloor).c_str() : "-", spread(ratios(m, r, program, runKind::inProcess)).c_str(),
                        paced ? spread(ratios(m, r, floor, runKind::inProcess)).c_str() : "-");
            if (comparing) std::printf(" %20s", spread(ratios(m, r, program, compare)).c_str());
            if (paced)
                std::printf(" %20s %20s", spread(ratios(m, r, walled, floor)).c_str(),
                            spread(ratios(m, r, program, walled)).c_str());
            std::printf(" %8.2f MiB\n", f.PeakAboveIdle / mebibyte);
            if (goals && paced) {
                double limit = small ? 1.10 : 1.30;
                char text[120];
                std::snprintf(text, sizeof text, "%s, %s: program / protocol floor at most %.2f", m.Name.c_str(),
                              inFlight ? "in flight" : "ahead", limit);
                goal(text, median(overFloor) <= limit, median(overFloor));
            }
            if (goals && comparing) {
                char text[120];
                std::snprintf(text, sizeof text, "%s, %s: program / compare at most 1.05", m.Name.c_str(),
                              inFlight ? "in flight" : "ahead");
                double wall = median(ratios(m, r, program, compare));
                goal(text, wall <= 1.05, wall);
            }
        }
        std::fflush(stdout);
    }

    // Gives null when the mix was left out by --mix or --no-large-lists, so callers test the
    // result. The pointers refer into all, which must not grow from here on.
    auto find = [&](std::string_view name) -> const figures* {
        for (const figures& f : all)
            if (f.Name == name) return &f;
        return nullptr;
    };
    std::error_code ec;
    // All runs are over and the rest works from stored figures, so the tree can go. A failure to
    // remove it is ignored and does not change the exit status.
    fs::remove_all(root, ec);
    std::printf("\n");
    if (const figures* w = find("write 2 MB"))
        std::printf("write 2 MB: %.2f GB/s of line bytes (%zu-byte line) per program CPU second\n",
                    double(w->LineBytes) / (w->ServiceMicros * 1e-6) / 1e9, w->LineBytes);
    const figures* l1 = find("list 1001");
    const figures* l2 = find("list 100000");
    if (l1 && l2) std::printf("list 100000 / list 1001: %.2f in program CPU\n", l2->ServiceMicros / l1->ServiceMicros);
    if (!goals) {
        std::printf("(no goals on this system)\n");
        return 0;
    }
    if (comparing)
        goal("start-up, one root: program / compare at most 2", median(startRatios) <= 2.0, median(startRatios));
    if (const figures* w = find("write 2 MB")) {
        // Microseconds become seconds and bytes become units of 1e9: a line of 2000000 bytes at
        // 2000 microseconds is 2e6 / 0.002 / 1e9 = 1.00 GB/s, just enough for the goal.
        double rate = double(w->LineBytes) / (w->ServiceMicros * 1e-6) / 1e9;
        goal("write 2 MB: at least 1 GB/s of line bytes", rate >= 1.0, rate);
    }
    double worst = 0;
    // The mix with the highest peak decides for all of them. The comparison is made in bytes; the
    // division by a mebibyte is for the printed value.
    for (const figures& f : all) worst = std::max(worst, f.PeakAboveIdle);
    goal("peak memory under 16 MiB above idle in every mix (MiB)", worst < 16 * mebibyte, worst / mebibyte);
    if (l1 && l2) {
        double ratio = l2->ServiceMicros / l1->ServiceMicros;
        goal("list 100000 costs at most about twice list 1001", ratio <= 2.0, ratio);
    }
    for (const std::string& line : goalLines) std::printf("%s\n", line.c_str());
    // Figures are reported, never turned into a failure: a slow machine is no fault of the code.
    std::printf("%s\n", met ? "every goal met" : "some goals missed");
    return 0;
}
}  // namespace

// Returns 2 for a bad command line, 1 when set-up or a run fails, and 0 otherwise, missed goals
// included. The modes are tested in the order emit, floor only, latency, rounds, so an earlier one
// wins when several are given.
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
    // The path goes into the init line and to openAbsoluteDirectory, so a relative --dir is
    // resolved against the driver's working directory first.
    opt.Directory = fs::absolute(opt.Directory);
    fs::path root = opt.Directory / "rooted-throughput";
    std::string small, largeRaw, largeEscaped;
    if (!buildFixture(root, opt, small, largeRaw, largeEscaped)) {
        std::fprintf(stderr, "cannot build the fixture under %s\n", root.string().c_str());
        return 1;
    }
    auto handle = openAbsoluteDirectory(root.string());
    // A failed open is turned into a failed result of the same type as identity's, so the single
    // test below covers both steps.
    auto id = handle.ok() ? identity(handle.Value.get()) : result<identityText>(handle.Error);
    if (!id.ok()) {
        std::fprintf(stderr, "cannot read the identity of %s\n", root.string().c_str());
        return 1;
    }
    // The root's path is escaped because it comes from the user or the system. It is the sole root
    // sent, which is why each request line names root 0. The identity must belong to the finished
    // tree, so this comes after buildFixture.
    std::string init = "{\"id\":1,\"operation\":\"init\",\"roots\":[{\"path\":" + jsonString(root.string()) +
                       ",\"dev\":\"" + id.Value.Dev + "\",\"ino\":\"" + id.Value.Ino + "\"}]}\n";

    if (!opt.Emit.empty()) {
        std::error_code ec;
        fs::create_directories(opt.Emit, ec);
        for (const mix& m : makeMixes(root, opt, small, largeRaw, largeEscaped)) {
            std::string name = m.Name;
            // Makes the mix name usable as a file name without quoting: "read 1 KiB" is written to
            // read-1-KiB.jsonl.
            std::replace(name.begin(), name.end(), ' ', '-');
            std::ofstream file(opt.Emit / (name + ".jsonl"), std::ios::binary | std::ios::trunc);
            // The init line must come first, as in the measured runs; m.Count copies of the
            // request follow, with --scale already applied. The tree is left in place on this
            // path, since the written lines refer to it.
            file << init;
            for (std::uint64_t i = 0; i < m.Count; ++i) file << m.Body;
            std::printf("%s\n", (opt.Emit / (name + ".jsonl")).string().c_str());
        }
        return 0;
    }

    if (opt.FloorOnly >= 0) return runFloorOnly(opt, makeMixes(root, opt, small, largeRaw, largeEscaped));
    if (opt.Latency) {
        // Works on a copy, so the default choice of small mixes affects this mode alone. The copy
        // must also be the one given to makeMixes, which does the filtering.
        options chosen = opt;
        if (chosen.Only.empty()) chosen.Only.assign(std::begin(smallMixes), std::end(smallMixes));
        int status = runLatency(chosen, makeMixes(root, chosen, small, largeRaw, largeEscaped), init);
        std::error_code ec;
        fs::remove_all(root, ec);
        return status;
    }

    return runRounds(opt, makeMixes(root, opt, small, largeRaw, largeEscaped), init, root);
}

}  // namespace rooted::bench

int main(int argc, char** argv) { return rooted::bench::run(argc, argv); }
