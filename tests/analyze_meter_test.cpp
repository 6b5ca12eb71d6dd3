// `velmark analyze`'s engine against the meter: the simulated meter measures a synthetic
// scene with each algorithm (coherence against a reference file on its card) while the test notes
// every word its sample ring receives and the ring's length at each speed step and at the end of
// the calibration; the engine, fed the same words on the same schedule, gives the same speed series
// value for value. Then the engine on files: the 50 ms step schedule, a noise-only recording, and
// other rates and channels.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analyze.h"
#include "codecport.h"
#include "coherence_search.h"
#include "cortex_m.h"
#include "dspkit.h"
#include "fat_support.h"
#include "fresh_board.h"
#include "meter_keys.h"
#include "refgen.h"
#include "sdram_map.h"
#include "sim_i2s.h"
#include "sim_sdcard.h"
#include "sim_signal.h"
#include "specmath.h"
#include "speed.h"

namespace {

// FNV-1a over the estimator's whole storage (window, transform buffers, the ring copy, the
// filtered copy, both spectra): a step over other samples, or with another filter history,
// leaves other bits somewhere in it.
std::uint64_t estimation_buffers_hash() {
  const std::uint8_t* b = ext_sdram + dsp_region.offset;
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (std::uint32_t i = 0; i < dsp_region.size; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}

// What the meter's ring received, and when it was read.
struct RingLog {
  std::vector<std::int32_t> delivered;  // every word the codec put into the FIFO, in order
  std::vector<std::int32_t> ring;       // every word the I2S handler moved into the ring
  std::size_t ring_after_handler = 0;   // ring length after the latest interrupt
  std::uint32_t series_seen = 0;        // speed values seen so far
  bool calibration_next = false;
  std::size_t calibration_end = 0;  // ring length when the noise floor was taken
  std::vector<std::size_t> step_ends;
  std::vector<std::uint64_t> step_buffers;  // a hash of the estimation buffers after each step

  // Steps and the calibration run in the main loop between interrupts, so the ring they
  // read is the ring as the latest interrupt left it.
  void note_main_loop_work() {
    for (; series_seen < speed_series_bytes() / 4; ++series_seen) {
      step_ends.push_back(ring_after_handler);
      step_buffers.push_back(estimation_buffers_hash());
    }
    if (calibration_next && timer == 0) {
      calibration_end = ring_after_handler;
      calibration_next = false;
    }
  }
};
RingLog* ring_log = nullptr;

// The scene's samples, noted as the I2S model takes them.
class Noted : public sim::SignalSource {
 public:
  explicit Noted(std::unique_ptr<sim::SignalSource> inner) : inner_(std::move(inner)) {}
  void read(std::int32_t* out, std::size_t n) override {
    inner_->read(out, n);
    ring_log->delivered.insert(ring_log->delivered.end(), out, out + n);
  }
  void skip(std::size_t n) override { inner_->skip(n); }

 private:
  std::unique_ptr<sim::SignalSource> inner_;
};

void noting_i2s_handler() {
  RingLog& log = *ring_log;
  log.note_main_loop_work();
  std::uint32_t before = sim::i2s0_state().rx_level;
  std::size_t fifo_end = log.delivered.size();
  I2S0_IRQHandler();
  std::uint32_t after = sim::i2s0_state().rx_level;
  // The FIFO held the newest `before` words; the handler took the oldest of them.
  auto first = log.delivered.begin() + static_cast<std::ptrdiff_t>(fifo_end - before);
  log.ring.insert(log.ring.end(), first, first + (before - after));
  log.ring_after_handler = log.ring.size();
}

void noting_tick_handler() {
  RingLog& log = *ring_log;
  log.note_main_loop_work();
  // The first countdown is the calibration's 2 s wait; this tick ends it.
  if (timer == 1 && log.calibration_end == 0) log.calibration_next = true;
  SysTick_Handler();
}

// Noise, a clear target, then a faint one near the noise test's threshold, then noise:
// the series holds speeds, changes and rejections.
sim::DopplerScenario busy_scene() {
  sim::DopplerScenario s;
  s.noise_dbfs = -50;
  s.seed = 7;
  s.targets.push_back(
      {.speed_kmh = 60, .tilt_deg = 45, .level_dbfs = -20, .from_s = 4.6, .to_s = 5.9});
  s.targets.push_back(
      {.speed_kmh = 97, .tilt_deg = 45, .level_dbfs = -47, .from_s = 6.2, .to_s = 7.4});
  return s;
}

// A mono WAV file of 32-bit samples at `rate`, `channels` wide, the samples in `channel`
// and silence in the others.
void write_wav(const std::string& path, const std::vector<std::int32_t>& samples,
               int rate = static_cast<int>(codec_sample_rate), int channels = 1, int channel = 0) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<int> frames(samples.size() * channels, 0);
  for (std::size_t i = 0; i < samples.size(); ++i) frames[i * channels + channel] = samples[i];
  ASSERT_EQ(sf_writef_int(f, frames.data(), static_cast<sf_count_t>(samples.size())),
            static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

// A scene sampled at `rate`: its targets' sines over a faint uniform noise (about -71 dBFS).
std::vector<std::int32_t> scene_samples(const sim::DopplerScenario& scene, double seconds,
                                        double rate = codec_sample_rate) {
  std::vector<std::int32_t> s(static_cast<std::size_t>(seconds * rate));
  std::uint64_t seed = scene.seed;
  for (std::size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    double v = 0;
    for (const sim::DopplerTarget& target : scene.targets) {
      if (t >= target.from_s && t < target.to_s) {
        v += sim::full_scale * std::pow(10.0, target.level_dbfs / 20) *
             std::sin(2 * M_PI * sim::doppler_hz(target.speed_kmh, target.tilt_deg) * t);
      }
    }
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    v += sim::full_scale * std::pow(10.0, scene.noise_dbfs / 20) *
         (static_cast<double>(seed >> 11) * 0x1p-53 - 0.5);
    s[i] = static_cast<std::int32_t>(std::lround(v));
  }
  return s;
}

float kmh_per_bin(int tilt_deg) {
  return speed_kmh_of_hz(speed_bin_hz(1), analyze::tilt_cosine(tilt_deg));
}

}  // namespace

TEST(AnalyzeMeter, SameValuesAsTheSimulatedMeterForTheSameSamples) {
  // Spectral coherence needs the reference file on the card: made in a child of its own, as
  // the generator runs the firmware's estimator.
  fattest::TempDir dir;
  std::string card = dir / "card.img", refs = dir / "pyy.bin";
  in_fresh_board([&] { refgen::write_file(refs, refgen::table(meter_keys::tilt_offered)); });
  fattest::Bytes ref_bytes = fattest::read_file(refs);
  ASSERT_EQ(ref_bytes.size(), refgen::file_bytes);
  fattest::sh("mkfs.fat -C '" + card + "' 32768");
  fattest::mtools_put(card, 0, "PYY.BIN", ref_bytes, dir / "x");
  std::vector<float> table(ref_bytes.size() / 4);
  std::memcpy(table.data(), ref_bytes.data(), ref_bytes.size());  // little-endian floats

  for (std::uint8_t type : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
    in_fresh_board([&] {
      ASSERT_TRUE(sim::sdcard_insert(card));
      RingLog log;
      ring_log = &log;
      sim::set_handler(I2S0_IRQn, noting_i2s_handler);
      sim::set_handler(SysTick_IRQn, noting_tick_handler);
      sim::i2s_set_source(std::make_unique<Noted>(sim::doppler(busy_scene())));
      double started = meter_keys::tap_all(meter_keys::to_speed(meter_keys::tilt_offered, type));
      sim::power_off_at(sim::from_seconds(started + 4.5));
      sim::RunResult run = sim::run_firmware();
      ASSERT_EQ(run.end, sim::RunEnd::powered_off) << run.reason;
      log.note_main_loop_work();
      const float* series = sdram_at<float>(recording_region);
      ASSERT_EQ(log.step_ends.size(), speed_series_bytes() / 4);
      ASSERT_GE(log.step_ends.size(), 60u);
      ASSERT_GE(log.calibration_end, 40000u) << "2 s of samples before the noise floor";

      // The board is off: the engine now runs the firmware's estimator in this process.
      analyze::Settings settings;
      settings.type = type;
      settings.tilt_deg = meter_keys::tilt_offered;
      if (type == 2) settings.references = table;
      analyze::Meter meter(settings);
      meter.feed(log.ring.data(), log.calibration_end);
      meter.calibrate();
      std::size_t fed = log.calibration_end;
      int speeds = 0, rejected = 0;
      for (std::size_t j = 0; j < log.step_ends.size(); ++j) {
        meter.feed(log.ring.data() + fed, log.step_ends[j] - fed);
        fed = log.step_ends[j];
        analyze::Reading r = meter.step();
        ASSERT_EQ(r.result.kmh, series[j]) << "type " << int{type} << ", step " << j;
        ASSERT_EQ(estimation_buffers_hash(), log.step_buffers[j])
            << "type " << int{type} << ", step " << j << ": the estimator saw other samples";
        speeds += r.result.kmh > 50.0f ? 1 : 0;
        rejected += r.signal ? 0 : 1;
      }
      EXPECT_GT(speeds, 10) << "the targets were measured";
      if (type != 0) {
        EXPECT_GT(rejected, 10) << "the noise test rejected steps";
      }
    });
  }
}

TEST(AnalyzeSteps, OneStepEvery50msOfTheRecording) {
  EXPECT_EQ(analyze::step_end(0), 1102u);
  EXPECT_EQ(analyze::step_end(1), 2205u);
  EXPECT_EQ(analyze::step_end(2), 3307u);
  EXPECT_EQ(analyze::step_end(19), 22050u);
  std::uint64_t k = 0;
  for (std::uint64_t samples = 0; samples < 30000; ++samples) {
    while (analyze::step_end(k) <= samples) ++k;
    ASSERT_EQ(analyze::step_count(samples), k) << samples << " samples";
  }
}

TEST(AnalyzeFile, NoiseOnlyRecordingReadsNothing) {
  fattest::TempDir dir;
  sim::DopplerScenario noise;
  noise.noise_dbfs = -40;
  write_wav(dir / "noise.wav", scene_samples(noise, 8.0));
  for (std::uint8_t type : {std::uint8_t{1}, std::uint8_t{2}}) {
    in_fresh_board([&] {
      analyze::FileOptions options;
      options.settings.type = type;
      if (type == 2) {
        // Any table serves: the noise test rejects before the match counts.
        options.settings.references.assign(std::size_t{speed_ref_rows} * dsp_bins, 0.001f);
      }
      analyze::Analysis a = analyze::analyse_file(dir / "noise.wav", options);
      ASSERT_EQ(a.readings.size(), analyze::step_count(8 * 22050));
      EXPECT_GT(a.noise_mean, 0.0f);
      for (const analyze::Reading& r : a.readings) {
        ASSERT_FALSE(r.signal);
        ASSERT_EQ(r.result.kmh, 0.0f);
        ASSERT_EQ(r.result.index, 0);
      }
    });
  }
}

TEST(AnalyzeFile, AnyRateAndTheChosenChannel) {
  struct Case {
    int rate, channels, channel;
  };
  const Case cases[] = {{22050, 1, 0}, {44100, 2, 1}, {8000, 3, 2}};
  fattest::TempDir dir;
  sim::DopplerScenario scene;
  scene.noise_dbfs = -60;
  scene.targets.push_back(
      {.speed_kmh = 72, .tilt_deg = 20, .level_dbfs = -12, .from_s = 3, .to_s = 7});
  for (const Case& c : cases) {
    std::string path = dir / ("rec" + std::to_string(c.rate) + ".wav");
    write_wav(path, scene_samples(scene, 8.0, c.rate), c.rate, c.channels, c.channel);
    in_fresh_board([&] {
      analyze::FileOptions options;
      options.settings.tilt_deg = 20;
      options.channel = static_cast<unsigned>(c.channel);
      analyze::Analysis a = analyze::analyse_file(path, options);
      EXPECT_NEAR(static_cast<double>(a.samples), 8.0 * 22050, 2) << c.rate;
      ASSERT_EQ(a.readings.size(), analyze::step_count(a.samples));
      // The newest 0.93 s lie wholly inside the target's span from step 79 (4 s) to 138.
      // At 8000 Hz only speeds below the 4 kHz band edge come through.
      for (std::size_t k = 79; k < 139; ++k) {
        EXPECT_NEAR(a.readings[k].result.kmh, 72.0, kmh_per_bin(20)) << c.rate << " Hz, step " << k;
      }
      for (std::size_t k = 0; k < 40; ++k)
        EXPECT_FALSE(a.readings[k].signal) << c.rate << ", step " << k;
    });
  }
  in_fresh_board([&] {
    analyze::FileOptions options;
    options.channel = 3;
    EXPECT_THROW(analyze::analyse_file(dir / "rec8000.wav", options), std::runtime_error);
    options.channel = 0;
    options.calibrate_to_s = 9.0;
    EXPECT_THROW(analyze::analyse_file(dir / "rec8000.wav", options), std::runtime_error);
  });
}

// The bin-major search scores every row as the meter's kernel does, bit for bit: the
// reference table's own rows and spectra of many magnitudes, whose sums round often.
TEST(AnalyzeCoherence, BinMajorScoresAreTheMetersBitForBit) {
  std::vector<float> table = refgen::table(45.0);
  analyze::CoherenceSearch search(table);
  std::vector<float> p(dsp_bins), expected(speed_ref_rows);
  std::uint32_t word = 12345;
  for (int trial = 0; trial < 6; ++trial) {
    for (std::uint32_t b = 0; b < dsp_bins; ++b) {
      word = word * 1664525u + 1013904223u;
      float noise = static_cast<float>(word >> 8) * 0x1p-24f;
      p[b] = trial < 3 ? table[std::size_t{80u + 100u * trial} * dsp_bins + b] + noise * 1e-9f
                       : noise * std::pow(10.0f, static_cast<float>(trial * 3 - 12));
    }
    dsp_dot_prod_rows_f32(p.data(), table.data(), dsp_bins, speed_ref_rows, expected.data());
    std::uint32_t best = search.best_row(p.data());
    for (std::uint32_t r = 0; r < speed_ref_rows; ++r) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(search.scores()[r]),
                std::bit_cast<std::uint32_t>(expected[r]))
          << "trial " << trial << ", row " << r;
    }
    float top = 0.0f;
    std::uint32_t row = 0;
    arm_max_f32(expected.data(), speed_ref_rows, &top, &row);
    EXPECT_EQ(best, row) << trial;
    if (trial < 3) {
      EXPECT_NEAR(best, 80u + 100u * trial, 3u) << "the row's own spectrum";
    }
  }
}
