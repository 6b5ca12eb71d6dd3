#include "mcb4300.h"

#include <unicorn/unicorn.h>

#include <cstdio>

namespace chipsim {

namespace {

// The pattern the stack and the heap are painted with at reset.
constexpr std::uint32_t paint_word = 0xC5ACCE55;
// The tick raises a speed request every 5 ticks and an analyzer request every 10 (100 Hz).
constexpr int exc_systick = 15;

std::optional<std::uint32_t> symbol_value(const ElfImage& e, const std::string& name) {
  auto s = e.symbol(name);
  if (!s) return std::nullopt;
  return s->value;
}

}  // namespace

Board::Board(const std::string& elf_path, Soc::Inputs inputs)
    : elf_(read_elf(elf_path)), soc_(std::move(inputs)) {
  program(soc_.machine(), elf_);
}

bool Board::power_on() {
  Machine& m = soc_.machine();
  if (!m.reset()) return false;
  paint();
  install_probes();
  install_console();
  return true;
}

bool Board::run_until(Ticks t) { return soc_.machine().run_until(t); }

void Board::tap(Ticks at, std::uint8_t mask, Ticks hold) {
  Machine& m = soc_.machine();
  m.schedule_at(at, [this, mask] { soc_.set_joystick(mask); });
  m.schedule_at(at + hold, [this] { soc_.set_joystick(0); });
}

// The stack (the start-up's main_stack) and the C library's heap, painted so that the
// profile can tell how deep each went.
void Board::paint() {
  Machine& m = soc_.machine();
  if (auto s = elf_.symbol("_ZN12_GLOBAL__N_110main_stackE")) {
    stack_lo_ = s->value;
    stack_hi_ = s->value + s->size;
  } else {
    // Without the symbol, the stack is taken to reach down from the initial SP to the end of
    // the static data.
    stack_hi_ = m.stack_top();
    stack_lo_ = symbol_value(elf_, "__heap_end").value_or(stack_hi_);
  }
  const auto hs = symbol_value(elf_, "__heap_start"), he = symbol_value(elf_, "__heap_end");
  if (hs && he && *he > *hs) {
    heap_lo_ = *hs;
    heap_hi_ = *he;
  }
  for (std::uint32_t a = stack_lo_; a + 4 <= stack_hi_ && a + 4 <= m.stack_top(); a += 4)
    m.poke(a, &paint_word, 4);
  for (std::uint32_t a = heap_lo_; a + 4 <= heap_hi_; a += 4) m.poke(a, &paint_word, 4);
}

std::uint32_t Board::painted_extent(std::uint32_t from, std::uint32_t to, bool downward) const {
  // Bytes used: from the far end for a stack (grows down), from the start for a heap.
  const Machine& m = soc_.machine();
  if (to <= from) return 0;
  if (downward) {
    std::uint32_t a = from;
    while (a < to && m.peek32(a) == paint_word) a += 4;
    return to - a;
  }
  std::uint32_t a = to;
  while (a > from && m.peek32(a - 4) == paint_word) a -= 4;
  return a - from;
}

int Board::speed_mode_index(int type) {
  const std::string name = "speed type " + std::to_string(type);
  for (std::size_t i = 0; i < modes_.size(); ++i)
    if (modes_[i].mode == name) return static_cast<int>(i);
  StepStats s;
  s.mode = name;
  s.budget = speed_step_budget;
  modes_.push_back(s);
  return static_cast<int>(modes_.size() - 1);
}

// Step probes on the firmware's own functions: speed() per speed type (the type given to
// speed_init), spectrum() for the analyzer; merged requests seen at the tick, when a
// request is raised while the one before still waits.
// At each entry of _write(fd, buffer, length), the bytes it is given. A length beyond what
// a line-buffered stream hands over at once is cut there (a wild call copies no more).
void Board::install_console() {
  static constexpr std::uint32_t max_write = 1024;
  const auto write = symbol_value(elf_, "_write");
  if (!write) return;
  soc_.machine().watch(
      *write,
      [this] {
        Machine& m = soc_.machine();
        const std::uint32_t at = m.reg(UC_ARM_REG_R1);
        std::string text(std::min(m.reg(UC_ARM_REG_R2), max_write), '\0');
        if (m.peek(at, text.data(), text.size())) console_ += text;
      },
      nullptr);
}

void Board::install_probes() {
  Machine& m = soc_.machine();
  const auto speed = symbol_value(elf_, "_Z5speedv");
  const auto spectrum = symbol_value(elf_, "_Z8spectrumv");
  const auto init = symbol_value(elf_, "_Z10speed_inithf");
  if (!speed || !spectrum || !init) return;
  probes_ = true;
  StepStats analyzer;
  analyzer.mode = "analyzer";
  analyzer.budget = analyzer_frame_budget;
  modes_.push_back(analyzer);
  m.watch(
      *init, [this] { speed_type_ = static_cast<int>(soc_.machine().reg(UC_ARM_REG_R0) & 0xFF); },
      nullptr);
  const auto on = symbol_value(elf_, "speed_on");
  const auto mon = symbol_value(elf_, "spectrum_on");
  // A step of a running mode: the cycle check's steps at power-on, with no mode on, are not.
  auto running = [this](std::optional<std::uint32_t> flag) {
    return !flag || soc_.machine().peek32(*flag) != 0;
  };
  m.watch(*speed, nullptr, [this, on, running](std::uint64_t c) {
    if (running(on)) modes_[static_cast<std::size_t>(speed_mode_index(speed_type_))].add(c);
  });
  m.watch(*spectrum, nullptr, [this, mon, running](std::uint64_t c) {
    if (running(mon)) modes_[0].add(c);
  });
  const auto calc = symbol_value(elf_, "_ZN12_GLOBAL__N_110speed_calcE");
  const auto tick = symbol_value(elf_, "_ZN12_GLOBAL__N_110speed_tickE");
  const auto mcalc = symbol_value(elf_, "_ZN12_GLOBAL__N_113make_spectrumE");
  const auto mtick = symbol_value(elf_, "_ZN12_GLOBAL__N_113spectrum_tickE");
  if (!calc || !tick || !on || !mcalc || !mtick || !mon) return;
  m.on_exception = [this, calc, tick, on, mcalc, mtick, mon](int n) {
    if (n != exc_systick) return;
    const Machine& mm = soc_.machine();
    // The tick about to raise a request (its counter at 1) while the flag is still set.
    if (mm.peek32(*on) && mm.peek32(*calc) && static_cast<std::int32_t>(mm.peek32(*tick)) == 1)
      ++modes_[static_cast<std::size_t>(speed_mode_index(speed_type_))].merged;
    if (mm.peek32(*mon) && mm.peek32(*mcalc) && static_cast<std::int32_t>(mm.peek32(*mtick)) == 1)
      ++modes_[0].merged;
  };
}

bool Board::shows_frame() const {
  const std::uint16_t* f = nullptr;
  return soc_.screen(&f);
}

sim::Screen Board::screen() const {
  const std::uint16_t* f = nullptr;
  if (!soc_.screen(&f)) return sim::Screen{};
  return sim::landscape_view(f);
}

Profile Board::profile() const {
  const Machine& m = soc_.machine();
  Profile p;
  p.steps_known = probes_;
  for (const StepStats& s : modes_)
    if (s.steps || s.merged) p.modes.push_back(s);
  p.stack_bytes = stack_hi_ - stack_lo_;
  p.stack_used = painted_extent(stack_lo_, std::min(stack_hi_, m.stack_top()), true);
  p.heap_bytes = heap_hi_ - heap_lo_;
  p.heap_used = painted_extent(heap_lo_, heap_hi_, false);
  p.cycles = m.core_cycles();
  p.handler_cycles = m.cycles_in_handlers();
  p.exceptions = m.exceptions_taken();
  p.sdram_accesses = m.sdram_accesses();
  p.sdram_wait_cycles = m.sdram_timing().counts().wait_cycles;
  p.flash_wait_cycles = m.flash_wait_cycles();
  p.other_wait_cycles = m.ahb_fetch_wait_cycles() + m.peripheral_wait_cycles();
  p.fpu_stall_cycles = m.fpu_stall_cycles();
  p.instructions = m.instructions_charged();
  p.seconds = ticks_to_seconds(m.now());
  p.core_hz = m.core_hz();
  p.i2s_rate_hz = soc_.i2s_rate_hz();
  p.i2s_dropped = soc_.i2s_dropped();
  p.i2s_words = soc_.i2s_words();
  p.card = soc_.card_writes();
  p.panel = soc_.panel().finding();
  p.leds = soc_.pins().leds();
  return p;
}

std::vector<std::string> format_profile(const Profile& p) {
  std::vector<std::string> out;
  char line[200];
  std::snprintf(line, sizeof line,
                "profile: %.1f s at %.1f MHz, %.1f M cycles, %.1f M instructions, %.2f%% in "
                "interrupts (%llu taken), %llu SDRAM accesses",
                p.seconds, p.core_hz / 1e6, p.cycles / 1e6, p.instructions / 1e6,
                p.cycles ? 100.0 * static_cast<double>(p.handler_cycles) / p.cycles : 0.0,
                static_cast<unsigned long long>(p.exceptions),
                static_cast<unsigned long long>(p.sdram_accesses));
  out.push_back(line);
  const auto share = [&](std::uint64_t c) { return p.cycles ? 100.0 * c / p.cycles : 0.0; };
  std::snprintf(line, sizeof line,
                "  waits: flash %.1f M (%.0f%%), SDRAM %.1f M (%.0f%%), AHB fetch and "
                "peripherals %.1f M; FPU result stalls %.1f M",
                p.flash_wait_cycles / 1e6, share(p.flash_wait_cycles), p.sdram_wait_cycles / 1e6,
                share(p.sdram_wait_cycles), p.other_wait_cycles / 1e6, p.fpu_stall_cycles / 1e6);
  out.push_back(line);
  if (!p.steps_known) out.push_back("  steps: the image lacks the symbols of the step functions");
  for (const StepStats& s : p.modes) {
    std::snprintf(line, sizeof line,
                  "  %-13s %5llu steps, cycles mean %.2f M, max %.2f M of %.1f M (%.0f%%), "
                  "first %.2f M, %llu requests merged",
                  s.mode.c_str(), static_cast<unsigned long long>(s.steps), s.mean() / 1e6,
                  s.max / 1e6, s.budget / 1e6, s.budget ? 100.0 * s.max / s.budget : 0.0,
                  s.first / 1e6, static_cast<unsigned long long>(s.merged));
    out.push_back(line);
  }
  std::snprintf(line, sizeof line,
                "  stack high-water %u of %u bytes, heap high-water %u of %u bytes", p.stack_used,
                p.stack_bytes, p.heap_used, p.heap_bytes);
  out.push_back(line);
  if (p.i2s_rate_hz > 0) {
    std::snprintf(line, sizeof line, "  I2S0 receive at %.2f Hz, %llu words dropped", p.i2s_rate_hz,
                  static_cast<unsigned long long>(p.i2s_dropped));
    out.push_back(line);
  } else if (p.i2s_words > 0) {
    std::snprintf(line, sizeof line, "  I2S0 receive stopped, %llu words dropped while it ran",
                  static_cast<unsigned long long>(p.i2s_dropped));
    out.push_back(line);
  }
  if (p.card.blocks > 0) {
    std::snprintf(line, sizeof line, "  card: %llu blocks written, from %.3f s to %.3f s",
                  static_cast<unsigned long long>(p.card.blocks), ticks_to_seconds(p.card.first),
                  ticks_to_seconds(p.card.last));
    out.push_back(line);
  }
  out.push_back(p.panel.empty() ? "  panel: on, after the documented start-up"
                                : "  panel: dark; " + p.panel);
  std::string leds = "  LEDs:";
  for (int n = 0; n < Pins::led_count; ++n)
    leds +=
        std::string(n ? ", " : " ") + Pins::led_name(n) + ((p.leds >> n) & 1 ? " lit" : " dark");
  out.push_back(leds);
  return out;
}

}  // namespace chipsim
