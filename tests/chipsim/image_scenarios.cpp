// The flash image itself on the emulated LPC4357, against the host simulator: the same
// options, key scripts and signal for both, then the screens and the files compared. SimRun by
// `./dev test` after the image is built: image_scenarios IMAGE.elf.
#include <elf.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string image_path;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

struct SimRun {
  std::string dir, out;
  int status = -1;
};

// One `velmark sim` in a folder of its own; `chip` runs the image on the emulated board.
SimRun sim(const std::string& name, bool chip, const std::string& args) {
  SimRun r;
  char tmpl[] = "/tmp/velmark-image-XXXXXX";
  r.dir = mkdtemp(tmpl);
  const std::string cmd = "cd " + r.dir + " && " + VELMARK_TOOL + " sim --headless " +
                          (chip ? "--image " + image_path + " " : std::string()) + args +
                          " > out.txt 2>&1";
  r.status = std::system(cmd.c_str());
  r.out = slurp(r.dir + "/out.txt");
  std::printf("[%s on the %s]\n%s", name.c_str(), chip ? "emulated chip" : "host", r.out.c_str());
  return r;
}

constexpr const char* clock = "--clock \"2026-12-21 14:30:00\" ";

void same_png(const SimRun& host, const SimRun& chip, const std::string& file) {
  const std::string a = slurp(host.dir + "/" + file), b = slurp(chip.dir + "/" + file);
  ASSERT_FALSE(a.empty()) << file << " missing on the host";
  ASSERT_FALSE(b.empty()) << file << " missing on the chip";
  EXPECT_TRUE(a == b) << file << " differs between the host and the chip";
}

TEST(ImageScenario, PowerOnReachesTheAngleScreenPixelForPixelAsOnTheHost) {
  const std::string args = std::string(clock) + "--no-card --keys \"shot tilt.png\"";
  const SimRun host = sim("power-on", false, args), chip = sim("power-on", true, args);
  ASSERT_EQ(host.status, 0);
  ASSERT_EQ(chip.status, 0) << chip.out;
  same_png(host, chip, "tilt.png");
  // The summary carries the profile of the chip's time.
  EXPECT_NE(chip.out.find("profile:"), std::string::npos);
  EXPECT_NE(chip.out.find("stack high-water"), std::string::npos);
}

TEST(ImageScenario, WelchWalkShowsTheHostsMenusAndWritesItsSpeedLog) {
  const std::string args =
      std::string(clock) + "--keys @" + VELMARK_SOURCE_DIR + "/tools/velmark/welch_walk.keys";
  const SimRun host = sim("Welch walk", false, args), chip = sim("Welch walk", true, args);
  ASSERT_EQ(host.status, 0);
  EXPECT_EQ(chip.status, 0) << chip.out;
  for (const char* shot : {"1-tilt.png", "3-menu.png", "4-algorithm.png"})
    same_png(host, chip, shot);
  // The host's speed log, by name, is on the chip's card too.
  const auto log = host.out.find(".VLM");
  ASSERT_NE(log, std::string::npos);
  const std::string name =
      host.out.substr(host.out.rfind(' ', log) + 1, log + 4 - host.out.rfind(' ', log) - 1);
  EXPECT_NE(chip.out.find(name), std::string::npos) << "no " << name << " on the chip's card";
}

TEST(ImageScenario, AnalyzerRunLeavesAndReturnsToTheHostsMenu) {
  const std::string args = std::string(clock) +
                           "--target \"speed=80 from=3 to=20 level=-10\" --keys "
                           "\"press wait 0.5 press wait 0.5 shot menu.png down press wait 2 "
                           "shot spectrum.png press wait 0.3 shot back.png\"";
  const SimRun host = sim("analyzer", false, args), chip = sim("analyzer", true, args);
  ASSERT_EQ(host.status, 0);
  ASSERT_EQ(chip.status, 0) << chip.out;
  same_png(host, chip, "menu.png");
  same_png(host, chip, "back.png");
  EXPECT_NE(chip.out.find("analyzer"), std::string::npos) << "no analyzer frames in the profile";
}

// The spectrum estimates copy the ring with the codec's interrupt on: its FIFO never
// overflows, though each copy outlasts the FIFO many times over.
TEST(ImageScenario, TheCodecLosesNoSampleWhileTheAnalyzerRuns) {
  const std::string args = std::string(clock) +
                           "--target \"speed=80 from=3 to=20 level=-10\" --keys \"press wait 0.5 "
                           "press wait 0.5 down press wait 3\" --run-for 7";
  const SimRun chip = sim("analyzer, still running at the end", true, args);
  ASSERT_EQ(chip.status, 0) << chip.out;
  ASSERT_NE(chip.out.find("analyzer "), std::string::npos) << "no analyzer frames in the profile";
  EXPECT_NE(chip.out.find("I2S0 receive at 22049.95 Hz, 0 words dropped"), std::string::npos)
      << chip.out;
}

// The samples of a mono WAV file as integers.
std::vector<int> samples(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int> v(static_cast<std::size_t>(info.frames * info.channels));
  sf_read_int(f, v.data(), static_cast<sf_count_t>(v.size()));
  sf_close(f);
  return v;
}

TEST(ImageScenario, NamedRecordingHoldsTheSameSignalAsOnTheHost) {
  const std::string args = std::string(clock) +
                           "--target \"speed=80 from=3 to=20 level=-10\" --keys \"press wait 0.5 "
                           "press wait 0.5 down*2 press wait 2 press wait 0.3 down*2 right up*2 "
                           "right down wait 0.5 shot name.png press wait 2 shot saved.png\"";
  const SimRun host = sim("recording", false, args), chip = sim("recording", true, args);
  ASSERT_EQ(host.status, 0);
  ASSERT_EQ(chip.status, 0) << chip.out;
  same_png(host, chip, "name.png");
  for (const SimRun* r : {&host, &chip}) {
    const std::string get = std::string(VELMARK_TOOL) + " card get " + r->dir +
                            "/card.img CAB.WAV " + r->dir + "/CAB.WAV > /dev/null 2>&1";
    ASSERT_EQ(std::system(get.c_str()), 0) << "no CAB.WAV on the card in " << r->dir;
  }
  const std::vector<int> a = samples(host.dir + "/CAB.WAV"), b = samples(chip.dir + "/CAB.WAV");
  ASSERT_GT(a.size(), 10000u);
  ASSERT_GT(b.size(), 10000u);
  // The chip's recording starts later in the signal than the host's: its script starts at
  // its first menu step, which its slower calibration steps put later. The lag is the one
  // at which the chip's first samples are found in the host's recording; from there on the
  // two hold the same signal, sample for sample.
  std::map<int, std::size_t> first_at;
  for (std::size_t i = 0; i < a.size(); ++i) first_at.emplace(a[i], i);
  std::map<long, std::size_t> votes;
  for (std::size_t j = 0; j < std::min<std::size_t>(b.size(), 2000); ++j) {
    auto it = first_at.find(b[j]);
    if (it != first_at.end()) ++votes[static_cast<long>(it->second) - static_cast<long>(j)];
  }
  ASSERT_FALSE(votes.empty()) << "no sample of the chip's recording is in the host's";
  long best_lag = 0;
  std::size_t best_votes = 0;
  for (const auto& [lag, n] : votes)
    if (n > best_votes) {
      best_votes = n;
      best_lag = lag;
    }
  std::size_t best = 0, overlap = 0;
  for (std::size_t j = 0; j < b.size(); ++j) {
    const long i = static_cast<long>(j) + best_lag;
    if (i < 0 || static_cast<std::size_t>(i) >= a.size()) continue;
    ++overlap;
    if (a[static_cast<std::size_t>(i)] == b[j]) ++best;
  }
  std::printf(
      "recording: the chip's starts %ld samples later; %zu of %zu overlapping samples equal\n",
      best_lag, best, overlap);
  ASSERT_GT(overlap, 10000u);
  EXPECT_EQ(best, overlap);
}

// The virtual seconds the chip ran, from the profile's cycle count at 204 MHz; -1 without it.
double chip_seconds(const std::string& out) {
  const auto at = out.find("MHz, ");
  return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 5) * 1e6 / 204e6;
}

// A run that is to end while the meter saves its recording goes on until the meter is back
// in its main loop: the card is clean and CAB.WAV is there whole, or not yet there. The
// save of this script runs from about 10.53 s to 10.62 s of the chip's time; the cuts
// bracket it.
TEST(ImageScenario, ARunEndingDuringTheSaveWaitsForIt) {
  const std::string args = std::string(clock) +
                           "--target \"speed=80 from=3 to=20 level=-10\" --keys \"press wait 0.5 "
                           "press wait 0.5 down*2 press wait 2 press wait 0.3 down*2 right up*2 "
                           "right down wait 0.5 press wait 2\"";
  const SimRun whole = sim("uncut save", true, args);
  ASSERT_EQ(whole.status, 0) << whole.out;
  const std::string get = std::string(VELMARK_TOOL) + " card get card.img CAB.WAV CAB.WAV";
  ASSERT_EQ(std::system(("cd " + whole.dir + " && " + get + " > /dev/null").c_str()), 0);
  const std::string reference = slurp(whole.dir + "/CAB.WAV");
  ASSERT_GT(reference.size(), 100000u);

  std::vector<double> cuts;
  for (int k = 0; k < 8; ++k) cuts.push_back(10.50 + 0.02 * k);
  char tmpl[] = "/tmp/velmark-cuts-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  std::string all;
  for (double cut : cuts) {
    const std::string dir = root + "/" + std::to_string(cut);
    all += "(mkdir -p " + dir + " && cd " + dir + " && " + VELMARK_TOOL +
           " sim --headless --image " + image_path + " " + args + " --run-for " +
           std::to_string(cut) + " > out.txt 2>&1; echo $? > status) & ";
  }
  ASSERT_EQ(std::system((all + "wait").c_str()), 0);
  int absent = 0, waited = 0;
  for (double cut : cuts) {
    const std::string dir = root + "/" + std::to_string(cut);
    SCOPED_TRACE("--run-for " + std::to_string(cut));
    const std::string out = slurp(dir + "/out.txt");
    EXPECT_EQ(std::atoi(slurp(dir + "/status").c_str()), 0) << out;
    // The volume starts where the card's partition entry says.
    const std::string fsck =
        "cd " + dir +
        " && dd if=card.img of=vol.img bs=512 skip=$(($(od -An -tu4 -j 454 -N 4 "
        "card.img))) status=none && fsck.fat -n vol.img > fsck.txt 2>&1";
    EXPECT_EQ(std::system(fsck.c_str()), 0) << slurp(dir + "/fsck.txt");
    if (std::system(("cd " + dir + " && " + get + " > /dev/null 2>&1").c_str()) != 0) {
      ++absent;
      continue;
    }
    EXPECT_TRUE(slurp(dir + "/CAB.WAV") == reference) << "CAB.WAV is not the uncut run's";
    if (chip_seconds(out) > cut + 0.01) ++waited;
  }
  EXPECT_GE(absent, 1) << "no cut fell before the save";
  // The four from 10.54 s to 10.60 s fall inside the save, its first moments included.
  EXPECT_GE(waited, 4) << "a run that was to end inside the save did not wait for it";
}

TEST(ImageScenario, AnImageWithoutItsChecksumIsReportedAsTheBootRomSeesIt) {
  // Word 7 of the vector table changed: the boot ROM would fall into ISP.
  std::string elf = slurp(image_path);
  ASSERT_GT(elf.size(), sizeof(Elf32_Ehdr));
  Elf32_Ehdr eh;
  std::memcpy(&eh, elf.data(), sizeof eh);
  std::size_t word7 = 0;
  for (unsigned k = 0; k < eh.e_phnum; ++k) {
    Elf32_Phdr ph;
    std::memcpy(&ph, elf.data() + eh.e_phoff + k * eh.e_phentsize, sizeof ph);
    if (ph.p_type == PT_LOAD && ph.p_paddr == 0x1A000000 && ph.p_filesz >= 32)
      word7 = ph.p_offset + 28;
  }
  ASSERT_NE(word7, 0u) << "no segment at the start of flash bank A";
  elf[word7] = static_cast<char>(elf[word7] ^ 1);
  char tmpl[] = "/tmp/velmark-broken-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/broken.elf", std::ios::binary) << elf;
  const std::string cmd = std::string(VELMARK_TOOL) + " sim --headless --no-card --image " + dir +
                          "/broken.elf --run-for 1 > " + dir + "/out.txt 2>&1";
  EXPECT_NE(std::system(cmd.c_str()), 0);
  const std::string out = slurp(dir + "/out.txt");
  EXPECT_NE(out.find("ISP"), std::string::npos) << out;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: image_scenarios IMAGE.elf [gtest options]\n");
    return 2;
  }
  image_path = argv[1];
  if (image_path[0] != '/') image_path = std::string(getcwd(nullptr, 0)) + "/" + image_path;
  return RUN_ALL_TESTS();
}
