// Live capture through SDL2: samples from the sound card reach the signal source in order.
// Where the machine has no capture device the test is skipped and says so; SDL's file-backed
// "disk" driver stands in for a sound card with a known signal.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "sim_live.h"

namespace {

TEST(LiveCapture, DeliversTheSoundCardsSamplesInOrder) {
  // A capture "card" that plays back a ramp: SDL's disk driver reads it from a file.
  std::string path = ::testing::TempDir() + "velmark_live_in.raw";
  std::vector<std::int32_t> ramp(22050);
  for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<std::int32_t>(k * 65537);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ramp.data()),
              static_cast<std::streamsize>(ramp.size() * sizeof ramp[0]));
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);  // the driver is chosen when the sound system opens
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILEIN", path.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "1", 1);
  std::unique_ptr<sim::SignalSource> live;
  try {
    live = sim::live_capture();
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no sound-card capture device here: " << e.what();
  }
  std::vector<std::int32_t> got(4096);
  live->read(got.data(), got.size());
  // The card's first block may be cut, but what comes is the ramp, in order, without gaps.
  std::size_t first = 0;
  while (first < got.size() && got[first] == 0) ++first;
  ASSERT_LT(first, got.size()) << "the capture delivered only silence";
  std::size_t start = static_cast<std::size_t>(got[first] / 65537);
  for (std::size_t k = first; k < got.size(); ++k) {
    ASSERT_EQ(got[k], ramp[start + k - first]) << "sample " << k;
  }
  std::remove(path.c_str());
}

TEST(LiveCapture, AMissingDeviceIsNamedWithTheDevicesThereAre) {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  try {
    sim::live_capture("no such sound card");
    FAIL() << "a missing device was opened";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("'no such sound card'"), std::string::npos) << e.what();
  }
}

// The machine's own sound card, where it has one: a quarter second of samples comes at
// the card's pace, neither at once nor after a stall.
TEST(LiveCapture, CapturesFromTheMachinesSoundCard) {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  unsetenv("SDL_AUDIODRIVER");
  std::unique_ptr<sim::SignalSource> live;
  try {
    live = sim::live_capture();
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no sound-card capture device on this machine: " << e.what();
  }
  std::vector<std::int32_t> got(5512);
  live->read(got.data(), 256);  // the card has started
  auto start = std::chrono::steady_clock::now();
  live->read(got.data(), got.size());
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(wall, 0.1);
  EXPECT_LT(wall, 0.5);
}

}  // namespace
