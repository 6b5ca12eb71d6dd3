// `velmark log` over a card's worth of speed logs: 1,000 logs of an hour each (72,000
// readings apiece, 72 million in all, 288 MB), against a plain read of the same bytes in the
// same run. The counter s_per_100k is the seconds taken per hundred thousand readings.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logtool.h"
#include "ratio_reporter.h"
#include "speedlog.h"

namespace {

namespace fs = std::filesystem;

constexpr int log_count = 1000;
constexpr std::size_t readings_per_log = 72000;  // one hour at 20 a second
constexpr double readings_total = static_cast<double>(log_count) * readings_per_log;

// An hour of traffic: a vehicle every 20 to 50 s, 1 to 3 s long, at 30 to 90 km/h with
// drop-outs, zeros between (made by a fixed linear congruential generator).
std::vector<float> an_hour() {
  std::vector<float> v(readings_per_log, 0.0f);
  std::uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (std::size_t at = 400; at < v.size();) {
    std::size_t len = 20 + next() % 40;
    float speed = 30.0f + static_cast<float>(next() % 600) / 10.0f;
    for (std::size_t k = at; k < std::min(v.size(), at + len); ++k) {
      v[k] = next() % 10 == 0 ? 0.0f : speed + static_cast<float>(next() % 20) / 10.0f;
    }
    at += len + 400 + next() % 600;
  }
  return v;
}

// The folder of logs, made once for the whole run and removed at its end.
const std::string& log_folder() {
  static const std::string folder = [] {
    fs::path dir = fs::temp_directory_path() / ("velmark_log_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    velmark::SpeedLog log;
    log.algorithm = 1;
    log.kmh = an_hour();
    for (int k = 0; k < log_count; ++k) {
      std::int64_t start = velmark::log_time_seconds({2026, 1, 1, 0, 0, 0}) + 3600LL * k;
      log.start = velmark::log_time_from_seconds(start);
      log.stop = velmark::log_time_from_seconds(start + 3600);
      char name[32];
      std::snprintf(name, sizeof name, "L%07d.VLM", k);
      std::string error;
      if (!velmark::speedlog_write_file((dir / name).string(), log, &error)) std::abort();
    }
    return dir.string();
  }();
  // Registered once the name is made, so that it runs before the name is destroyed.
  static const bool removed_at_exit = std::atexit([] { fs::remove_all(log_folder()); }) == 0;
  (void)removed_at_exit;
  return folder;
}

void per_100k(benchmark::State& state) {
  state.counters["s_per_100k"] =
      benchmark::Counter(readings_total / 1e5, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

// The engine of `velmark log` with `o`, its own text output thrown away.
void run_engine(benchmark::State& state, const velmark::LogToolOptions& o) {
  std::FILE* null = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    if (velmark::run_log_tool(o, null, null) != velmark::log_all_read) {
      state.SkipWithError("velmark log failed");
    }
  }
  std::fclose(null);
  per_100k(state);
}

// The reference: every log's bytes read into memory (as `velmark log` reads them), nothing
// else.
void BM_PlainRead(benchmark::State& state) {
  const std::string& dir = log_folder();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().string());
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& n : names) {
      std::ifstream in(n, std::ios::binary | std::ios::ate);
      std::vector<char> b(static_cast<std::size_t>(in.tellg()));
      in.seekg(0);
      in.read(b.data(), static_cast<std::streamsize>(b.size()));
      bytes += static_cast<std::size_t>(in.gcount());
    }
    benchmark::DoNotOptimize(bytes);
  }
  per_100k(state);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(3);

// `velmark log FOLDER --stats --limit 50`: strict reading, passes, summary and statistics.
void BM_LogStats(benchmark::State& state) {
  velmark::LogToolOptions o;
  o.inputs = {log_folder()};
  o.stats = true;
  o.limit = 50;
  run_engine(state, o);
}
BENCHMARK(BM_LogStats)->Unit(benchmark::kMillisecond)->Iterations(3);

// `velmark log FOLDER --passes --csv -o FILE`: one row per pass, written whole.
void BM_LogPassesCsv(benchmark::State& state) {
  velmark::LogToolOptions o;
  o.inputs = {log_folder()};
  o.passes = true;
  o.format = velmark::LogFormat::csv;
  o.output = (fs::path(log_folder()).parent_path() /
              ("velmark_log_bench_" + std::to_string(getpid()) + ".csv"))
                 .string();
  run_engine(state, o);
  fs::remove(o.output);
}
BENCHMARK(BM_LogPassesCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return run_benchmarks_with_ratios(argc, argv,
                                    {{"BM_LogStats/iterations:3", "BM_PlainRead/iterations:3",
                                      "log --stats / plain read of the logs"},
                                     {"BM_LogPassesCsv/iterations:3", "BM_PlainRead/iterations:3",
                                      "log --passes --csv / plain read"}});
}
