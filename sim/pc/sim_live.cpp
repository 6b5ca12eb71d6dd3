// SDL2 audio capture as a signal source. SDL delivers blocks from its own thread; they
// queue here until the I2S model pulls them on the simulator's thread.
#include "sim_live.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace sim {
namespace {

// How long a read waits for the card before it fills with silence.
constexpr auto stall_limit = std::chrono::milliseconds(500);
// What the queue holds at most (4 s); older samples are dropped, as a full FIFO drops.
constexpr std::size_t queue_limit = 4 * static_cast<std::size_t>(signal_rate_hz);

// The sound system's libraries print their own diagnostics on standard error while a
// device is looked for (ALSA without a card prints a dozen lines); they are held back, and
// the error this source throws says what failed.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    int null = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

void open_audio() {
  QuietStderr quiet;
  if (SDL_WasInit(SDL_INIT_AUDIO) != 0) return;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    throw std::runtime_error(std::string("live: no sound system: ") + SDL_GetError());
  }
}

std::string join(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string all;
  for (const auto& name : names) all += (all.empty() ? "'" : ", '") + name + "'";
  return all;
}

class LiveSource final : public SignalSource {
 public:
  explicit LiveSource(const std::string& device) {
    open_audio();
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(signal_rate_hz);
    want.format = AUDIO_S32SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = &LiveSource::deliver;
    want.userdata = this;
    SDL_AudioSpec have{};
    QuietStderr quiet;
    id_ = SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 1, &want, &have, 0);
    if (id_ == 0) {
      std::string reason = SDL_GetError();
      std::vector<std::string> devices = live_devices();
      throw std::runtime_error(
          "live: cannot open the capture device " +
          (device.empty() ? std::string("(the default)") : "'" + device + "'") + ": " + reason +
          "; capture devices: " + join(devices));
    }
    SDL_PauseAudioDevice(id_, 0);
  }

  ~LiveSource() override { SDL_CloseAudioDevice(id_); }

  void read(std::int32_t* out, std::size_t n) override {
    std::unique_lock lock(mutex_);
    std::size_t k = 0;
    while (k < n) {
      if (queue_.empty() &&
          !arrived_.wait_for(lock, stall_limit, [this] { return !queue_.empty(); })) {
        break;
      }
      while (k < n && !queue_.empty()) {
        out[k++] = queue_.front();
        queue_.pop_front();
      }
    }
    for (; k < n; ++k) out[k] = 0;
  }

 private:
  static void SDLCALL deliver(void* self, Uint8* stream, int bytes) {
    auto* source = static_cast<LiveSource*>(self);
    const auto* samples = reinterpret_cast<const std::int32_t*>(stream);
    std::size_t count = static_cast<std::size_t>(bytes) / sizeof(std::int32_t);
    {
      std::lock_guard lock(source->mutex_);
      source->queue_.insert(source->queue_.end(), samples, samples + count);
      while (source->queue_.size() > queue_limit) source->queue_.pop_front();
    }
    source->arrived_.notify_one();
  }

  SDL_AudioDeviceID id_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::int32_t> queue_;
};

}  // namespace

std::vector<std::string> live_devices() {
  open_audio();
  std::vector<std::string> names;
  int count = SDL_GetNumAudioDevices(1);
  for (int k = 0; k < count; ++k) {
    if (const char* name = SDL_GetAudioDeviceName(k, 1)) names.emplace_back(name);
  }
  return names;
}

std::unique_ptr<SignalSource> live_capture(const std::string& device) {
  return std::make_unique<LiveSource>(device);
}

}  // namespace sim
