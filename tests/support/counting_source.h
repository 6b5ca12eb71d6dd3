// A signal whose sample k is k + 1 (wrapping at 32 bits): order, gaps and losses of the
// words it feeds through the codec's I2S model show in what is stored.
#pragma once

#include <cstdint>

#include "sim_signal.h"

class CountingSource : public sim::SignalSource {
 public:
  void read(std::int32_t* out, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int32_t>(++count_);
  }
  void skip(std::size_t n) override { count_ += n; }

 private:
  std::uint32_t count_ = 0;
};
