// The speed-log reader as a fuzz target: any bytes are read as a log, and a log that is read
// goes on through the passes and their statistics as `velmark log --stats` takes it. Nothing
// may crash, overflow or hang, and what is read must be within the reader's promises. Built
// like fat_fuzz: with clang a libFuzzer program, with every compiler a replay of seeds and
// mutations (log_fuzz_replay, a CTest test).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "logstats.h"
#include "passes.h"
#include "speedlog.h"

namespace {

void fail_if(bool bad, const char* what) {
  if (!bad) return;
  std::fprintf(stderr, "log_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string problem;
  auto log = velmark::speedlog_parse(std::vector<std::uint8_t>(data, data + size), &problem);
  if (!log) {
    fail_if(problem.empty() || problem.find('\n') != std::string::npos, "a refusal is one line");
    return 0;
  }
  for (float v : log->kmh) {
    fail_if(!std::isfinite(v) || v < 0 || v > velmark::max_log_speed, "a value out of bounds");
  }
  std::vector<velmark::PassSample> samples;
  for (const velmark::Pass& p : velmark::find_passes(*log, velmark::PassRule{})) {
    fail_if(p.first > p.last || p.last >= log->kmh.size(), "a pass outside the log");
    samples.push_back({p.max_kmh, log->start.hour});
  }
  if (!samples.empty()) {
    velmark::PassStats s = velmark::pass_stats(samples, 50.0);
    fail_if(s.histogram.empty() ||
                s.histogram.size() > static_cast<std::size_t>(velmark::histogram_max_bins),
            "a histogram out of bounds");
  }
  return 0;
}

#ifdef LOG_FUZZ_REPLAY
// Seeds (logs the meter writes, a rolled-over clock) and a fixed series of mutations of them.
int main() {
  velmark::SpeedLog log;
  log.start = {2026, 12, 21, 14, 30, 5};
  log.stop = {2026, 12, 21, 14, 31, 5};
  for (int k = 0; k < 400; ++k) log.kmh.push_back(k % 80 < 30 ? 0.0f : 30.0f + (k % 7));
  std::vector<std::vector<std::uint8_t>> seeds = {velmark::speedlog_bytes(log)};
  log.start = {4095, 12, 31, 23, 59, 58};
  log.stop = {0, 1, 1, 0, 0, 10};
  seeds.push_back(velmark::speedlog_bytes(log));
  std::uint32_t x = 1;
  for (const auto& s : seeds) {
    LLVMFuzzerTestOneInput(s.data(), s.size());
    for (int m = 0; m < 20000; ++m) {
      std::vector<std::uint8_t> d = s;
      for (int flips = 0; flips < 1 + m % 8; ++flips) {
        x = x * 1664525u + 1013904223u;
        d[(x >> 8) % d.size()] = static_cast<std::uint8_t>(x >> 24);
      }
      if (m % 97 == 0) d.resize((x >> 4) % d.size());
      LLVMFuzzerTestOneInput(d.data(), d.size());
    }
  }
  std::printf("log_fuzz_replay: %zu seeds, 20000 mutations each\n", seeds.size());
  return 0;
}
#endif
