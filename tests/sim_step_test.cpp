// The session driven from outside a slice of virtual time at a time, as a page's timer
// drives it: any slice lands on its moment, changes nothing the firmware sees, and an end
// asked for between slices powers the meter off as closing the window does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "fresh_board.h"
#include "pc_board.h"
#include "session.h"
#include "sim_signal.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* clock_text = "2026-12-21 14:30:00";
constexpr const char* script = "down press wait 1.23 shot menu.png";

// These runs have no card.
struct NoShelf : velmark::CardShelf {
  std::vector<std::string> prepare(const std::string&, bool) override {
    throw std::runtime_error("this run has no card");
  }
  bool look_before(const std::string&, std::string&) override { return false; }
  bool summary(const std::string&, std::vector<std::string>&, std::string&) override {
    return false;
  }
};

velmark::SessionConfig config(double run_for) {
  velmark::SessionConfig c;
  c.keys = script;
  c.no_card = true;
  c.clock = velmark::ClockStart{2026, 12, 21, 14, 30, 0};
  c.run_for = run_for;
  c.signal = "silence";
  c.make_signal = [] { return sim::silence(); };
  return c;
}

class SimStep : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("velmark_step_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "stepped");
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // A run of `run_for` seconds on a fresh PC board in dir_/stepped, powered on and handed
  // to `drive`; the summary's exit status must be 0.
  void stepped_run(double run_for, const std::function<void(velmark::Session&)>& drive) {
    in_fresh_board([&] {
      ASSERT_EQ(chdir((dir_ / "stepped").c_str()), 0);
      velmark::PcBoard board;
      NoShelf shelf;
      velmark::Session session(board, shelf, config(run_for));
      ASSERT_EQ(session.prepare(), 0);
      ASSERT_TRUE(session.start());
      drive(session);
      EXPECT_EQ(session.finish(), 0);
    });
  }

  fs::path dir_;
};

// Slices that fall between the script's moments and the session's looks give the same
// screen, bit for bit, as the program's own run to the end.
TEST_F(SimStep, SlicesOfAnyLengthGiveTheSameRunAsOneToTheEnd) {
  tool_run::Outcome whole =
      tool_run::run(VELMARK_TOOL,
                    {"sim", "--headless", "--no-card", "--signal", "silence", "--clock", clock_text,
                     "--keys", script, "--run-for", "6"},
                    dir_);
  ASSERT_EQ(whole.status, 0) << whole.err;

  stepped_run(6, [](velmark::Session& session) {
    const sim::Cycles slice = sim::from_ms(37.3);
    sim::Cycles expected = 0;
    while (session.step(slice)) {
      expected += slice;
      ASSERT_EQ(session.now(), expected);
    }
    EXPECT_TRUE(session.over());
    EXPECT_FALSE(session.step(slice));
  });
  const std::string shot = tool_run::slurp(dir_ / "menu.png");
  ASSERT_FALSE(shot.empty()) << whole.out;
  EXPECT_EQ(tool_run::slurp(dir_ / "stepped" / "menu.png"), shot);
}

// An end asked for between two slices comes at the session's next look, with the card's
// wait as every ending has it, and the run reports a clean power-off.
TEST_F(SimStep, AnEndAskedBetweenSlicesPowersOffAtTheNextLook) {
  stepped_run(60, [](velmark::Session& session) {
    while (session.now() < sim::from_seconds(3)) ASSERT_TRUE(session.step(sim::from_ms(250)));
    const sim::Cycles asked = session.now();
    session.end_now();
    while (session.step(sim::from_ms(250))) {
    }
    EXPECT_GE(session.now(), asked);
    EXPECT_LE(session.now(), asked + velmark::run_poll_period);
  });
}

}  // namespace
