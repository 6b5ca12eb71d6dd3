// The waits of the LPC4357's memories, in core cycles, on top of an instruction's own cycles:
// the internal flash behind its accelerator, the external SDRAM on the EMC (banks with an
// open row each, refresh, the read buffer where the image enables it), the AHB SRAM's fetch
// over the system bus and the peripherals behind the AHB-APB bridges. Each figure names its
// source; where the documents give none for this chip, the worst case is charged and the
// constant says so.
#pragma once

#include <array>
#include <cstdint>

namespace chipsim {

// Flash: an access that misses the accelerator takes FLASHTIM + 1 core cycles (the user
// manual's FLASHCFG description). The accelerator's line width, number of line buffers and
// prefetch are unconfirmed for this chip (a sibling family documents 128-bit lines and a
// prefetch of the next line): the model charges a whole access for every new 16-byte line of
// code and for every data read from flash, overlapping nothing (the worst case).
inline constexpr std::uint32_t flash_line_bytes = 16;
// Code fetched from the AHB SRAM over the system bus: at least one cycle more per fetch than
// from the code region (unconfirmed how many): charged 1 for every instruction.
inline constexpr std::uint32_t ahb_sram_fetch_wait_cycles = 1;
// A peripheral register behind an AHB-APB bridge: at least one extra cycle per access; the
// exact figure is unconfirmed: charged 2.
inline constexpr std::uint32_t peripheral_wait_cycles = 2;

// The board's SDRAM part (4M x 32, 4 banks, 12 row and 8 column bits) on the EMC, and what an
// access costs there. Times are in EMC cycles, converted at the EMC's divider (2 above
// 120 MHz core). Sources: the board facts (CAS 3, RAS 3, the timings in ns) and the EMC's
// register description; the EMC's own cycles per access are unconfirmed.
class SdramTiming {
 public:
  struct Timings {
    std::uint32_t cas = 3;  // CAS latency (DYNAMICRASCAS0, the board's CAS 3)
    std::uint32_t rcd = 3;  // activate to read or write (DYNAMICRASCAS0, the board's RAS 3)
    // Precharge: 20 ns at 102 MHz is 2.04 cycles; the controller waits whole cycles: 3.
    std::uint32_t rp = 3;
    // Auto-refresh: 63 ns at 102 MHz is 6.4 cycles: 7.
    std::uint32_t rfc = 7;
    // The EMC's own cycles around an access (AHB handshake, command): unconfirmed. The board
    // facts give a row hit as about 6-8 core cycles with CAS 3 at half clock: 1 EMC cycle,
    // so that a hit costs the 8 at the top of that range.
    std::uint32_t controller = 1;
    // A read served from the EMC's read buffer: unconfirmed; charged one EMC cycle.
    std::uint32_t buffered = 1;
  };
  // The refresh interval, 15.625 us (the board's 64 ms over 4096 rows).
  static constexpr double refresh_interval_s = 15.625e-6;

  // The address mapping (DYNAMICCONFIG0 AM: row-bank-column 0x4500 or bank-row-column
  // 0x5500), the read buffer (bit 19), the EMC's clock divider (1 or 2) and the core clock.
  void configure(bool bank_row_column, bool read_buffer, std::uint32_t divider,
                 std::uint32_t core_hz);
  // The wait of one access at `offset` into the SDRAM, at core cycle `now`.
  std::uint32_t access(std::uint32_t offset, bool write, std::uint64_t now);

  // What the accesses were, since power-on.
  struct Counts {
    std::uint64_t hits = 0, idle = 0, conflicts = 0, buffered = 0, refreshes = 0;
    std::uint64_t wait_cycles = 0;
  };
  const Counts& counts() const { return counts_; }
  static constexpr std::uint32_t banks = 4;

 private:
  static constexpr std::uint32_t no_row = 0xFFFFFFFF;
  Timings t_;
  bool bank_row_column_ = false;
  bool read_buffer_ = false;
  std::uint32_t divider_ = 2;
  std::uint64_t refresh_cycles_ = 3187;  // the interval in core cycles at 204 MHz
  std::uint64_t next_refresh_ = 3187;
  std::array<std::uint32_t, banks> open_row_{no_row, no_row, no_row, no_row};
  std::uint32_t buffered_line_ = no_row;
  Counts counts_;
};

}  // namespace chipsim
