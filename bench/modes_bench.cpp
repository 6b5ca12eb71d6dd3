// Cost of the meter's mode steps on the host: one spectrum frame and one speed step of each
// algorithm, each set against the bare estimator it is built on (the Welch estimate, or the
// periodogram for type 0), measured in the same run; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cardstore.h"
#include "codecport.h"
#include "cortex_m.h"
#include "glyphpane.h"
#include "refgen.h"
#include "sim_sdcard.h"
#include "specmath.h"
#include "spectrum.h"
#include "speed.h"
#include "speed_hook.h"

namespace {

bool card_in_slot();

// Start-up's set-up of the display and the estimator, with a card in the slot.
void set_up_board() {
  static bool done = false;
  if (done) return;
  done = true;
  SystemCoreClock = sim::core_clock_hz;  // what the reset entry sets before main
  display_init();
  display_set_landscape(1);
  dsp_init();
  card_in_slot();
}

void BM_Welch(benchmark::State& state) {
  set_up_board();
  for (auto _ : state) benchmark::DoNotOptimize(dsp_welch(dsp_welch_samples, dsp_welch_overlap));
}
BENCHMARK(BM_Welch);

void BM_Periodogram(benchmark::State& state) {
  set_up_board();
  for (auto _ : state) benchmark::DoNotOptimize(dsp_periodogram());
}
BENCHMARK(BM_Periodogram);

void BM_SpectrumFrame(benchmark::State& state) {
  set_up_board();
  spectrum_init(codec_sample_rate, dsp_bins);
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

// Spectral coherence needs its reference table from the card: a scratch card image with a
// generated reference file (made once) goes into the slot, and the mode loads it as the
// meter does. Empty when the image could not be made.
std::string coherence_card() {
  static std::string image = [] {
    std::string dir = "/tmp/velmark-bench-" + std::to_string(getpid());
    std::string path = dir + "/card.img", file = dir + "/pyy.bin";
    if (std::system(("mkdir -p " + dir).c_str()) != 0) return std::string();
    refgen::write_file(file, refgen::table(30.0));
    dsp_init();  // the generator left its own filter history
    std::string make =
        "mkfs.fat -C " + path + " 8192 >/dev/null && mcopy -i " + path + " " + file + " ::PYY.BIN";
    return std::system(make.c_str()) == 0 ? path : std::string();
  }();
  return image;
}

// The card stays in the slot from the first use on: every mode's stop writes its log there.
bool card_in_slot() {
  static bool in = [] {
    std::string image = coherence_card();
    if (image.empty() || !sim::sdcard_insert(image)) return false;
    sdmmc_init();
    return true;
  }();
  return in;
}

void BM_SpeedStepCoherence(benchmark::State& state) {
  set_up_board();
  if (!card_in_slot()) {
    state.SkipWithError("no card image (mkfs.fat and mtools are needed)");
    return;
  }
  speed_init(2, 0.5235988f);  // 30 degrees
  if (speed_on == 0) state.SkipWithError("the reference file did not load");
  for (auto _ : state) {
    speed();
    speed_series_seek(0);
  }
  speed_deinit();
}
BENCHMARK(BM_SpeedStepCoherence);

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
        {"BM_SpeedStepCoherence", "BM_Welch"},
    };
    for (auto [step, ref] : pairs) {
      double a = time_of(step), b = time_of(ref);
      if (a > 0 && b > 0) std::printf("%-22s %6.2f x %s\n", step, a / b, ref);
    }
  }

 private:
  // With --benchmark_repetitions the median stands for the runs.
  double time_of(const std::string& name) {
    for (const std::string& key : {name + "_median", name}) {
      if (times_.count(key) != 0) return times_[key];
    }
    return 0;
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  sim::sdcard_eject();
  std::string image = coherence_card();
  if (!image.empty()) {
    std::string dir = image.substr(0, image.rfind('/'));
    if (std::system(("rm -rf " + dir).c_str()) != 0) return 1;
  }
  return 0;
}
