// The simulator's inputs as text: key scripts (good and bad), their plan in virtual time,
// and the --target and --clock values.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "board.h"
#include "keyscript.h"
#include "sim_board.h"
#include "sim_session.h"

using velmark::Step;
using velmark::StepKind;

namespace {

// Sets no kind, so it relies on a fresh Step already being a key step. This builder and the ones
// below leave every field they don't name at its default, because the tests compare whole Steps.
Step key(std::uint8_t mask, int repeat = 1) {
  Step s;
  s.mask = mask;
  s.repeat = repeat;
  return s;
}
Step wait(double seconds) {
  Step s;
  s.kind = StepKind::wait;
  s.seconds = seconds;
  return s;
}
Step level(int n) {
  Step s;
  s.kind = StepKind::level;
  s.level = n;
  return s;
}
Step card(bool in) {
  Step s;
  s.kind = in ? StepKind::card_in : StepKind::card_out;
  return s;
}
Step shot(const std::string& path) {
  Step s;
  s.kind = StepKind::shot;
  s.path = path;
  return s;
}

// An empty steps list means the script is accepted and asks for nothing, which is different from
// being refused.
struct GoodScript {
  const char* text;
  std::vector<Step> steps;
};

TEST(KeyScript, ReadsEveryTokenAndSeparator) {
  // Doubled commas separate like one, and a comment runs only to its line's end, so the 45 inside
  // one is never read as a count. Repeats multiply: down*100 *100 is 10000 presses, exactly the
  // largest count allowed. Case is ignored in key names and in the .png ending, but the path keeps
  // its own.
  const GoodScript cases[] = {
      {"", {}},
      {"  , \n # nothing but a comment\n", {}},
      {"up down left right press",
       {key(JOY_UP), key(JOY_DOWN), key(JOY_LEFT), key(JOY_RIGHT), key(JOY_PRESS)}},
      {"press,down*3,,press", {key(JOY_PRESS), key(JOY_DOWN, 3), key(JOY_PRESS)}},
      {"down *45", {key(JOY_DOWN, 45)}},
      {"UP Press", {key(JOY_UP), key(JOY_PRESS)}},
      {"wait 2.5 wait 0 wait 3", {wait(2.5), wait(0), wait(3)}},
      {"level 0, level 1023", {level(0), level(1023)}},
      {"card out\ncard in", {card(false), card(true)}},
      {"shot docs/menu.png", {shot("docs/menu.png")}},
      {"press # confirm 45 degrees\r\npress\t# keep the clock\nshot a.PNG",
       {key(JOY_PRESS), key(JOY_PRESS), shot("a.PNG")}},
      {"\xEF\xBB\xBFpress", {key(JOY_PRESS)}},  // a byte-order mark from an editor
      {"down*100 *100", {key(JOY_DOWN, 10000)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmark::parse_key_script(c.text), c.steps) << "script: " << c.text;
  }
}

TEST(KeyScript, RefusesWhatItDoesNotKnowAndSaysWhere) {
  struct Bad {
    const char* text;
    const char* message_part;
  };
  const Bad cases[] = {
      {"press jump", "unknown token 'jump'"},
      {"press\n\nenter", "line 3: unknown token 'enter'"},
      {"down*0", "repeat count"},
      {"down*x", "repeat count"},
      {"down*", "repeat count"},
      {"*3", "repeats nothing"},
      {"wait 1 *3", "repeats nothing"},
      {"wait*2 1", "only keys repeat"},
      {"wait", "needs a number of seconds"},
      {"wait -1", "wait '-1'"},
      {"wait 1s", "wait '1s'"},
      {"wait 1.2.3", "wait '1.2.3'"},
      {"level 1024", "0 to 1023"},
      {"level -1", "0 to 1023"},
      {"level high", "0 to 1023"},
      {"card", "needs 'in' or 'out'"},
      {"card sideways", "card 'sideways'"},
      {"shot", "needs a PNG file name"},
      {"shot menu.bmp", ".png file"},
      {"shot .png", ".png file"},
      {"down*10001", "from 1 to 10000"},
      {"down*100 *101", "at most 10000 times"},
      {"wait 1e7", "wait '1e7': out of range"},
      {"wait nan", "wait 'nan': not a number"},
      {"wait 600000 wait 600000", "spans 1200000 s"},
      {"press \xEF\xBB\xBFpress", "unknown token"},  // a mark inside is no mark
  };
  for (const auto& c : cases) {
    // Caught by hand rather than with EXPECT_THROW because the message is checked too. ADD_FAILURE
    // doesn't end the test, so the remaining rows still run after a script is wrongly accepted.
    try {
      velmark::parse_key_script(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const velmark::ScriptError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << "script: " << c.text << "\nmessage: " << e.what();
    }
  }
}

TEST(KeyScript, RefusesNulBytesAndScriptsBeyondTheirSize) {
  // The explicit length of 6 keeps the NUL in the string. Built from the literal alone, it would
  // end at the fifth character and be the valid script "press".
  EXPECT_THROW(velmark::parse_key_script(std::string("press\0", 6)), velmark::ScriptError);
  // Spaces parse to no steps, so size is the only ground for refusal: one byte over the limit
  // throws, and exactly the limit passes.
  EXPECT_THROW(velmark::parse_key_script(std::string(velmark::max_script_bytes + 1, ' ')),
               velmark::ScriptError);
  EXPECT_TRUE(velmark::parse_key_script(std::string(velmark::max_script_bytes, ' ')).empty());
}

// A script of the largest repeats takes its time step by step: the cursor never holds the
// taps, and it ends where the plan ends.
TEST(KeyScript, CountsRepeatsOutOneAtATime) {
  velmark::ScriptCursor cursor(velmark::parse_key_script("down*10000 up*10000 wait 1"), 0);
  const sim::Cycles tap = sim::key_hold + velmark::key_release;
  velmark::Action a;
  std::uint64_t taps = 0;
  sim::Cycles last = 0;
  while (cursor.next(a)) {
    // Tap n, counted from 0, starts at n * tap, so the count is compared before it is raised.
    ASSERT_EQ(a.at, taps * tap);
    last = a.at;
    ++taps;
  }
  EXPECT_EQ(taps, 20000u);
  // The last tap starts at 19999 * tap, so last + tap is the end of all 20000. The closing wait
  // yields no action, yet still moves the end on by its second.
  EXPECT_EQ(cursor.end(), last + tap + sim::from_seconds(1));
}

TEST(KeyScript, ReadsFromAFileAndNamesItInErrors) {
  std::string path = ::testing::TempDir() + "velmark_keys.txt";
  {
    // The inner block closes the stream, so the text is on disk before the script is loaded.
    std::ofstream out(path);
    out << "# walk to the menu\npress\npress\n";
  }
  EXPECT_EQ(velmark::load_key_script("@" + path),
            (std::vector<Step>{key(JOY_PRESS), key(JOY_PRESS)}));
  {
    std::ofstream out(path);
    out << "press\nhop\n";
  }
  try {
    velmark::load_key_script("@" + path);
    ADD_FAILURE() << "a bad script file was accepted";
  } catch (const velmark::ScriptError& e) {
    EXPECT_NE(std::string(e.what()).find(path + ": key script, line 2"), std::string::npos)
        << e.what();
  }
  std::remove(path.c_str());
  // With the file gone, loading fails with the same ScriptError as a bad script does.
  EXPECT_THROW(velmark::load_key_script("@" + path), velmark::ScriptError);
}

// Taps follow each other at hold + release; waits move the time on; the other steps take
// no time and happen where they stand.
TEST(KeyScript, PlansEveryStepInVirtualTime) {
  // A start other than zero shows that the plan is offset by it.
  const sim::Cycles start = sim::from_seconds(2);
  const sim::Cycles tap = sim::key_hold + velmark::key_release;
  velmark::ScriptCursor cursor(
      velmark::parse_key_script("down*2 wait 1.5 level 200 shot a.png press card out"), start);
  using velmark::Action;
  std::vector<Action> actions;
  for (Action a; cursor.next(a);) actions.push_back(a);
  // down*2 unrolls into two taps and the wait yields no action of its own. Level, shot and press
  // therefore share the moment two taps and 1.5 s after the start, in script order, and card out
  // follows once the press has had its full tap.
  std::vector<Action> expected{
      {start, StepKind::key, JOY_DOWN, 0, {}},
      {start + tap, StepKind::key, JOY_DOWN, 0, {}},
      {start + 2 * tap + sim::from_seconds(1.5), StepKind::level, 0, 200, {}},
      {start + 2 * tap + sim::from_seconds(1.5), StepKind::shot, 0, 0, "a.png"},
      {start + 2 * tap + sim::from_seconds(1.5), StepKind::key, JOY_PRESS, 0, {}},
      {start + 3 * tap + sim::from_seconds(1.5), StepKind::card_out, 0, 0, {}},
  };
  EXPECT_EQ(actions, expected);
  EXPECT_EQ(cursor.end(), start + 3 * tap + sim::from_seconds(1.5));
  // Every tap is seen by a 10 Hz step while held and again while released.
  EXPECT_GT(sim::key_hold, sim::from_ms(100));
  EXPECT_GT(velmark::key_release, sim::from_ms(100));
}

TEST(SimOptions, ReadsTargetsWithDefaultsAndRefusesBadFields) {
  velmark::Target t = velmark::parse_target("speed=72.5 from=10 level=-6");
  EXPECT_DOUBLE_EQ(t.speed_kmh, 72.5);
  EXPECT_DOUBLE_EQ(t.tilt_deg, velmark::default_tilt_deg);
  EXPECT_DOUBLE_EQ(t.from_s, 10);
  EXPECT_DOUBLE_EQ(t.to_s, 15);  // the default span of 5 s
  EXPECT_DOUBLE_EQ(t.level_dbfs, -6);
  EXPECT_EQ(velmark::parse_target(""), velmark::Target{});
  EXPECT_DOUBLE_EQ(t.carrier_hz, 24.1e9) << "the meter's radar";
  EXPECT_DOUBLE_EQ(velmark::parse_target("radar=hb100").carrier_hz, 10.525e9);
  EXPECT_DOUBLE_EQ(velmark::parse_target("radar=24.125GHz").carrier_hz, 24.125e9);
  // Doppler shift is 2 * v * f / c and 1 mph is 0.44704 m/s, so 31.36 Hz/mph gives about 10.5225
  // GHz with c taken as 3e8 m/s, within the 5 MHz tolerance. With c as 299792458 it would be about
  // 10.515 GHz, outside it.
  EXPECT_NEAR(velmark::parse_target("radar=31.36Hz/mph").carrier_hz, 10.525e9, 0.005e9)
      << "the factor quoted for an HB100";

  // from=5 to=5 is refused as a span of no length. NaN needs its own rows because it compares
  // false with any bound, so a plain range test can miss it.
  for (const char* bad : {"speed=fast", "speed", "colour=red", "tilt=90", "speed=-3", "from=5 to=5",
                          "from=-1", "to=nan", "radar=x-band", "radar=0.5GHz", "radar=nanGHz"}) {
    EXPECT_THROW(velmark::parse_target(bad), std::invalid_argument) << bad;
  }
}

TEST(SimOptions, ReadsTheClockStartAndRefusesBadDates) {
  velmark::ClockStart c = velmark::parse_clock("2026-12-21 14:30:05");
  EXPECT_EQ(c.year, 2026);
  EXPECT_EQ(c.month, 12);
  EXPECT_EQ(c.day, 21);
  EXPECT_EQ(c.hour, 14);
  EXPECT_EQ(c.minute, 30);
  EXPECT_EQ(c.second, 5);
  // Most rows put a single field one past its last value; the others lack the time, carry extra
  // text or are no date at all.
  for (const char* bad :
       {"2026-12-21", "2026-13-01 00:00:00", "2026-12-32 00:00:00", "2026-12-21 24:00:00",
        "2026-12-21 12:60:00", "2026-12-21 12:00:60", "2026-12-21 12:00:00 extra", "yesterday"}) {
    EXPECT_THROW(velmark::parse_clock(bad), std::invalid_argument) << bad;
  }
}

TEST(SimOptions, ReadsTheSignalChoice) {
  using velmark::SignalChoice;
  struct Case {
    const char* text;
    SignalChoice choice;
  };
  // A number after a wav path is split off into the last field, which is 1 when none is given. A
  // live name keeps its colon and number whole.
  const Case cases[] = {
      {"synth", {SignalChoice::synth, "", 1}},
      {"silence", {SignalChoice::silence, "", 1}},
      {"wav:road.flac", {SignalChoice::wav, "road.flac", 1}},
      {"wav:road.wav:2", {SignalChoice::wav, "road.wav", 2}},
      {"wav:C:/rec/a.wav", {SignalChoice::wav, "C:/rec/a.wav", 1}},  // only a number picks
      {"live", {SignalChoice::live, "", 1}},
      {"live:USB Audio:0", {SignalChoice::live, "USB Audio:0", 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(velmark::parse_signal(c.text), c.choice) << c.text;
  // The number after a wav path has bounds at both ends, and the words are case-sensitive here,
  // unlike key names in a script.
  for (const char* bad : {"", "wav", "wav:", "wav:a.wav:0", "wav:a.wav:99999", "mp3:a", "Synth"}) {
    EXPECT_THROW(velmark::parse_signal(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
