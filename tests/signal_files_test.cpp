// Audio files as signal sources: any format libsndfile reads, the chosen channel, other
// rates converted to 22050 Hz, the end of a file (silence or loop), and errors that name
// the file. The files are written here with libsndfile into a scratch folder.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim_signal.h"

namespace {

namespace fs = std::filesystem;

// The process's scratch folder, removed with its files when the process ends.
const fs::path& scratch_dir() {
  // The first call makes the folder and later calls return the same path. The process id in its
  // name keeps test processes that run at the same time out of each other's files.
  static const fs::path dir = [] {
    fs::path d =
        fs::path(::testing::TempDir()) / ("velmark_signal_files_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  // Registered once the path is made, so that it runs before the path is destroyed.
  static const bool removed_at_exit = std::atexit([] {
                                        std::error_code ignored;
                                        // With an error code to fill, a failed removal does not
                                        // throw; an exception leaving an exit handler would call
                                        // std::terminate.
                                        fs::remove_all(scratch_dir(), ignored);
                                      }) == 0;
  (void)removed_at_exit;
  return dir;
}

fs::path scratch(const std::string& name) { return scratch_dir() / name; }

// Writes interleaved frames of 32-bit integers.
void write_int(const fs::path& path, int format, int rate, int channels,
               const std::vector<std::int32_t>& frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  // sf_writef_int counts frames, not single values: 6000 values in 2 channels are 3000 frames.
  sf_count_t n = static_cast<sf_count_t>(frames.size() / channels);
  EXPECT_EQ(sf_writef_int(f, frames.data(), n), n);
  sf_close(f);
}

std::vector<std::int32_t> take(sim::SignalSource& s, std::size_t n) {
  std::vector<std::int32_t> v(n);
  s.read(v.data(), n);
  return v;
}

// Correlates n samples, starting at index from, with a complex tone at f, so the phase of the
// signal does not matter. A real sine of amplitude A leaves A/2 at f, hence the factor 2. The
// range from + n must stay within v, and n should hold whole cycles of f.
double amplitude_at(const std::vector<std::int32_t>& v, std::size_t from, std::size_t n, double f) {
  std::complex<double> acc = 0;
  for (std::size_t t = 0; t < n; ++t) {
    acc += double(v[from + t]) * std::polar(1.0, -2 * std::numbers::pi * f * double(t) / 22050);
  }
  return 2 * std::abs(acc) / double(n);
}

// Gives the message of the runtime_error that opening throws. Other exception types pass through
// and fail the test.
std::string error_of(const fs::path& path, unsigned channel = 0) {
  try {
    sim::audio_file(path.string(), channel);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(AudioFileSource, ChosenChannelOfA22050HzFilePassesBitForBit) {
  std::vector<std::int32_t> frames;
  for (std::int32_t k = 0; k < 3000; ++k) {
    // Steps of 65537 change both the upper and the lower 16 bits, so a loss of precision would
    // show. The last value, 2999 * 65537 - 7 = 196545456, still fits the word.
    frames.push_back(k * 65537 - 7);         // channel 0
    // Runs from the lowest word up to -2144481649, far below channel 0's minimum of -7, so the
    // wrong channel cannot pass.
    frames.push_back(INT32_MIN + k * 1001);  // channel 1
  }
  fs::path path = scratch("stereo32.wav");
  write_int(path, SF_FORMAT_WAV | SF_FORMAT_PCM_32, 22050, 2, frames);
  for (unsigned ch : {0u, 1u}) {
    auto src = sim::audio_file(path.string(), ch);
    std::vector<std::int32_t> v = take(*src, 3000);
    for (std::size_t k = 0; k < 3000; ++k) ASSERT_EQ(v[k], frames[2 * k + ch]) << "at " << k;
  }
}

TEST(AudioFileSource, OtherFormatsScaleToFullScale) {
  std::vector<std::int32_t> frames;  // 16-bit values in the top half of 32-bit words
  // The values run from -30000 to 29940 before the shift, within 16 bits. The low half stays zero,
  // so a 16-bit file loses nothing and the comparison can be exact.
  for (std::int32_t k = -500; k < 500; ++k) frames.push_back(k * 60 * 65536);
  struct Case {
    const char* name;
    int format;
  };
  for (Case c : {Case{"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                 Case{"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}}) {
    fs::path path = scratch(c.name);
    write_int(path, c.format, 22050, 1, frames);
    auto src = sim::audio_file(path.string());
    EXPECT_EQ(take(*src, frames.size()), frames) << c.name;
  }
}

TEST(AudioFileSource, OtherRatesAreConvertedTo22050Hz) {
  // One rate above the target and one below it: 44100 halves, while 8000 grows by 441/160.
  for (int rate : {44100, 8000}) {
    std::vector<std::int32_t> frames;
    for (int t = 0; t < rate; ++t) {  // one second of 1000 Hz at half scale
      frames.push_back(static_cast<std::int32_t>(
          std::lround(1073741824.0 * std::sin(2 * std::numbers::pi * 1000.0 * t / rate))));
    }
    fs::path path = scratch("rate" + std::to_string(rate) + ".wav");
    write_int(path, SF_FORMAT_WAV | SF_FORMAT_PCM_32, rate, 1, frames);
    auto src = sim::audio_file(path.string());
    std::vector<std::int32_t> v = take(*src, 26000);
    // Samples 2000 to 19639 keep clear of both ends of the sound. They last 0.8 s, which is 800
    // cycles of 1000 Hz and 960 of 1200 Hz, so a pure 1000 Hz tone adds nothing to the 1200 Hz
    // check below.
    EXPECT_NEAR(amplitude_at(v, 2000, 17640, 1000.0), 1073741824.0, 1073741824.0 * 2e-3)
        << rate << " Hz";
    EXPECT_LT(amplitude_at(v, 2000, 17640, 1200.0), 1073741824.0 * 1e-2);
    // One second ends near sample 22050; the check leaves the converter 150 samples more to
    // settle.
    for (std::size_t t = 22200; t < 26000; ++t) ASSERT_EQ(v[t], 0) << rate << " Hz, after the end";
  }
}

TEST(AudioFileSource, AFiniteFileEndsInSilenceOrLoops) {
  std::vector<std::int32_t> frames;
  // No value is zero and no two are equal, so silence and a wrong loop position both show.
  for (std::int32_t k = 1; k <= 100; ++k) frames.push_back(k << 20);
  fs::path path = scratch("short.wav");
  write_int(path, SF_FORMAT_WAV | SF_FORMAT_PCM_32, 22050, 1, frames);

  auto once = sim::audio_file(path.string(), 0, sim::AtEnd::silence);
  std::vector<std::int32_t> v = take(*once, 250);
  EXPECT_TRUE(std::equal(frames.begin(), frames.end(), v.begin()));
  EXPECT_EQ(std::vector<std::int32_t>(v.begin() + 100, v.end()), std::vector<std::int32_t>(150, 0));

  auto looped = sim::audio_file(path.string(), 0, sim::AtEnd::loop);
  // Skipped samples move the loop position too: t = 0 expects frames[30], and t = 70 wraps to
  // frames[0].
  looped->skip(30);
  v = take(*looped, 250);
  for (std::size_t t = 0; t < v.size(); ++t) ASSERT_EQ(v[t], frames[(t + 30) % 100]) << "at " << t;
}

TEST(AudioFileSource, ErrorsNameTheFile) {
  fs::path missing = scratch("no such file.wav");
  EXPECT_NE(error_of(missing).find(missing.string()), std::string::npos) << error_of(missing);

  // The name says WAV but the contents do not, so the failure has to come from reading the file.
  fs::path text = scratch("notes.wav");
  {
    std::FILE* f = std::fopen(text.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a sound\n", f);
    std::fclose(f);
  }
  EXPECT_NE(error_of(text).find(text.string()), std::string::npos) << error_of(text);

  fs::path mono = scratch("mono.wav");
  write_int(mono, SF_FORMAT_WAV | SF_FORMAT_PCM_32, 22050, 1, {1, 2, 3});
  std::string e = error_of(mono, 1);
  EXPECT_NE(e.find(mono.string()), std::string::npos) << e;
  EXPECT_NE(e.find("channel 1"), std::string::npos) << e;
}
