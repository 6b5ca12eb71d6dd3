// Start-up order, the tick's request rates and the main loop's service rules, with the real
// main module on the simulated board and recording stand-ins for the modules it calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "codecport.h"
#include "cortex_m.h"
#include "fresh_board.h"
#include "glyphpane.h"
#include "sim_adc.h"
#include "sim_board.h"
#include "sim_core.h"
#include "specmath.h"
#include "spectrum.h"
#include "speed.h"

// ---- Stand-ins for the modules main calls. Each records its calls; tests script them.
alignas(4) volatile std::int32_t speed_on = 0;
alignas(4) volatile std::int32_t timer = 0;
alignas(4) volatile std::int32_t adc_on = 0;
alignas(4) volatile std::int32_t spectrum_on = 0;

namespace {

std::vector<std::string> calls;
std::vector<std::string> printed;  // display_print_string's texts, with their row
std::vector<sim::Cycles> app_times, speed_times, spectrum_times;
sim::Cycles calibration_end = 0;
std::function<void()> on_app;  // what the menu step does, scripted per test
std::uint32_t reload_at_calibration = 0, control_at_calibration = 0;
std::uint8_t priority_at_calibration = 0;

}  // namespace

void display_init() {
  EXPECT_TRUE(sim::board_initialised());
  EXPECT_TRUE(sim::joystick_initialised());
  calls.push_back("display_init");
}
void display_set_landscape(std::uint8_t flag) {
  calls.push_back("display_set_landscape " + std::to_string(flag));
}
void display_print_string(std::uint32_t row, std::uint32_t, const char* text) {
  printed.push_back(std::to_string(row) + " " + text);
}
void dsp_init() { calls.push_back("dsp_init"); }
std::int32_t uda1380_init(std::int32_t input) {
  calls.push_back("uda1380_init " + std::to_string(input));
  return -1;  // start-up goes on whatever the codec answered
}
void speed_calibrate() {
  calls.push_back("speed_calibrate");
  reload_at_calibration = sim::systick_reload();
  control_at_calibration = sim::systick_control();
  priority_at_calibration = sim::systick_priority_byte();
  if (control_at_calibration == 0) return;
  timer = 200;  // two seconds, as the real calibration waits
  while (timer != 0) cpu_wfi();
  calibration_end = sim::now();
}
void app_system() {
  app_times.push_back(sim::now());
  if (on_app) on_app();
}
void spectrum() { spectrum_times.push_back(sim::now()); }
void speed() { speed_times.push_back(sim::now()); }

namespace {

constexpr sim::Cycles tick = 204'000'000 / 100 - 1;  // one cycle short of 10 ms

// Powers on and runs until `seconds` of virtual time have passed.
sim::RunResult run_for(double seconds) {
  sim::power_off_at(sim::from_seconds(seconds));
  return sim::run_firmware();
}

std::size_t count_in(const std::vector<sim::Cycles>& times, sim::Cycles from, sim::Cycles to) {
  std::size_t n = 0;
  for (sim::Cycles t : times) n += (t >= from && t < to) ? 1 : 0;
  return n;
}

}  // namespace

TEST(Startup, RunsInOrderAndProgramsTheTickBeforeCalibrating) {
  in_fresh_board([] {
    sim::RunResult r = run_for(3.0);
    EXPECT_EQ(r.end, sim::RunEnd::powered_off) << r.reason;
    EXPECT_EQ(calls, (std::vector<std::string>{"display_init", "display_set_landscape 1",
                                               "dsp_init", "uda1380_init 12", "speed_calibrate"}));
    // The stand-in codec did not start: start-up says so in one line and goes on.
    EXPECT_EQ(printed, (std::vector<std::string>{"2 Codec did not start: no signal to measure."}));
    EXPECT_EQ(reload_at_calibration, 204'000'000u / 100u - 2u);
    EXPECT_EQ(priority_at_calibration, 0xE0);
    EXPECT_EQ(control_at_calibration, 7u);
  });
}

TEST(Startup, FirstMenuStepRunsAtOnceAfterCalibration) {
  in_fresh_board([] {
    run_for(2.5);
    ASSERT_FALSE(app_times.empty());
    EXPECT_EQ(calibration_end, 200 * tick) << "timer 200 runs out on the 200th tick";
    EXPECT_EQ(app_times.front(), calibration_end) << "run_app was already raised";
    EXPECT_EQ(app_times.size(), 1u + (sim::from_seconds(2.5) - calibration_end) / (10 * tick));
  });
}

TEST(Startup, TickTooFastForTheReloadIsNotProgrammedAndTheMeterWaits) {
  in_fresh_board([] {
    sim::set_core_clock(1'677'721'800);  // SystemCoreClock / 100 - 1 > 0xFFFFFF
    sim::RunResult r = run_for(1.0);
    EXPECT_EQ(sim::systick_reload(), 0u);
    EXPECT_EQ(control_at_calibration, 0u);
    // Nothing can wake the loop: the meter sleeps on its calibration until power-off.
    EXPECT_EQ(r.end, sim::RunEnd::powered_off) << r.reason;
    EXPECT_TRUE(app_times.empty());
  });
}

// Request rates with each mode on, and with all off, over ten seconds after calibration.
struct RateCase {
  const char* name;
  bool adc, spectrum, speed;
  std::size_t adc_starts, spectrum_frames, speed_steps;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class Rates : public ::testing::TestWithParam<RateCase> {};

TEST_P(Rates, TenSecondsGiveTheNominalCounts) {
  in_fresh_board([] {
    const RateCase& c = GetParam();
    on_app = [&c] {
      adc_on = c.adc;
      spectrum_on = c.spectrum;
      speed_on = c.speed;
    };
    run_for(12.0);
    sim::Cycles from = calibration_end + 1, to = from + 1000 * tick;
    EXPECT_EQ(count_in(app_times, from, to), 100u);
    EXPECT_EQ(count_in(spectrum_times, from, to), c.spectrum_frames);
    EXPECT_EQ(count_in(speed_times, from, to), c.speed_steps);
    if (c.adc) {
      EXPECT_NEAR(static_cast<double>(sim::adc_starts()), 100.0, 1.0);
    } else {
      EXPECT_EQ(sim::adc_starts(), 0u);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, Rates,
                         ::testing::Values(RateCase{"off", false, false, false, 0, 0, 0},
                                           RateCase{"speed", true, false, true, 100, 0, 200},
                                           RateCase{"spectrum", true, true, false, 100, 100, 0}),
                         [](const ::testing::TestParamInfo<RateCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(ModeCounters, KeepTheirValueWhileTheModeIsOff) {
  in_fresh_board([] {
    // Speed on from a menu step for seven and a half ticks: the counter (5) raises a request
    // at the 5th tick, then runs 2 more and stops at 3. Back on between two ticks, the next
    // request comes at the 3rd tick after that.
    static sim::Cycles on_at = 0, back_on_at = 0;
    on_app = [] {
      if (on_at == 0) {
        on_at = sim::now();
        speed_on = 1;
        sim::schedule_at(on_at + 7 * tick + tick / 2, [] { speed_on = 0; });
        sim::schedule_at(on_at + 7 * tick + 50 * tick + tick / 2, [] {
          back_on_at = sim::now();
          speed_on = 1;
        });
      }
    };
    run_for(4.0);
    ASSERT_GE(speed_times.size(), 2u);
    EXPECT_EQ(speed_times[0], on_at + 5 * tick);
    // back_on_at is mid-tick; the third tick after it is the first request.
    sim::Cycles next_tick = on_at + 58 * tick;
    EXPECT_EQ(speed_times[1], next_tick + 2 * tick);
    EXPECT_GT(next_tick, back_on_at);
  });
}

TEST(RequestFlags, RaisedWhileOffAreServedOnTheFirstPassBackOn) {
  in_fresh_board([] {
    // The spectrum counter and the menu counter both run 10 ticks, so the tick that raises
    // the first frame request also raises a menu step, and that step turns the mode off
    // before the loop reaches the request: it stays set. Three steps later the menu turns
    // the mode on again, and the frame runs later in that same pass.
    static int step = 0;
    static sim::Cycles off_at = 0, back_on = 0;
    on_app = [] {
      ++step;
      if (step == 1) spectrum_on = 1;
      if (step == 2) {
        off_at = sim::now();
        spectrum_on = 0;
      }
      if (step == 5) {
        back_on = sim::now();
        spectrum_on = 1;
      }
    };
    run_for(3.0);
    ASSERT_GE(spectrum_times.size(), 2u);
    EXPECT_EQ(back_on, off_at + 30 * tick);
    EXPECT_EQ(spectrum_times[0], back_on) << "served in the pass that turned the mode on";
    EXPECT_EQ(spectrum_times[1], back_on + 10 * tick) << "the counter went on from 10";
  });
}

TEST(Timer, CountsDownOncePerTickAndStaysAtZero) {
  in_fresh_board([] {
    static sim::Cycles loaded_at = 0;
    static std::vector<std::int32_t> seen;
    on_app = [] {
      if (loaded_at != 0) return;
      loaded_at = sim::now();
      timer = 200;
      for (int k : {199, 200, 201, 300}) {
        sim::schedule_at(loaded_at + static_cast<sim::Cycles>(k) * tick + tick / 2,
                         [] { seen.push_back(std::int32_t{timer}); });
      }
    };
    run_for(6.0);
    // The menu step runs right after a tick, so the 200th tick after it is the last one.
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 0, 0, 0}));
  });
}
