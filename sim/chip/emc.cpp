// The EMC's dynamic-memory side with the board's 16 MiB SDRAM on DYCS0. The SDRAM becomes
// usable once the controller has run the JEDEC start-up: NOP, precharge-all, refresh,
// the mode register loaded by a read whose address carries the mode word, then NORMAL.
// Until then any access is a fatal finding (the machine's SDRAM hook).
#include <cstdio>

#include "soc.h"

namespace chipsim {

namespace {

constexpr std::uint32_t control = 0x000, status = 0x004, config = 0x008, dyn_control = 0x020,
                        dyn_refresh = 0x024, dyn_readconfig = 0x028, dyn_config0 = 0x100,
                        dyn_rascas0 = 0x104;
constexpr std::uint32_t cmd_normal = 0, cmd_mode = 1, cmd_pall = 2, cmd_nop = 3;
constexpr std::uint32_t buffer_enable = 1u << 19;
constexpr std::uint32_t bank_row_column = 1u << 12;
// The board's part (4M x 32, 4 banks, 12 rows, 8 columns, 32-bit bus) in either address
// mapping: row-bank-column or bank-row-column. Which one the board was validated with is
// unconfirmed; both map the part contiguously.
constexpr std::uint32_t board_config_rbc = 0x4500, board_config_brc = 0x5500;
constexpr std::uint32_t emc_full_speed_max_hz = 120'000'000;

}  // namespace

class Emc : public Block {
 public:
  explicit Emc(Soc& soc) : Block(soc, "EMC") {
    regs_[control / 4] = 0x3;
    regs_[status / 4] = 0x5;
    regs_[dyn_control / 4] = 0x6;
    for (std::uint32_t o = 0x30; o <= 0x58; o += 4) regs_[o / 4] = 0xF;
    regs_[0x48 / 4] = regs_[0x4C / 4] = regs_[0x50 / 4] = 0x1F;
    regs_[dyn_rascas0 / 4] = 0x303;
    soc.machine().on_sdram_mode_read = [this](std::uint32_t a) { mode_read(a); };
  }
  std::uint32_t read(std::uint32_t off, unsigned) override {
    if (!clocked(clk::m4_emc)) return 0;
    if (off == status) return (regs_[dyn_control / 4] >> 2) & 1 ? 0x4 : 0x0;
    return off < regs_.size() * 4 ? regs_[off / 4] : 0;
  }
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    if (!clocked(clk::m4_emc)) return;
    if (off >= regs_.size() * 4) return;
    if (off == status) {
      finding("write to STATUS, a read-only register");
      return;
    }
    if (off == dyn_config0) {
      reserved("DYNAMICCONFIG0", v, 0x18 | 0x1F80 | 0x4000 | buffer_enable | (1u << 20));
      if ((v & buffer_enable) && !ready_)
        finding("DYNAMICCONFIG0 enables the buffers before the SDRAM's initialisation");
    }
    if (off == dyn_control) command(v);
    regs_[off / 4] = v;
    if (off == dyn_config0 && ready_) configure_timing();
    if (off == dyn_refresh && v && stage_ == 2) stage_ = 3;
  }

 private:
  void command(std::uint32_t v) {
    Machine& m = soc_.machine();
    const std::uint32_t cmd = (v >> 7) & 3;
    m.set_sdram_mode_read(cmd == cmd_mode);
    if (!(regs_[control / 4] & 1) && cmd != cmd_normal)
      finding("SDRAM command issued while the EMC is disabled (CONTROL.E = 0)");
    switch (cmd) {
      case cmd_nop:
        if (stage_ == 0) stage_ = 1;
        break;
      case cmd_pall:
        if (stage_ >= 1) stage_ = 2;
        break;
      case cmd_mode:
        if (stage_ < 3)
          finding(
              "MODE command before NOP, precharge-all and refresh: the SDRAM is not ready "
              "to load its mode register");
        mode_loaded_ = false;
        break;
      case cmd_normal:
        if (!ready_ && mode_loaded_ && stage_ >= 3) become_ready();
        break;
    }
  }
  void mode_read(std::uint32_t address) {
    const std::uint32_t cfg = regs_[dyn_config0 / 4];
    const unsigned shift = (cfg & bank_row_column) ? 10 : 12;
    const std::uint32_t mode = ((address - map::sdram) >> shift) & 0xFFF;
    const std::uint32_t cas = (mode >> 4) & 7, burst = mode & 7;
    const std::uint32_t controller_cas = (regs_[dyn_rascas0 / 4] >> 8) & 3;
    mode_loaded_ = true;
    if (cas != controller_cas) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "the mode word 0x%03X loaded from the read at 0x%08X sets CAS %u, but "
                    "DYNAMICRASCAS0 says CAS %u (reads take the wrong cycle)",
                    mode, address, cas, controller_cas);
      finding(text);
    }
    if (burst != 2 && burst != 3 && burst != 0 && burst != 1)
      finding("the mode word's burst length is reserved");
  }
  // The access times follow the mapping, the read buffer and the EMC's clock.
  void configure_timing() {
    const std::uint32_t cfg = regs_[dyn_config0 / 4];
    const bool divided = (soc_.clocks().creg6() >> 16) & 1;
    soc_.machine().configure_sdram(cfg & bank_row_column, cfg & buffer_enable, divided ? 2 : 1);
  }
  void become_ready() {
    ready_ = true;
    Machine& m = soc_.machine();
    const std::uint32_t cfg = regs_[dyn_config0 / 4] & ~(buffer_enable | (1u << 20));
    if (cfg != board_config_rbc && cfg != board_config_brc) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "DYNAMICCONFIG0 0x%04X does not describe the board's 128 Mbit 4M x 32 part "
                    "(0x4500 or 0x5500)",
                    cfg);
      finding(text);
    }
    const bool divided_ccu = ((soc_.clocks().ccu1_cfg(clk::m4_emcdiv) >> 5) & 7) == 1;
    const bool divided_creg = (soc_.clocks().creg6() >> 16) & 1;
    if (divided_ccu != divided_creg)
      finding(
          "CLK_M4_EMCDIV's divider and CREG6 EMC_CLK_SEL disagree: the EMC's clock is not "
          "what its timings were computed for");
    if (m.core_hz() > emc_full_speed_max_hz && !divided_creg)
      finding("the EMC runs at the full core clock above 120 MHz");
    if (!regs_[dyn_refresh / 4]) finding("SDRAM in NORMAL mode with refresh off: it forgets");
    m.set_sdram_ready(true);
    configure_timing();
  }
  std::array<std::uint32_t, 0x300 / 4> regs_{};
  int stage_ = 0;  // 1 NOP seen, 2 precharge-all, 3 refresh running
  bool mode_loaded_ = false;
  bool ready_ = false;
};

std::unique_ptr<Device> make_emc(Soc& soc) { return std::make_unique<Emc>(soc); }

}  // namespace chipsim
