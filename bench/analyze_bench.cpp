// `velmark analyze` speed on one core: recording seconds analysed per wall-clock second
// (the x_real_time counter; goals 450 for Welch and 400 for spectral coherence), for each
// algorithm, against the Welch
// estimates alone that the same recording's steps cost (the floor the engine adds to), and
// the cost of one recording's outputs (speed log, CSV and spectrogram).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analyze.h"
#include "analyze_out.h"
#include "loopstore.h"
#include "ratio_reporter.h"
#include "refgen.h"
#include "sim_signal.h"
#include "specmath.h"

namespace {

constexpr double recording_s = 30.0;

// A 30 s recording of two vehicles over noise, written once.
const std::string& recording() {
  static const std::string path = [] {
    std::string p = "/tmp/velmark-analyze-bench-" + std::to_string(getpid()) + ".wav";
    sim::DopplerScenario scene;
    scene.noise_dbfs = -60;
    scene.targets.push_back(
        {.speed_kmh = 60, .tilt_deg = 30, .level_dbfs = -20, .from_s = 5, .to_s = 12});
    scene.targets.push_back(
        {.speed_kmh = 95, .tilt_deg = 30, .level_dbfs = -26, .from_s = 18, .to_s = 24});
    std::vector<std::int32_t> s(static_cast<std::size_t>(recording_s * analyze::rate_hz));
    sim::doppler(scene)->read(s.data(), s.size());
    SF_INFO info{};
    info.samplerate = static_cast<int>(analyze::rate_hz);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    if (f != nullptr) {
      sf_write_int(f, s.data(), static_cast<sf_count_t>(s.size()));
      sf_close(f);
    }
    return p;
  }();
  // Registered once the name is made, so that it runs before the name is destroyed.
  static const bool removed_at_exit = std::atexit([] { std::remove(recording().c_str()); }) == 0;
  (void)removed_at_exit;
  return path;
}

const std::vector<float>& references() {
  static const std::vector<float> table = refgen::table(30);
  return table;
}

analyze::FileOptions options_for(std::uint8_t type) {
  analyze::FileOptions o;
  o.settings.type = type;
  o.settings.tilt_deg = 30;
  if (type == 2) o.settings.references = references();
  return o;
}

void set_real_time(benchmark::State& state) {
  state.counters["x_real_time"] = benchmark::Counter(
      recording_s * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_analyze(benchmark::State& state) {
  analyze::FileOptions o = options_for(static_cast<std::uint8_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(analyze::analyse_file(recording(), o));
  set_real_time(state);
}

// The Welch estimates of the recording's steps and its calibration, each over a ring that
// has moved on by a step's samples, and nothing else.
void BM_welch_of_the_steps(benchmark::State& state) {
  dsp_init();
  std::uint32_t word = 1;
  auto fill = [&word](std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) loopstore_write(word = word * 1664525u + 1013904223u);
  };
  fill(loopstore_slots);
  std::uint64_t steps =
      analyze::step_count(static_cast<std::uint64_t>(recording_s * analyze::rate_hz));
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i)
      benchmark::DoNotOptimize(dsp_welch(dsp_welch_samples, dsp_welch_overlap));
    for (std::uint64_t k = 0; k < steps; ++k) {
      fill(analyze::step_end(k) - (k == 0 ? 0 : analyze::step_end(k - 1)));
      benchmark::DoNotOptimize(dsp_welch(dsp_welch_samples, dsp_welch_overlap));
    }
  }
  set_real_time(state);
}

void BM_outputs(benchmark::State& state) {
  analyze::Analysis a = analyze::analyse_file(recording(), options_for(1));
  analyze::Picture pic;
  pic.title = "bench";
  pic.geometry.tilt_deg = 30;
  std::string stem = "/tmp/velmark-analyze-bench-" + std::to_string(getpid());
  for (auto _ : state) {
    analyze::write_log(stem + ".VLM", a, 1, 0);
    analyze::write_csv(stem + ".csv", a, analyze::Unit::kmh, pic.geometry);
    analyze::write_spectrogram(stem + ".png", a, pic);
  }
  for (const char* ext : {".VLM", ".csv", ".png"}) std::remove((stem + ext).c_str());
}

// Times (and the x_real_time rates) are the process's CPU time: one core's work.
BENCHMARK(BM_analyze)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_welch_of_the_steps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_outputs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return run_benchmarks_with_ratios(argc, argv,
                                    {{"BM_analyze/1", "BM_welch_of_the_steps",
                                      "analyze (Welch) / its Welch estimates alone (time)"}});
}
