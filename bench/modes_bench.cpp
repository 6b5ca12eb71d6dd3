// Cost of the meter's mode steps on the host: one spectrum frame and one speed step of each
// algorithm, each set against the bare estimator it is built on (the Welch estimate, or the
// periodogram for type 0), measured in the same run; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "glyphpane.h"
#include "specmath.h"
#include "spectrum.h"
#include "speed.h"

namespace {

void set_up_board() {
  static bool done = false;
  if (done) return;
  done = true;
  display_init();
  display_set_landscape(1);
  dsp_init();
}

void BM_Welch(benchmark::State& state) {
  set_up_board();
  for (auto _ : state) benchmark::DoNotOptimize(dsp_welch(20480, 1536));
}
BENCHMARK(BM_Welch);

void BM_Periodogram(benchmark::State& state) {
  set_up_board();
  for (auto _ : state) benchmark::DoNotOptimize(dsp_periodogram());
}
BENCHMARK(BM_Periodogram);

void BM_SpectrumFrame(benchmark::State& state) {
  set_up_board();
  spectrum_init(22050, 1025);
  for (auto _ : state) spectrum();
  spectrum_uninit();
}
BENCHMARK(BM_SpectrumFrame);

void BM_SpeedStep(benchmark::State& state) {
  set_up_board();
  speed_init(static_cast<std::uint8_t>(state.range(0)), 0.0f);
  for (auto _ : state) {
    speed();
    // Keep the series at its start: the recording area holds hours of steps, not millions.
    speed_series_seek(0);
  }
  speed_deinit();
}
BENCHMARK(BM_SpeedStep)->Arg(0)->Arg(1);

// Console output as usual, then each step's time as a multiple of its reference.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_SpectrumFrame", "BM_Welch"},
        {"BM_SpeedStep/0", "BM_Periodogram"},
        {"BM_SpeedStep/1", "BM_Welch"},
        {"BM_SpeedStep/2", "BM_Welch"},
    };
    for (auto [step, ref] : pairs) {
      if (times_.count(step) == 0 || times_.count(ref) == 0) continue;
      std::printf("%-18s %6.2f x %s\n", step, times_[step] / times_[ref], ref);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
