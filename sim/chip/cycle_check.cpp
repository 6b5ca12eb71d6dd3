// The firmware's cycle check seen from the emulated board: the rows of its table read from
// the image (a name and a function each), each function watched from entry to return, and
// the firmware's own figures read back beside the model's count for the same calls.
#include "mcb4300.h"

namespace chipsim {

namespace {

constexpr std::uint32_t row_bytes = 8;  // { const char* name; void (*run)(); }
constexpr std::uint32_t longest_name = 32;

std::string text_at(const Machine& m, std::uint32_t address) {
  std::string s;
  char c = 0;
  while (s.size() < longest_name && m.peek(address + static_cast<std::uint32_t>(s.size()), &c, 1) &&
         c != 0)
    s += c;
  return s;
}

}  // namespace

bool Board::watch_cycle_check() {
  const auto table = elf_.symbol("cyclecheck_table");
  const auto cycles = elf_.symbol("cyclecheck_cycles");
  if (!table || !cycles || table->size == 0 || table->size / row_bytes != cycles->size / 4)
    return false;
  Machine& m = soc_.machine();
  check_cycles_ = cycles->value;
  check_.resize(table->size / row_bytes);
  for (std::size_t i = 0; i < check_.size(); ++i) {
    const std::uint32_t row = table->value + static_cast<std::uint32_t>(i) * row_bytes;
    check_[i].name = text_at(m, m.peek32(row));
    m.watch(
        m.peek32(row + 4),
        [this] {
          irq_at_start_read_ = irq_at_read_;
          irq_at_entry_ = soc_.machine().cycles_in_handlers();
        },
        [this, i](std::uint64_t c) {
          CycleCheckFigure& f = check_[i];
          f.model = c;
          ++f.calls;
          // The interrupts of the span so far outside the call; the closing read adds its own.
          f.irq_outside = irq_at_entry_ - irq_at_start_read_;
          irq_at_entry_ = soc_.machine().cycles_in_handlers();
          row_closing_ = static_cast<int>(i);
        });
  }
  // The reads of the counter, which open and close each row's span.
  if (const auto read = elf_.symbol("_Z18cycle_counter_readv")) {
    m.watch(
        read->value,
        [this] {
          irq_at_read_ = soc_.machine().cycles_in_handlers();
          if (row_closing_ < 0) return;
          check_[static_cast<std::size_t>(row_closing_)].irq_outside +=
              irq_at_read_ - irq_at_entry_;
          row_closing_ = -1;
        },
        nullptr);
  }
  return true;
}

std::vector<CycleCheckFigure> Board::cycle_check() const {
  std::vector<CycleCheckFigure> rows = check_;
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i].firmware = soc_.machine().peek32(check_cycles_ + 4 * static_cast<std::uint32_t>(i));
  return rows;
}

}  // namespace chipsim
