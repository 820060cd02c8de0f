// Time from process start to the main window's first frame, and peak memory, for the real client
// and for a minimal Qt Quick window measured in the same run. Each iteration starts a fresh process
// in a fresh temporary HOME, so every run is a first start.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

struct ProbeRun {
    double secondsToFirstFrame = 0;
    long peakKiB = 0;
    bool ok = false;
};

ProbeRun runProbe(const char* program) {
    char home[] = "/tmp/velmo-bench-home-XXXXXX";
    if (!mkdtemp(home))
        return {};
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        setenv("HOME", home, 1);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    ProbeRun run;
    char buffer[64] = {};
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer - 1);
    run.secondsToFirstFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    // Closed only now: a probe still writing into a closed pipe would die of SIGPIPE.
    close(pipeFds[0]);
    run.peakKiB = usage.ru_maxrss;
    run.ok = n > 0 && std::strncmp(buffer, "frame", 5) == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::filesystem::remove_all(home);
    return run;
}

// Every run of each probe, for the medians and ratios printed at the end.
std::map<std::string, std::vector<ProbeRun>> runsByProbe;

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Medians {
    double seconds = 0;
    double peakMiB = 0;
};

Medians mediansOf(const std::string& probe) {
    std::vector<double> seconds;
    std::vector<double> peaks;
    for (const ProbeRun& run : runsByProbe[probe]) {
        seconds.push_back(run.secondsToFirstFrame);
        peaks.push_back(double(run.peakKiB) / 1024.0);
    }
    return {median(seconds), median(peaks)};
}

void firstFrame(benchmark::State& state, const char* program) {
    double peakSum = 0;
    int runs = 0;
    for (auto _ : state) {
        const ProbeRun run = runProbe(program);
        if (!run.ok) {
            state.SkipWithError("the probe did not report a first frame");
            break;
        }
        state.SetIterationTime(run.secondsToFirstFrame);
        peakSum += double(run.peakKiB);
        ++runs;
        runsByProbe[program].push_back(run);
    }
    if (runs > 0)
        state.counters["peak_MiB"] = peakSum / runs / 1024.0;
}

} // namespace

BENCHMARK_CAPTURE(firstFrame, minimal_quick_window, MINIMAL_PROBE)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(firstFrame, client, CLIENT_PROBE)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    // The two probes' runs interleaved, so that the load of other work on the machine, which drifts over
    // a run, weighs on both alike instead of on whichever ran later. An argument may still turn it off.
    std::vector<char*> arguments(argv, argv + argc);
    char interleaved[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleaved);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    argv = arguments.data();
    argc = count;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Medians minimal = mediansOf(MINIMAL_PROBE);
    const Medians client = mediansOf(CLIENT_PROBE);
    if (minimal.seconds > 0 && client.seconds > 0)
        std::printf("Medians over every run: first frame %.0f ms against %.0f ms (ratio %.2fx), peak memory "
                    "%.1f MiB against %.1f MiB (ratio %.2fx)\n",
                    client.seconds * 1000, minimal.seconds * 1000, client.seconds / minimal.seconds,
                    client.peakMiB, minimal.peakMiB, client.peakMiB / minimal.peakMiB);
    return 0;
}
