// The SDRAM's banks and rows as the EMC drives them: each bank keeps one row open; an access
// to the open row pays the CAS latency, one to an idle bank activates first, one to another
// row precharges and activates; every refresh interval the EMC precharges all banks and
// refreshes, which the first access after it waits for.
#include "memory_timing.h"

#include <cmath>

namespace chipsim {

void SdramTiming::configure(bool bank_row_column, bool read_buffer, std::uint32_t divider,
                            std::uint32_t core_hz) {
  bank_row_column_ = bank_row_column;
  read_buffer_ = read_buffer;
  divider_ = divider ? divider : 1;
  refresh_cycles_ =
      static_cast<std::uint64_t>(std::floor(refresh_interval_s * static_cast<double>(core_hz)));
  if (refresh_cycles_ == 0) refresh_cycles_ = 1;
  buffered_line_ = no_row;
}

std::uint32_t SdramTiming::access(std::uint32_t offset, bool write, std::uint64_t now) {
  // The part's columns are 32-bit words: 8 column bits, then (row-bank-column) 2 bank bits
  // and 12 row bits, or (bank-row-column) 12 row bits and the bank on top.
  const std::uint32_t word = offset >> 2;
  const std::uint32_t bank = bank_row_column_ ? (word >> 20) & 3 : (word >> 8) & 3;
  const std::uint32_t row = bank_row_column_ ? (word >> 8) & 0xFFF : (word >> 10) & 0xFFF;
  std::uint32_t emc = 0;
  if (now >= next_refresh_) {
    // Every bank precharged and refreshed since the last access; this one waits for the end
    // of the latest refresh at most.
    open_row_.fill(no_row);
    buffered_line_ = no_row;
    emc += t_.rp + t_.rfc;
    ++counts_.refreshes;
    next_refresh_ += ((now - next_refresh_) / refresh_cycles_ + 1) * refresh_cycles_;
  }
  const std::uint32_t line = offset >> 4;  // a burst of four words
  if (!write && read_buffer_ && line == buffered_line_) {
    emc += t_.buffered;
    ++counts_.buffered;
  } else {
    if (open_row_[bank] == row) {
      ++counts_.hits;
    } else if (open_row_[bank] == no_row) {
      emc += t_.rcd;
      ++counts_.idle;
    } else {
      emc += t_.rp + t_.rcd;
      ++counts_.conflicts;
    }
    open_row_[bank] = row;
    emc += t_.cas + t_.controller;
    buffered_line_ = write ? no_row : line;
  }
  const std::uint32_t cycles = emc * divider_;
  counts_.wait_cycles += cycles;
  return cycles;
}

}  // namespace chipsim
