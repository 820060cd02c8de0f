/*
 * Builds a throwaway world for a benchmark and runs processes in it. ThrowawayHome supplies the
 * folder tree and environment, and Child forks a program into them and later reaps it.
 * ClientSession chains these: it starts two servers, reads an address from the first output line
 * of each, runs the seeding program to its end, and writes both addresses into the config that
 * startClient()'s program will read. Failures surface as BenchFailure, while member destructors
 * stop the children before the folder goes. The free functions at the end poll conditions, read
 * /proc figures and compute medians.
 */
#include "client_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace client_session {
namespace {

namespace fs = std::filesystem;

bool startsWith(const std::string& text, const char* prefix) {
    // With a start position of 0, rfind can match at the beginning alone, so the rest of the text
    // is not scanned.
    return text.rfind(prefix, 0) == 0;
}

std::string firstLineOf(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (std::getline(file, line) && !file.eof())
        return line;
    return {};
}

// The first line a child wrote to that file, once it has written it whole; fails when the child ends
// first or the limit passes.
std::string awaitFirstLine(Child& child, const std::string& path, const char* what) {
    std::string line;
    const bool written = waitFor(
        [&] {
            // The file is read before the child is asked about, so a line already written counts
            // even if the child has ended since.
            line = firstLineOf(path);
            return !line.empty() || !child.isRunning();
        },
        std::chrono::seconds(30));
    // The wait also ends when the child does, so a true result alone does not mean there is a
    // line.
    if (!written || line.empty())
        throw BenchFailure(std::string(what) + " did not start; see " + path);
    return line;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    if (!file)
        throw BenchFailure("cannot write " + path);
}

std::string folderOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

} // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& stdoutPath, const std::string& stderrPath) {
    // Both pointer arrays are built before the fork, so the child has nothing left to allocate.
    // They point into the caller's strings, which outlive the execve call; execve wants a null
    // pointer at the end of each.
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    std::vector<char*> variables;
    for (const std::string& variable : environment)
        variables.push_back(const_cast<char*>(variable.c_str()));
    variables.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0)
        throw BenchFailure("cannot fork");
    if (pid_ == 0) {
        ::setpgid(0, 0);
        // Ends with the benchmark, also when the benchmark is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // An empty stdin keeps the child off the terminal: it runs in a process group of its own,
        // where reading the terminal could suspend it.
        const int input = ::open("/dev/null", O_RDONLY);
        const int output = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int errors = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(errors, STDERR_FILENO);
        ::execve(arguments[0], arguments.data(), variables.data());
        // Reached when execve fails. _exit skips the destructors and stdio flushing that belong to
        // the parent, whose copy the child still is; the parent sees exit status 127.
        _exit(127);
    }
    // Also here, so that a stop() right away finds the group.
    ::setpgid(pid_, pid_);
}

// The source is left with -1, so its destructor finds nothing to stop and the group has a single
// owner.
Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The process held so far is ended and reaped before its pid is overwritten, as nothing
        // else could reach it afterwards.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
    }
    return *this;
}

Child::~Child() {
    stop();
}

// This also reaps: the first call after the process ended stores its status and clears pid_. Later
// calls return false without touching the pid, which the system may have given to another process
// by then.
bool Child::isRunning() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == 0)
        return true;
    status_ = status;
    // What the process left running in its group goes with it.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
    return false;
}

bool Child::waitForExit(std::chrono::milliseconds limit, int* status) {
    // isRunning() does the reaping, so status_ is filled in by the time the wait succeeds. A child
    // reaped earlier succeeds at once with its stored status.
    const bool ended = waitFor([this] { return !isRunning(); }, limit, std::chrono::milliseconds(5));
    if (ended && status)
        *status = status_;
    return ended;
}

int Child::stop() {
    // Signalling needs a real pid: with -1 the negated value would be 1, the init process, and 0
    // would mean the caller's own group. A repeated stop() returns the stored status from here.
    if (pid_ <= 0)
        return status_;
    ::kill(-pid_, SIGTERM);
    // When the process ends in time, isRunning() has already stored the status, killed the rest of
    // the group and cleared pid_. The branch does the same work by hand after SIGKILL, with a
    // waitpid that blocks.
    if (!waitForExit(std::chrono::seconds(5), nullptr)) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = status;
        pid_ = -1;
    }
    return status_;
}

ThrowawayHome::ThrowawayHome() {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char pattern[] = "/tmp/velmo-scale-XXXXXX";
    if (!::mkdtemp(pattern))
        throw BenchFailure("cannot make a throwaway folder in /tmp");
    root_ = pattern;
    for (const char* folder : {"home/Documents", "home/.config", "home/.local/share", "home/.local/state",
                               "home/.cache", "runtime", "tmp"})
        fs::create_directories(root_ + "/" + folder);
    ::chmod((root_ + "/runtime").c_str(), 0700);
}

ThrowawayHome::~ThrowawayHome() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal there instead of throwing out of a
    // destructor.
    fs::remove_all(root_, ignored);
}

std::vector<std::string> ThrowawayHome::environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> variables;
    for (char** at = environ; *at; ++at) {
        const std::string variable = *at;
        // Besides the folders set again below, this drops the session manager and session bus
        // addresses, so children do not inherit links to the user's running desktop session.
        if (startsWith(variable, "HOME=") || startsWith(variable, "XDG_") ||
            startsWith(variable, "TMPDIR=") || startsWith(variable, "QT_LOGGING_RULES=") ||
            startsWith(variable, "SESSION_MANAGER=") || startsWith(variable, "DBUS_SESSION_BUS_ADDRESS="))
            continue;
        variables.push_back(variable);
    }
    const std::string home = this->home();
    variables.push_back("HOME=" + home);
    variables.push_back("XDG_CONFIG_HOME=" + home + "/.config");
    variables.push_back("XDG_DATA_HOME=" + home + "/.local/share");
    variables.push_back("XDG_STATE_HOME=" + home + "/.local/state");
    variables.push_back("XDG_CACHE_HOME=" + home + "/.cache");
    variables.push_back("XDG_RUNTIME_DIR=" + root_ + "/runtime");
    variables.push_back("TMPDIR=" + root_ + "/tmp");
    for (const std::string& variable : extra) {
        // The name keeps its '=', so an entry replaces exactly its own variable:
        // "QT_QPA_PLATFORM=offscreen" removes "QT_QPA_PLATFORM=..." but leaves
        // "QT_QPA_PLATFORMTHEME=..." alone. Of two extras with the same name, the later one stays.
        const std::string name = variable.substr(0, variable.find('=') + 1);
        variables.erase(
            std::remove_if(variables.begin(), variables.end(),
                           [&](const std::string& present) { return startsWith(present, name.c_str()); }),
            variables.end());
        variables.push_back(variable);
    }
    return variables;
}

ClientSession::ClientSession(ClientOptions options) : options_(std::move(options)) {
    const std::string root = home_.root();
    demoApi_ = Child({VELMO_DEMO_API, "--port", "0"}, home_.environment(), root + "/demo-api.out",
                     root + "/demo-api.err");
    const std::string apiBase = awaitFirstLine(demoApi_, root + "/demo-api.out", "the demo API");
    std::vector<std::string> engineArguments{VELMO_ENGINE_STAND_IN};
    if (options_.connected)
        engineArguments.push_back("--tunnel-up");
    engine_ = Child(engineArguments, home_.environment(), root + "/engine.out", root + "/engine.err");
    const std::string engineSocket = awaitFirstLine(engine_, root + "/engine.out", "the stand-in engine");

    std::vector<std::string> seedArguments{VELMO_SCALE_SEED};
    if (options_.lines > 0) {
        seedArguments.push_back("--lines");
        seedArguments.push_back(std::to_string(options_.lines));
    }
    if (options_.connected)
        seedArguments.push_back("--connected");
    // Seeding uses the same home as the client will, and must be over before the client starts.
    // The offscreen platform lets Qt run without opening a window.
    Child seed(seedArguments, home_.environment({"QT_QPA_PLATFORM=offscreen"}), root + "/seed.out",
               root + "/seed.err");
    int status = 0;
    if (!seed.waitForExit(std::chrono::minutes(5), &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw BenchFailure("the lines could not be seeded; see " + root + "/seed.err");

    // The client reads app-config.json beside its executable (the real path, links resolved): a hard link
    // of the executable in a folder of this session's own, with everything else beside it linked.
    programFolder_ = root + "/program";
    fs::create_directories(programFolder_);
    const fs::path client(VELMO_CLIENT);
    for (const fs::directory_entry& entry : fs::directory_iterator(client.parent_path())) {
        const std::string name = entry.path().filename().string();
        // The config must not be linked: writing it below would go through the link and overwrite
        // the file in the build folder. The executable is left out because it gets a hard link
        // under the same name.
        if (name == client.filename().string() || name == "app-config.json")
            continue;
        fs::create_symlink(entry.path(), programFolder_ + "/" + name);
    }
    const std::string linked = programFolder_ + "/" + client.filename().string();
    std::error_code linkError;
    // A hard link cannot cross file systems, and /tmp is often one of its own; the copy covers
    // that case.
    fs::create_hard_link(client, linked, linkError);
    if (linkError)
        fs::copy_file(client, linked);
    writeFile(programFolder_ + "/app-config.json",
              "{\"apiBaseUrl\": \"" + apiBase +
                  "\", \"websiteBaseUrl\": \"http://127.0.0.1:8932\", \"engineSocket\": \"" + engineSocket +
                  "\"}\n");
}

ClientSession::~ClientSession() {
    // The client goes first, so that it does not lose its engine and API while still running.
    // home_ is declared before the children and so is destroyed after them, also when the
    // constructor throws and this body does not run.
    client_.stop();
    engine_.stop();
    demoApi_.stop();
}

void ClientSession::startClient() {
    const std::string executable = programFolder_ + "/" + fs::path(VELMO_CLIENT).filename().string();
    // Taken before the fork, so that times measured from it include creating the process and
    // loading the program.
    startedAt_ = Clock::now();
    client_ = Child({executable}, home_.environment(options_.environment), home_.root() + "/client.out",
                    stderrPath());
}

int ClientSession::storedLines() {
    const std::string output = home_.root() + "/count.out";
    // Child appends to its output files and the first line is what gets read. Without the removal,
    // a count of 300 followed by one of 299 would read as 300 again.
    std::remove(output.c_str());
    Child count({VELMO_SCALE_SEED, "--count"}, home_.environment(), output, home_.root() + "/count.err");
    int status = 0;
    if (!count.waitForExit(std::chrono::minutes(1), &status) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw BenchFailure("the stored lines could not be counted; see " + home_.root() + "/count.err");
    return std::atoi(firstLineOf(output).c_str());
}

std::string ClientSession::logPath() const {
    return home_.home() + "/.local/state/VelmoProxy/velmoproxy.log";
}

std::string ClientSession::stderrPath() const {
    return home_.root() + "/client.err";
}

BareWindowSession::BareWindowSession(const std::string& picture, std::vector<std::string> environment)
    : picture_(picture), environment_(std::move(environment)) {}

void BareWindowSession::start() {
    std::vector<std::string> arguments{VELMO_BARE_WINDOW};
    if (!picture_.empty())
        arguments.push_back(picture_);
    startedAt_ = Clock::now();
    process_ = Child(arguments, home_.environment(environment_), home_.root() + "/bare.out", stderrPath());
}

std::string connectedPicturePath() {
    return folderOf(VELMO_CLIENT) + "/images/main_connected_status_ball_connected.webp";
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
             std::chrono::milliseconds step) {
    const Clock::time_point end = Clock::now() + limit;
    // The condition is tested before the clock, so it gets one check even with a limit of 0, and a
    // condition that came true during the last sleep still counts.
    while (!condition()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

void sleepFor(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or ')', so the last ')' is
    // the reliable end. In "42 (a) b) S 1 ..." the fields start at S.
    const std::size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos)
        return -1;
    // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt, cminflt, majflt, cmajflt,
    // utime, stime.
    std::istringstream fields(text.substr(nameEnd + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // State is field 3 of the file and index 0 here, which puts utime (field 14) at 11 and stime
    // (field 15) at 12. The sum is in clock ticks: 250 + 50 at 100 ticks a second gives 3.0 s.
    for (int i = 0; i < 13 && fields >> field; ++i) {
        if (i == 11)
            utime = std::stoull(field);
        if (i == 12)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

long statusKiB(pid_t pid, const char* field) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(file, line);)
        if (startsWith(line, prefix.c_str()))
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// Taken by value, so sorting leaves the caller's order alone. Values 4, 1, 3, 2 sort to 1, 2, 3, 4
// with middle 2 and give (2 + 3) / 2 = 2.5; 5, 1, 3 give 3.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace client_session
