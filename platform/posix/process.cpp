// Program start and the program-search facts on Linux: posix_spawn with /dev/null as standard
// input and the launch directory entered through its descriptor.
#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/errors.h"

extern char** environ;

namespace rooted {

namespace {

// Frees the spawn records on every path out.
struct spawnActions {
    posix_spawn_file_actions_t Actions;
    bool Ready = false;
    spawnActions() { Ready = posix_spawn_file_actions_init(&Actions) == 0; }
    ~spawnActions() {
        if (Ready) posix_spawn_file_actions_destroy(&Actions);
    }
};

// Frees the spawn attributes on every path out.
struct spawnAttributes {
    posix_spawnattr_t Attributes;
    bool Ready = false;
    spawnAttributes() { Ready = posix_spawnattr_init(&Attributes) == 0; }
    ~spawnAttributes() {
        if (Ready) posix_spawnattr_destroy(&Attributes);
    }
};

}  // namespace

pathFlavour systemPathFlavour() { return pathFlavour::posix; }

candidateInfo probeCandidate(std::string_view path) {
    candidateInfo info;
    std::string text(path);
    if (text.empty() || text.find('\0') != std::string::npos) return info;
    struct stat st;
    if (::stat(text.c_str(), &st) != 0) return info;
    info.Exists = true;
    info.Directory = S_ISDIR(st.st_mode);
    info.Regular = S_ISREG(st.st_mode);
    info.Executable = ::access(text.c_str(), X_OK) == 0;
    return info;
}

bool sameFile(std::string_view a, std::string_view b) {
    std::string first(a), second(b);
    struct stat sa, sb;
    if (::stat(first.c_str(), &sa) != 0 || ::stat(second.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::string> environmentVariable(std::string_view name) {
    std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string currentDirectory() {
    std::string path(PATH_MAX, '\0');
    if (::getcwd(path.data(), path.size()) == nullptr) return ".";
    path.resize(std::char_traits<char>::length(path.c_str()));
    return path;
}

result<std::uint32_t> runProgram(const programStart& start) {
    for (const std::string& argument : start.Arguments)
        if (argument.find('\0') != std::string::npos) return fail("argument holds a NUL byte");
    if (start.Application.find('\0') != std::string::npos) return fail("program holds a NUL byte");

    spawnActions actions;
    if (!actions.Ready) return systemError("prepare program start", ENOMEM);
    // Descriptors 1 and 2 pass as they are; 0 becomes the null device; the child enters the
    // verified directory by its descriptor, so no path is looked up again; then every other
    // descriptor is closed, including any this process inherited without close-on-exec.
    int rc = posix_spawn_file_actions_addopen(&actions.Actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_addfchdir_np(&actions.Actions,
                                                   static_cast<int>(start.Directory));
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.Actions, 3);
    if (rc != 0) return systemError("prepare program start", rc);

    // An ignored signal stays ignored across exec; launch mode ignores SIGPIPE for itself only.
    spawnAttributes attributes;
    if (!attributes.Ready) return systemError("prepare program start", ENOMEM);
    if (start.DefaultBrokenPipe) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        rc = posix_spawnattr_setsigdefault(&attributes.Attributes, &defaults);
        if (rc == 0) rc = posix_spawnattr_setflags(&attributes.Attributes, POSIX_SPAWN_SETSIGDEF);
        if (rc != 0) return systemError("prepare program start", rc);
    }

    std::vector<char*> argv;
    for (const std::string& argument : start.Arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    rc = posix_spawn(&pid, start.Application.c_str(), &actions.Actions, &attributes.Attributes, argv.data(),
                     environ);
    if (rc != 0) return systemError("start program", rc);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return systemError("wait for program", errno);
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return static_cast<std::uint32_t>(128 + WTERMSIG(status));
    return fail("program ended in an unknown way");
}

}  // namespace rooted
