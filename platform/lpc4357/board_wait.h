// Bounded waits of the board's drivers, timed on the free-running RITIMER counter, which
// counts core clocks (SystemCoreClock, kept true by SystemInit at every clock step).
#pragma once

#include <cstdint>

#include "cortex_m.h"
#include "fault_screen.h"
#include "lpc_regs.h"

namespace lpc {

inline std::uint32_t rit_now() { return reg(rit::counter); }

// Core clocks in `us` microseconds at the present core clock.
inline std::uint32_t us_to_ticks(std::uint32_t us) { return us * (SystemCoreClock / 1'000'000u); }

// Polls `done` until it returns true or `us` microseconds have passed; true when it did.
// A pass of the loop takes more than one core clock, so the passes are capped at the
// clocks of the time too: the wait ends even should the counter stand still.
template <typename Done>
bool wait_until(Done done, std::uint32_t us) {
  const std::uint32_t start = rit_now();
  const std::uint32_t ticks = us_to_ticks(us);
  for (std::uint32_t pass = 0;; ++pass) {
    if (done()) return true;
    if (rit_now() - start >= ticks || pass >= ticks) return done();
  }
}

// Spins for at least `us` microseconds.
inline void delay_us(std::uint32_t us) {
  wait_until([] { return false; }, us);
}

inline void delay_ms(std::uint32_t ms) {
  for (std::uint32_t k = 0; k < ms; ++k) delay_us(1000);
}

// A register's bits under `mask` reach `value` within `us`; true when they did.
inline bool wait_bits(Address address, std::uint32_t mask, std::uint32_t value, std::uint32_t us) {
  return wait_until([=] { return (reg(address) & mask) == value; }, us);
}

// The same, and when the bits never came, the screen names `part` as the one that did not
// answer (fault_screen_stall); the caller goes on as with a false result.
inline bool wait_bits_or_stall(Address address, std::uint32_t mask, std::uint32_t value,
                               std::uint32_t us, const char* part) {
  if (wait_bits(address, mask, value, us)) return true;
  fault_screen_stall(part);
  return false;
}

// The source SystemInit gave the core and the peripherals' base clocks: PLL1, or the IRC
// when the PLL did not lock.
inline std::uint32_t main_clock_source() {
  return SystemCoreClock > 12'000'000u ? cgu::src_pll1 : cgu::src_irc;
}

// Turns a branch clock on and waits (bounded) until its status says it runs.
inline bool branch_clock_on(Address cfg) {
  reg(cfg) = reg(cfg) | ccu::run;
  return wait_bits(ccu::stat_of(cfg), ccu::run, ccu::run, 100);
}

// Pulses a block's reset and waits (bounded) until the block is out of reset. Every write of
// the second control register keeps the M0 core held.
inline bool block_reset(unsigned reset) {
  const std::uint32_t bit = 1u << (reset & 31u);
  const bool second = reset >= 32;
  reg(second ? rgu::reset_ctrl1 : rgu::reset_ctrl0) = second ? (bit | rgu::m0app_rst) : bit;
  return wait_bits(second ? rgu::reset_active_status1 : rgu::reset_active_status0, bit, bit, 100);
}

}  // namespace lpc
