// Audio files as signal sources, through libsndfile (with libsamplerate for other rates):
// host only, the web page decodes and resamples in the browser.
#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "sim_signal.h"
#include "whole_file.h"

namespace sim {
namespace {

// ---- Audio files.

class AudioFile : public SignalSource {
 public:
  AudioFile(const std::string& path, unsigned channel, AtEnd at_end)
      : path_(path), channel_(channel), at_end_(at_end) {
    if (std::string why = velmark::input_file_problem(path); !why.empty())
      throw std::runtime_error("audio file '" + path + "': " + why);
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (file_ == nullptr) {
      throw std::runtime_error("cannot read audio file '" + path + "': " + sf_strerror(nullptr));
    }
    if (channel >= static_cast<unsigned>(info_.channels)) {
      sf_close(file_);
      throw std::runtime_error("audio file '" + path + "' has " + std::to_string(info_.channels) +
                               " channel(s); there is no channel " + std::to_string(channel));
    }
    frames_.resize(block * static_cast<std::size_t>(info_.channels));
    refuse_non_numbers();
    if (info_.samplerate != static_cast<int>(signal_rate_hz)) {
      // The converter takes ratios of at most 256 either way: down to 87 Hz for 22050 Hz.
      if (info_.samplerate <= 0 || src_is_valid_ratio(signal_rate_hz / info_.samplerate) == 0) {
        sf_close(file_);
        throw std::runtime_error(
            "audio file '" + path + "' is sampled at " + std::to_string(info_.samplerate) +
            " Hz: the rate converter takes " +
            std::to_string(static_cast<int>(signal_rate_hz / max_rate_ratio) + 1) + " to " +
            std::to_string(static_cast<long>(signal_rate_hz * max_rate_ratio)) + " Hz");
      }
      int error = 0;
      converter_ = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
      if (converter_ == nullptr) {
        sf_close(file_);
        throw std::runtime_error("audio file '" + path +
                                 "': rate conversion: " + src_strerror(error));
      }
      ratio_ = signal_rate_hz / info_.samplerate;
    }
  }
  ~AudioFile() override {
    if (converter_ != nullptr) src_delete(converter_);
    sf_close(file_);
  }
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  void read(std::int32_t* out, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      std::size_t got =
          converter_ == nullptr ? direct(out + done, n - done) : converted(out + done, n - done);
      if (got == 0) break;
      done += got;
    }
    std::fill(out + done, out + n, 0);
  }

 private:
  static constexpr std::size_t block = 1024;

  // A recording in floating point can hold NaN or infinity, which are no signal at all (and
  // would become speeds from nothing): the first one in the channel refuses the file, by its
  // time. Integer formats hold numbers only.
  void refuse_non_numbers() {
    int subtype = info_.format & SF_FORMAT_SUBMASK;
    if (subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE) return;
    auto channels = static_cast<std::size_t>(info_.channels);
    std::uint64_t frame = 0;
    for (;;) {
      sf_count_t got = sf_readf_double(file_, frames_.data(), static_cast<sf_count_t>(block));
      if (got <= 0) break;
      for (sf_count_t i = 0; i < got; ++i, ++frame) {
        double v = frames_[static_cast<std::size_t>(i) * channels + channel_];
        if (std::isfinite(v)) continue;
        sf_close(file_);
        char text[96];
        std::snprintf(text, sizeof text, "' holds %s at %.6f s (frame %llu): it is no recording",
                      std::isnan(v) ? "a sample that is not a number" : "an infinite sample",
                      static_cast<double>(frame) / info_.samplerate,
                      static_cast<unsigned long long>(frame));
        throw std::runtime_error("audio file '" + path_ + text);
      }
    }
    if (sf_seek(file_, 0, SEEK_SET) != 0) {
      sf_close(file_);
      throw std::runtime_error("audio file '" + path_ + "' cannot be read again from its start");
    }
  }

  // Up to `max` samples of the channel, at the file's rate, scaled to +/-1.0; 0 at the end
  // (after the last loop, or for a file without frames).
  std::size_t pull(double* dst, std::size_t max) {
    if (ended_) return 0;
    std::size_t want = std::min(max, block);
    sf_count_t got = sf_readf_double(file_, frames_.data(), static_cast<sf_count_t>(want));
    if (got <= 0 && at_end_ == AtEnd::loop && info_.frames > 0 &&
        sf_seek(file_, 0, SEEK_SET) == 0) {
      got = sf_readf_double(file_, frames_.data(), static_cast<sf_count_t>(want));
    }
    if (got <= 0) {
      ended_ = true;
      return 0;
    }
    auto channels = static_cast<std::size_t>(info_.channels);
    for (sf_count_t i = 0; i < got; ++i)
      dst[i] = frames_[static_cast<std::size_t>(i) * channels + channel_];
    return static_cast<std::size_t>(got);
  }

  // The file at 22050 Hz: its 32-bit samples pass exactly.
  std::size_t direct(std::int32_t* out, std::size_t n) {
    std::array<double, block> buf;
    std::size_t got = pull(buf.data(), std::min(n, block));
    for (std::size_t i = 0; i < got; ++i) out[i] = to_word(buf[i] * full_scale);
    return got;
  }

  // Other rates through the converter, fed a block at a time; at the end it is flushed.
  std::size_t converted(std::int32_t* out, std::size_t n) {
    std::array<float, block> result;
    for (;;) {
      if (in_used_ == in_.size() && !flushing_) {
        std::array<double, block> buf;
        std::size_t got = pull(buf.data(), block);
        in_.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
        in_used_ = 0;
        if (got == 0) flushing_ = true;
      }
      SRC_DATA data{};
      data.data_in = in_.data() + in_used_;
      data.input_frames = static_cast<long>(in_.size() - in_used_);
      data.data_out = result.data();
      data.output_frames = static_cast<long>(std::min(n, block));
      data.end_of_input = flushing_ ? 1 : 0;
      data.src_ratio = ratio_;
      if (src_process(converter_, &data) != 0) return 0;
      in_used_ += static_cast<std::size_t>(data.input_frames_used);
      for (long i = 0; i < data.output_frames_gen; ++i)
        out[i] = to_word(result[static_cast<std::size_t>(i)] * full_scale);
      if (data.output_frames_gen > 0) return static_cast<std::size_t>(data.output_frames_gen);
      if (flushing_) return 0;
    }
  }

  std::string path_;
  unsigned channel_;
  AtEnd at_end_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
  std::vector<double> frames_;
  SRC_STATE* converter_ = nullptr;
  double ratio_ = 1;
  std::vector<float> in_;
  std::size_t in_used_ = 0;
  bool flushing_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<SignalSource> audio_file(const std::string& path, unsigned channel, AtEnd at_end) {
  return std::make_unique<AudioFile>(path, channel, at_end);
}

}  // namespace sim
