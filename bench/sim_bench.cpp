// Headless speed of the simulator: virtual seconds of the meter per wall second, for a
// Welch speed measurement (also with a screenshot every virtual second, at the default
// scale) and for the spectrum analyzer, each from power-on on the built-in scenario. The reference
// is the meter's own clock: 1.0 is real time. Every run powers a fresh board on in a child process
// of its own, single-threaded, so the figure is one core's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sim_session.h"

namespace {

constexpr double run_s = 30;

// Wall seconds of one headless run of `keys` for run_s virtual seconds, or -1 on failure.
double timed_run(const std::string& keys) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    velmark::SimOptions options;
    options.headless = true;
    options.no_card = true;
    options.keys = keys;
    options.run_for = run_s;
    auto start = std::chrono::steady_clock::now();
    int status = velmark::run_session(options);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) wall = -1;
    ssize_t written = write(fds[1], &wall, sizeof wall);
    _exit(written == sizeof wall ? 0 : 1);
  }
  close(fds[1]);
  double wall = -1;
  if (read(fds[0], &wall, sizeof wall) != sizeof wall) wall = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return wall;
}

void run_mode(benchmark::State& state, const std::string& keys) {
  double virtual_s = 0, wall_s = 0;
  for (auto _ : state) {
    double wall = timed_run(keys);
    if (wall <= 0) {
      state.SkipWithError("the simulated run failed");
      return;
    }
    state.SetIterationTime(wall);
    virtual_s += run_s;
    wall_s += wall;
  }
  state.counters["x_real_time"] = virtual_s / wall_s;
}

// Tilt, clock, then Speed Measurement and Welch Estimation.
void BM_WelchMeasurement(benchmark::State& state) {
  run_mode(state, "press press press down press");
}
// The same, a screenshot every second from the measurement's start to the run's end.
void BM_WelchMeasurementWithScreenshots(benchmark::State& state) {
  char dir_template[] = "/tmp/velmark-sim-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) {
    state.SkipWithError("no folder for the screenshots");
    return;
  }
  std::string keys = "press press press down press";
  for (int i = 0; i < 26; ++i)
    keys += " wait 1 shot " + std::string(dir) + "/" + std::to_string(i) + ".png";
  run_mode(state, keys);
  std::filesystem::remove_all(dir);
}
// Tilt, clock, then Spectrum Analyzer.
void BM_SpectrumAnalyzer(benchmark::State& state) { run_mode(state, "press press down press"); }

BENCHMARK(BM_WelchMeasurement)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_WelchMeasurementWithScreenshots)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);
BENCHMARK(BM_SpectrumAnalyzer)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
