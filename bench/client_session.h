#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// What the scale benchmarks start, as a user's machine has it: the real client executable, the demo
// API and a stand-in engine as processes of their own, in a throwaway home. The paths are compiled in
// by bench/CMakeLists.txt.
namespace client_session {

using Clock = std::chrono::steady_clock;

// A process the benchmark started, in a process group of its own; stop() (or the destructor) ends the
// group, so nothing it started outlives the benchmark.
class Child {
public:
    Child() = default;
    // argv[0] is the program's path; stdout and stderr go to the files named (appended).
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
          const std::string& stdoutPath, const std::string& stderrPath);
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    pid_t pid() const { return pid_; }
    bool isRunning();
    // SIGTERM to the group, SIGKILL after 5 s; returns the exit status as waitpid gives it.
    int stop();
    // Waits up to the limit for the process to end by itself; true with *status when it did.
    bool waitForExit(std::chrono::milliseconds limit, int* status);

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// A throwaway home with the XDG folders in it, removed with everything in it when this goes.
class ThrowawayHome {
public:
    ThrowawayHome();
    ~ThrowawayHome();
    ThrowawayHome(const ThrowawayHome&) = delete;
    ThrowawayHome& operator=(const ThrowawayHome&) = delete;

    const std::string& root() const { return root_; }
    std::string home() const { return root_ + "/home"; }
    // This process's environment with HOME, the XDG folders and TMPDIR pointing inside, plus `extra`
    // ("NAME=value" entries, which win).
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;

private:
    std::string root_;
};

struct ClientOptions {
    // Lines in the one group "Line1" of the store; 0 for none.
    int lines = 0;
    // The settings say a connection through the first line is up and the engine says its tunnel runs,
    // so the client starts connected, as it does after a restart while connected.
    bool connected = false;
    // "NAME=value" for the client's environment (QT_LOGGING_RULES, ...).
    std::vector<std::string> environment;
};

// One start of the real client: a throwaway home with the privacy agreement accepted and the lines
// seeded, the demo API and the stand-in engine running, the client's executable beside its own
// app-config.json naming them. Everything ends and is removed when this goes.
class ClientSession {
public:
    explicit ClientSession(ClientOptions options);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Starts the client; the moment is startedAt().
    void startClient();
    pid_t clientPid() const { return client_.pid(); }
    Child& client() { return client_; }
    Clock::time_point startedAt() const { return startedAt_; }
    // The client's log file and where its standard error went.
    std::string logPath() const;
    std::string stderrPath() const;
    const ThrowawayHome& home() const { return home_; }
    // The lines in the client's store now, read by the store's own code in another process.
    int storedLines();

private:
    ClientOptions options_;
    ThrowawayHome home_;
    std::string programFolder_;
    Child demoApi_;
    Child engine_;
    Child client_;
    Clock::time_point startedAt_;
};

// The bare Qt Quick window (optionally with an animated picture) as its own process in a throwaway home.
class BareWindowSession {
public:
    explicit BareWindowSession(const std::string& picture = {}, std::vector<std::string> environment = {});
    void start();
    pid_t pid() const { return process_.pid(); }
    Child& process() { return process_; }
    Clock::time_point startedAt() const { return startedAt_; }
    std::string stderrPath() const { return home_.root() + "/bare.err"; }

private:
    ThrowawayHome home_;
    std::string picture_;
    std::vector<std::string> environment_;
    Child process_;
    Clock::time_point startedAt_;
};

// The client's connected picture, where the build puts it beside the client.
std::string connectedPicturePath();

// Waits until the condition holds, checking every `step`; false when the limit passed first.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(10));
void sleepFor(std::chrono::milliseconds duration);

// utime + stime of the whole process (every thread) in seconds, from /proc/PID/stat; -1 when gone.
double cpuSeconds(pid_t pid);
// A "VmRSS"/"VmHWM" figure of /proc/PID/status in KiB; -1 when gone.
long statusKiB(pid_t pid, const char* field);

// The median of the values (0 for none).
double median(std::vector<double> values);

// Ends the benchmark with a message on standard error (every session's destructor runs first when it
// is thrown from inside one).
struct BenchFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace client_session
