// Loading the 2,050,000-byte reference file on the simulated board through the whole card
// path (card module, disk layer, SD driver and card model, FAT layer, image file), against
// the host reading the same bytes from the image in the same 4096-byte chunks. The counter
// virtual_ms is how long the load takes on the meter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cardstore.h"
#include "cortex_m.h"
#include "ratio_reporter.h"
#include "sim_core.h"
#include "sim_sdcard.h"

namespace {

constexpr std::uint32_t table_bytes = 2'050'000;

// A 16 MiB card made by mkfs.fat holding pyy.bin, in the slot; removed at exit.
struct BenchCard {
  std::string dir;
  std::string image;
  bool ok = false;
  BenchCard() {
    char name[] = "/tmp/velmark-card-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir = name;
    image = dir + "/card.img";
    std::string table = dir + "/pyy.bin";
    std::string make = "mkfs.fat --invariant -C '" + image + "' 16384 >/dev/null && " + "head -c " +
                       std::to_string(table_bytes) + " /dev/urandom > '" + table +
                       "' && mcopy -i '" + image + "' '" + table + "' ::pyy.bin";
    ok = std::system(make.c_str()) == 0 && sim::sdcard_insert(image);
    SystemCoreClock = sim::core_clock_hz;
    sdmmc_init();
  }
  ~BenchCard() {
    sim::sdcard_eject();
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

BenchCard& bench_card() {
  static BenchCard card;
  return card;
}

std::vector<float>& table() {
  static std::vector<float> t(table_bytes / 4);
  return t;
}

void BM_LoadReference_CardPath(benchmark::State& state) {
  if (!bench_card().ok) {
    state.SkipWithError("cannot make the card image");
    return;
  }
  sim::Cycles virtual_cycles = 0;
  for (auto _ : state) {
    std::uint32_t count = 0;
    sim::Cycles start = sim::now();
    sdmmc_load_float("pyy.bin", table().data(), table_bytes, &count);
    virtual_cycles += sim::now() - start;
    if (count != table_bytes) state.SkipWithError("the load came short");
    benchmark::DoNotOptimize(table().data());
  }
  state.counters["virtual_ms"] =
      sim::to_seconds(virtual_cycles) * 1000.0 / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * table_bytes);
}
BENCHMARK(BM_LoadReference_CardPath)->Unit(benchmark::kMillisecond);

void BM_LoadReference_HostRead(benchmark::State& state) {
  if (!bench_card().ok) {
    state.SkipWithError("cannot make the card image");
    return;
  }
  int fd = open(bench_card().image.c_str(), O_RDONLY);
  auto* out = reinterpret_cast<char*>(table().data());
  for (auto _ : state) {
    // The same amount in the same chunks, from the start of the image.
    for (std::uint32_t at = 0; at < table_bytes; at += 4096) {
      std::uint32_t n = table_bytes - at < 4096 ? table_bytes - at : 4096;
      if (pread(fd, out + at, n, at) != static_cast<ssize_t>(n)) state.SkipWithError("pread");
    }
    benchmark::DoNotOptimize(out);
  }
  close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * table_bytes);
}
BENCHMARK(BM_LoadReference_HostRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return run_benchmarks_with_ratios(argc, argv,
                                    {{"BM_LoadReference_CardPath", "BM_LoadReference_HostRead",
                                      "2,050,000-byte load, card path / host pread"}});
}
