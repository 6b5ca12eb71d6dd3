// The EMC's dynamic-memory side with the board's 16 MiB SDRAM on DYCS0. The SDRAM becomes
// usable once the controller has run the JEDEC start-up: NOP, precharge-all, refresh,
// the mode register loaded by a read whose address carries the mode word, then NORMAL;
// from then on the machine charges its accesses by the mapping, the read buffer and the
// EMC's clock divider. Until then any access is a fatal finding (the machine's SDRAM hook).
// It checks commands while the EMC is disabled, MODE out of order, the mode word's CAS
// against DYNAMICRASCAS0, buffers enabled before the initialisation, a configuration that
// does not describe the board's part, CLK_M4_EMCDIV against CREG6, the full core clock
// above 120 MHz, NORMAL without refresh, reserved bits and writes to STATUS.
#include <cstdio>

#include "lpc_regs.h"
#include "soc.h"

namespace chipsim {

namespace {

namespace reg = lpc::emc;
constexpr std::uint32_t off(lpc::Address a) { return static_cast<std::uint32_t>(a - reg::base); }
constexpr std::uint32_t word(lpc::Address a) { return off(a) / 4; }
constexpr std::uint32_t command_of(std::uint32_t v) {
  return lpc::field_of(v, reg::dc_command_mask);
}
constexpr std::uint32_t cmd_normal = command_of(reg::dc_normal),
                        cmd_mode = command_of(reg::dc_mode), cmd_pall = command_of(reg::dc_pall),
                        cmd_nop = command_of(reg::dc_nop);
// The board's part (4M x 32, 4 banks, 12 rows, 8 columns, 32-bit bus) in either address
// mapping: row-bank-column or bank-row-column. Which one the board was validated with is
// unconfirmed; both map the part contiguously.
constexpr std::uint32_t board_config_rbc = 0x4500, board_config_brc = 0x5500;
constexpr std::uint32_t emc_full_speed_max_hz = 120'000'000;
// The SDRAM's mode word in the address of the read that loads it: from the row's first bit,
// CPU address bit 12 with row-bank-column and bit 10 with bank-row-column. In the word, the
// burst length is bits 2:0 (0..3: 1, 2, 4, 8 words) and the CAS latency bits 6:4.
constexpr unsigned row_shift_rbc = 12, row_shift_brc = 10;
constexpr std::uint32_t mode_word_mask = 0xFFF;
constexpr std::uint32_t mode_burst_mask = 0x7, mode_burst_max = 3;
constexpr std::uint32_t mode_cas_mask = 0x70;

}  // namespace

class Emc : public Block {
 public:
  explicit Emc(Soc& soc) : Block(soc, "EMC") {
    regs_[word(reg::control)] = reg::control_reset;
    regs_[word(reg::status)] = reg::status_reset;
    regs_[word(reg::dynamiccontrol)] = reg::dc_reset;
    for (lpc::Address a = reg::dynamicrp; a <= reg::dynamicmrd; a += 4)
      regs_[word(a)] = reg::timing_reset;
    regs_[word(reg::dynamicrc)] = regs_[word(reg::dynamicrfc)] = regs_[word(reg::dynamicxsr)] =
        reg::timing5_reset;
    regs_[word(reg::dynamicrascas0)] = reg::rascas_reset;
    soc.machine().on_sdram_mode_read = [this](std::uint32_t a) { mode_read(a); };
  }
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    if (!clocked(clk::m4_emc)) return 0;
    if (offset == off(reg::status))
      return (regs_[word(reg::dynamiccontrol)] & reg::dc_sr) ? reg::status_sa : 0;
    return offset < regs_.size() * 4 ? regs_[offset / 4] : 0;
  }
  void write(std::uint32_t offset, unsigned, std::uint32_t v) override {
    if (!clocked(clk::m4_emc)) return;
    if (offset >= regs_.size() * 4) return;
    if (offset == off(reg::status)) {
      finding("write to STATUS, a read-only register");
      return;
    }
    if (offset == off(reg::dynamicconfig0)) {
      reserved("DYNAMICCONFIG0", v, reg::dynconfig_valid);
      if ((v & reg::dynconfig_buffer) && !ready_)
        finding("DYNAMICCONFIG0 enables the buffers before the SDRAM's initialisation");
    }
    if (offset == off(reg::dynamiccontrol)) command(v);
    regs_[offset / 4] = v;
    if (offset == off(reg::dynamicconfig0) && ready_) configure_timing();
    if (offset == off(reg::dynamicrefresh) && v && stage_ == 2) stage_ = 3;
  }

 private:
  void command(std::uint32_t v) {
    Machine& m = soc_.machine();
    const std::uint32_t cmd = command_of(v);
    m.set_sdram_mode_read(cmd == cmd_mode);
    if (!(regs_[word(reg::control)] & reg::control_enable) && cmd != cmd_normal)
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
    const std::uint32_t cfg = regs_[word(reg::dynamicconfig0)];
    const unsigned shift = (cfg & reg::dynconfig_brc) ? row_shift_brc : row_shift_rbc;
    const std::uint32_t mode = ((address - map::sdram) >> shift) & mode_word_mask;
    const std::uint32_t cas = lpc::field_of(mode, mode_cas_mask), burst = mode & mode_burst_mask;
    const std::uint32_t controller_cas =
        lpc::field_of(regs_[word(reg::dynamicrascas0)], reg::rascas_cas_mask);
    mode_loaded_ = true;
    if (cas != controller_cas) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "the mode word 0x%03X loaded from the read at 0x%08X sets CAS %u, but "
                    "DYNAMICRASCAS0 says CAS %u (reads take the wrong cycle)",
                    mode, address, cas, controller_cas);
      finding(text);
    }
    if (burst > mode_burst_max) finding("the mode word's burst length is reserved");
  }
  // The access times follow the mapping, the read buffer and the EMC's clock.
  void configure_timing() {
    const std::uint32_t cfg = regs_[word(reg::dynamicconfig0)];
    const bool divided = soc_.clocks().creg6() & lpc::creg::emc_clk_sel_div2;
    soc_.machine().configure_sdram(cfg & reg::dynconfig_brc, cfg & reg::dynconfig_buffer,
                                   divided ? 2 : 1);
  }
  void become_ready() {
    ready_ = true;
    Machine& m = soc_.machine();
    const std::uint32_t cfg =
        regs_[word(reg::dynamicconfig0)] & ~(reg::dynconfig_buffer | reg::dynconfig_protect);
    if (cfg != board_config_rbc && cfg != board_config_brc) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "DYNAMICCONFIG0 0x%04X does not describe the board's 128 Mbit 4M x 32 part "
                    "(0x4500 or 0x5500)",
                    cfg);
      finding(text);
    }
    const bool divided_ccu = (soc_.clocks().ccu1_cfg(clk::m4_emcdiv) & lpc::ccu::emcdiv_div_mask) ==
                             lpc::ccu::emcdiv_by2;
    const bool divided_creg = soc_.clocks().creg6() & lpc::creg::emc_clk_sel_div2;
    if (divided_ccu != divided_creg)
      finding(
          "CLK_M4_EMCDIV's divider and CREG6 EMC_CLK_SEL disagree: the EMC's clock is not "
          "what its timings were computed for");
    if (m.core_hz() > emc_full_speed_max_hz && !divided_creg)
      finding("the EMC runs at the full core clock above 120 MHz");
    if (!regs_[word(reg::dynamicrefresh)])
      finding("SDRAM in NORMAL mode with refresh off: it forgets");
    m.set_sdram_ready(true);
    configure_timing();
  }
  std::array<std::uint32_t, off(reg::dynamic_end) / 4> regs_{};
  int stage_ = 0;  // 1 NOP seen, 2 precharge-all, 3 refresh running
  bool mode_loaded_ = false;
  bool ready_ = false;
};

std::unique_ptr<Device> make_emc(Soc& soc) { return std::make_unique<Emc>(soc); }

}  // namespace chipsim
