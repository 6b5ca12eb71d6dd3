// The panel controller's model against its documented start-up: the documented writes light
// the screen; each departure from them leaves it dark and names the first register that
// differs and how.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "panel.h"

namespace {

struct Write {
  std::uint8_t reg, value;
  double pause_ms;
};
using Sequence = std::vector<Write>;

// The documented start-up, each pause at exactly its documented minimum.
Sequence documented() {
  Sequence s;
  for (const parts::PanelStartStep& step : parts::panel_start_sequence())
    s.push_back({step.reg, step.value, static_cast<double>(step.pause_ms)});
  return s;
}

std::size_t find(const Sequence& s, std::uint8_t reg, std::uint8_t value) {
  auto it = std::find_if(s.begin(), s.end(),
                         [&](const Write& w) { return w.reg == reg && w.value == value; });
  EXPECT_NE(it, s.end());
  return static_cast<std::size_t>(it - s.begin());
}

// The documented start-up with one write's value changed, one write left out, or one
// pause changed.
std::function<Sequence()> with_value(std::uint8_t reg, std::uint8_t value, std::uint8_t to) {
  return [=] {
    Sequence s = documented();
    s[find(s, reg, value)].value = to;
    return s;
  };
}
std::function<Sequence()> without(std::uint8_t reg, std::uint8_t value) {
  return [=] {
    Sequence s = documented();
    s.erase(s.begin() + static_cast<long>(find(s, reg, value)));
    return s;
  };
}
std::function<Sequence()> with_pause(std::uint8_t reg, std::uint8_t value, double ms) {
  return [=] {
    Sequence s = documented();
    s[find(s, reg, value)].pause_ms = ms;
    return s;
  };
}

// Sends the writes as the board's link does: each a selected transaction of the start byte
// and the index, then one of the start byte and the value, 8-bit frames at 10 MHz.
parts::Panel run(const Sequence& writes) {
  parts::Panel panel;
  constexpr double frame_s = 0.8e-6, between_s = 2e-6;
  double t = 0.1;
  auto transaction = [&](std::uint8_t start, std::uint8_t byte) {
    panel.select(true);
    for (std::uint8_t b : {start, byte}) {
      panel.transfer(b, t, t + frame_s);
      t += frame_s;
    }
    panel.select(false);
    t += between_s;
  };
  for (const Write& w : writes) {
    transaction(0x70, w.reg);
    transaction(0x72, w.value);
    t += w.pause_ms * 1e-3;
  }
  return panel;
}

// The sequence our driver wrote before it followed the documentation.
const Sequence old_driver = {
    {0x1B, 0x1B, 0},  {0x1A, 0x01, 0},  {0x24, 0x2F, 0}, {0x25, 0x57, 0}, {0x23, 0x8D, 0},
    {0x18, 0x36, 0},  {0x19, 0x01, 20}, {0x01, 0x00, 0}, {0x1F, 0x88, 5}, {0x1F, 0x80, 5},
    {0x1F, 0x90, 5},  {0x1F, 0xD0, 20}, {0x17, 0x05, 0}, {0x31, 0x02, 0}, {0x36, 0x00, 0},
    {0x28, 0x38, 40}, {0x28, 0x3C, 0},
};

struct Case {
  const char* name;
  std::function<Sequence()> writes;
  const char* finding;  // what the verdict must say; empty: the screen lights
};

TEST(PanelModel, DocumentedStartUpLightsTheScreenAndEachDepartureNamesItsRegister) {
  const Case cases[] = {
      {"documented", documented, ""},
      {"the other package's orientation 16 = A0", with_value(0x16, 0x00, 0xA0), ""},
      {"17 = 05", with_value(0x17, 0x55, 0x05), "register 17: wrong value 17=05"},
      {"1F step 82 missing", without(0x1F, 0x82),
       "register 1F: wrong value 1F=92 at its step 2 of 4 (a step missing or out of order)"},
      {"1F steps 82 and 92 swapped",
       [] {
         Sequence s = documented();
         std::swap(s[find(s, 0x1F, 0x82)].value, s[find(s, 0x1F, 0x92)].value);
         return s;
       },
       "register 1F: wrong value 1F=92 at its step 2 of 4"},
      {"1 ms after 1F = 88", with_pause(0x1F, 0x88, 1),
       "register 1F: pause too short after 1F=88: 1.0"},
      {"4 ms after 1F = D2", with_pause(0x1F, 0xD2, 4),
       "register 1F: pause too short after 1F=D2: 4.0"},
      {"F1 not written", without(0xF1, 0x01),
       "register F1: missing write: the documentation writes F1=01"},
      {"28 = 3C before the power steps",
       [] {
         Sequence s = documented();
         const Write gate = s[find(s, 0x28, 0x38)], on = s[find(s, 0x28, 0x3C)];
         s.erase(s.begin() + static_cast<long>(find(s, 0x28, 0x3C)));
         s.erase(s.begin() + static_cast<long>(find(s, 0x28, 0x38)));
         const auto at = s.begin() + static_cast<long>(find(s, 0x1F, 0x88));
         s.insert(s.insert(at, on), gate);
         return s;
       },
       "register 1F: out of order: 1F=88 came after the display was switched on (28=3C)"},
      {"display switched off afterwards",
       [] {
         Sequence s = documented();
         s.push_back({0x28, 0x38, 0});
         return s;
       },
       "register 28: changed to 28=38 after the documented 28=3C"},
      {"the old driver's sequence", [] { return old_driver; },
       "register EA: missing write: the documentation writes EA=00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const parts::Panel panel = run(c.writes());
    const std::string want = c.finding;
    EXPECT_EQ(panel.display_on(), want.empty());
    if (want.empty()) {
      EXPECT_EQ(panel.finding(), "");
    } else {
      EXPECT_EQ(panel.finding().rfind(want, 0), 0u) << panel.finding();
    }
  }
}

TEST(PanelModel, DarkBeforeAnyWriteAndReadsBackItsRegisters) {
  parts::Panel panel;
  EXPECT_FALSE(panel.display_on());
  EXPECT_EQ(panel.finding().rfind("register EA: missing write", 0), 0u) << panel.finding();
  // Index 17, value 55, then a read of it: start byte with RW.
  auto transaction = [&](std::uint8_t start, std::uint8_t byte) {
    panel.select(true);
    panel.transfer(start, 0, 0);
    const std::uint8_t in = panel.transfer(byte, 0, 0);
    panel.select(false);
    return in;
  };
  transaction(0x70, 0x17);
  transaction(0x72, 0x55);
  EXPECT_EQ(transaction(0x73, 0x00), 0x55);
  // A transaction that starts with anything but a start byte is ignored and noted.
  panel.select(true);
  panel.transfer(0x17, 0, 0);
  panel.transfer(0x05, 0, 0);
  panel.select(false);
  EXPECT_TRUE(panel.bad_start());
  EXPECT_EQ(panel.reg(0x17), 0x55);
}

}  // namespace
