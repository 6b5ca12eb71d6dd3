// The SD/MMC controller (a DesignWare-style core) under the card protocol: commands, their
// responses, block data moved by the controller's own descriptor DMA, the card clock and bus
// width, card detect, and the interrupt mask and raw status that end the protocol's waits.
// Manual facts used: CTRL's self-clearing resets and global interrupt enable, CMD's START
// bit (cleared when the controller takes the command; writing while it is set is an error)
// and the update-clock command (START | UPDATE_CLOCK | WAIT_PRVDATA), card clock = cclk_in /
// (2 CLKDIV), CTYPE, BLKSIZ/BYTCNT, RINTSTS (write one to clear) and INTMASK, CDETECT bit 0
// low with a card in, the IDMAC's 16-byte chained descriptors (OWN cleared by the controller
// when it is done with one), BMOD, DBADDR, PLDMND, and cclk_in = BASE_SDIO_CLK through
// CCU1 CLK_M4_SDIO and CCU2 CLK_SDIO.
#include <cstdint>

#include "board_wait.h"
#include "chip_scu.h"
#include "chip_sdmmc.h"
#include "clock_math.h"
#include "lpc_regs.h"
#include "sdmmc_host.h"

LPC_SDMMC_T* const LPC_SDMMC = reinterpret_cast<LPC_SDMMC_T*>(lpc::sdmmc::base);

namespace {

using namespace lpc;

// The slot: CLK PC_0, CMD PC_10, DAT0-3 PC_4..PC_7, card detect PC_8, all function 7. The
// command, data and detect lines keep the pin's pull-up (the bus idles high, and an empty
// slot reads "no card"); the clock is a plain fast output.
constexpr std::uint8_t sd_group = 0xC;
constexpr std::uint8_t sd_function = 7;
constexpr std::uint8_t sd_clock_pin = 0;
constexpr std::uint8_t sd_pulled_pins[] = {10, 4, 5, 6, 7, 8};
constexpr std::uint16_t sd_line_mode = scu::ehs | scu::ezi | scu::zif;
constexpr std::uint16_t sd_clock_mode = scu::epun | scu::ehs | scu::ezi | scu::zif;
// Sample and drive delays of the card lines (SDDELAY, 0.5 ns steps): sample 9, drive 6, one
// other system's defaults for this chip; *unconfirmed* for this board.
constexpr std::uint32_t sd_delays = field(9, 0, 4) | field(6, 8, 4);

// Card-detect debounce, in controller clocks: 25 ms at 204 MHz is under the 24-bit field.
constexpr std::uint32_t debounce_ms = 25;
// Response time-out (card clocks, the field's maximum) and data time-out (card clocks, the
// field's maximum: 0.8 s at 20.4 MHz; the protocol's own wait gives up after 1 s).
constexpr std::uint32_t timeouts = 0xFFFFFFFFu;
// FIFO watermarks for descriptor DMA: bursts of 8 words, receive above 7, transmit at 8.
constexpr std::uint32_t fifo_thresholds = sdmmc::fifoth_value(2, 7, 8);

// The controller takes a command (START clears) within a few controller clocks, and a reset
// within a few card clocks; past these bounds it is reset and the command counts as not
// taken.
constexpr std::uint32_t command_accept_us = 10'000;
constexpr std::uint32_t reset_us = 10'000;
// After the data end the DMA has at most the FIFO's 32 words left to write to memory.
constexpr std::uint32_t dma_drain_us = 1000;

// Descriptor DMA: one chained descriptor per 4 KiB of buffer, enough for a run of 256
// blocks (the FAT layer transfers at most one cluster at a time; 64 KiB at most). A longer
// run is not taken: its command fails.
constexpr std::uint32_t bytes_per_descriptor = 4096;
constexpr std::uint32_t max_blocks = 256;
constexpr std::uint32_t descriptor_count = max_blocks * 512u / bytes_per_descriptor;

struct Descriptor {
  std::uint32_t des0;
  std::uint32_t des1;
  std::uint32_t des2;
  std::uint32_t des3;
};
alignas(16) volatile Descriptor descriptors[descriptor_count];

// The data run set up for the next data command: its descriptors in use (0 for none), its
// bytes, whether it is too long to be taken, and whether a command is moving it.
std::uint32_t run_descriptors = 0;
std::uint32_t run_bytes = 0;
bool run_too_long = false;
bool run_armed = false;

// The descriptor DMA reset and enabled, with no descriptor handed to it: the controller's
// data path is the DMA's from here on (CTRL says so, and BMOD must agree).
void dma_idle() {
  for (volatile Descriptor& d : descriptors) d.des0 = 0;
  reg(sdmmc::bmod) = sdmmc::bmod_swr;
  wait_bits(sdmmc::bmod, sdmmc::bmod_swr, 0, reset_us);
  reg(sdmmc::idsts) = sdmmc::idsts_all;
  reg(sdmmc::dbaddr) = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(descriptors));
  reg(sdmmc::bmod) = sdmmc::bmod_de | sdmmc::bmod_fb;
  reg(sdmmc::ctrl) = sdmmc::ctrl_int_enable | sdmmc::ctrl_use_internal_dmac;
}

bool reset_controller(std::uint32_t bits) {
  reg(sdmmc::ctrl) = reg(sdmmc::ctrl) | bits;
  return wait_bits(sdmmc::ctrl, bits, 0, reset_us);
}

// Loads CLKDIV/CLKSRC/CLKENA into the card clock's domain: a command of its own, no response.
bool update_clock() {
  reg(sdmmc::cmd) = sdmmc::cmd_start | sdmmc::cmd_update_clock | sdmmc::cmd_wait_prvdata;
  return wait_bits(sdmmc::cmd, sdmmc::cmd_start, 0, command_accept_us);
}

// Fills the descriptor chain for `blocks` blocks at `buffer`, each descriptor owned by the
// controller until it has moved its part.
void setup_run(const void* buffer, std::uint32_t blocks) {
  run_descriptors = 0;
  run_bytes = 0;
  run_too_long = blocks == 0 || blocks > max_blocks;
  if (run_too_long) return;
  auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer));
  std::uint32_t rest = blocks * 512u;
  run_bytes = rest;
  std::uint32_t n = 0;
  while (rest > 0) {
    const std::uint32_t bytes = rest < bytes_per_descriptor ? rest : bytes_per_descriptor;
    volatile Descriptor& d = descriptors[n];
    d.des1 = sdmmc::des1_bs1(bytes);
    d.des2 = address;
    d.des3 = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&descriptors[n + 1]));
    std::uint32_t flags = sdmmc::des0_own | sdmmc::des0_ch | sdmmc::des0_dic;
    if (n == 0) flags |= sdmmc::des0_fs;
    rest -= bytes;
    address += bytes;
    if (rest == 0) flags = (flags & ~sdmmc::des0_dic) | sdmmc::des0_ld;
    d.des0 = flags;
    ++n;
  }
  run_descriptors = n;
}

// Arms the controller for the set-up run: FIFO and DMA reset, block size and byte count,
// the descriptor list.
bool arm_run() {
  if (run_too_long || run_descriptors == 0) return false;
  if (!reset_controller(sdmmc::ctrl_fifo_reset | sdmmc::ctrl_dma_reset)) return false;
  reg(sdmmc::bmod) = sdmmc::bmod_swr;
  if (!wait_bits_or_stall(sdmmc::bmod, sdmmc::bmod_swr, 0, reset_us, "SD CONTROLLER")) return false;
  reg(sdmmc::idsts) = sdmmc::idsts_all;
  reg(sdmmc::dbaddr) = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(descriptors));
  reg(sdmmc::bmod) = sdmmc::bmod_de | sdmmc::bmod_fb;
  reg(sdmmc::blksiz) = 512;
  reg(sdmmc::bytcnt) = run_bytes;
  run_armed = true;
  return true;
}

// Waits (bounded) until the armed run's last descriptor is handed back: every byte is then in
// memory (read) or has left it (write). The run is used up either way.
void run_drain() {
  if (!run_armed) return;
  run_armed = false;
  const std::uint32_t last = run_descriptors - 1;
  wait_until([last] { return (descriptors[last].des0 & sdmmc::des0_own) == 0; }, dma_drain_us);
  run_descriptors = 0;
}

}  // namespace

// ---- The controller operations of chip_sdmmc.h.

void Chip_SDMMC_Init(LPC_SDMMC_T*) {
  branch_clock_on(ccu::clk_m4_sdio);
  branch_clock_on(ccu::clk_sdio);
  block_reset(rgu::sdio_rst);
  reset_controller(sdmmc::ctrl_resets);
  reg(sdmmc::pwren) = sdmmc::pwren_on;
  reg(sdmmc::intmask) = 0;
  reg(sdmmc::rintsts) = 0xFFFFFFFFu;
  reg(sdmmc::idinten) = 0;
  reg(sdmmc::tmout) = timeouts;
  reg(sdmmc::fifoth) = fifo_thresholds;
  reg(sdmmc::debnce) = debounce_ms * (SystemCoreClock / 1000u);
  reg(sdmmc::ctype) = 0;
  dma_idle();
  run_descriptors = 0;
  run_too_long = false;
  run_armed = false;
}

std::int32_t IP_SDMMC_CardNDetect(LPC_SDMMC_T*) {
  return (reg(sdmmc::cdetect) & sdmmc::cdetect_absent) != 0 ? 1 : 0;
}

void IP_SDMMC_SetIntMask(LPC_SDMMC_T*, std::uint32_t mask) { reg(sdmmc::intmask) = mask; }

void IP_SDMMC_ClrIntStatus(LPC_SDMMC_T*, std::uint32_t bits) { reg(sdmmc::rintsts) = bits; }

std::uint32_t Chip_SDMMC_GetIntStatus(LPC_SDMMC_T*) { return reg(sdmmc::rintsts); }

// ---- The controller interface of the card protocol.

void sdmmc_host_board_init() {
  Chip_SCU_PinMux(sd_group, sd_clock_pin, sd_clock_mode, sd_function);
  for (std::uint8_t pin : sd_pulled_pins) {
    Chip_SCU_PinMux(sd_group, pin, sd_line_mode, sd_function);
  }
  reg(scu::sddelay) = sd_delays;
  branch_clock_on(ccu::clk_m4_sdio);
  branch_clock_on(ccu::clk_sdio);
}

bool sdmmc_host_command(std::uint32_t index, std::uint32_t flags, std::uint32_t arg) {
  if ((reg(sdmmc::cmd) & sdmmc::cmd_start) != 0) return false;
  if ((flags & SDMMC_CMD_DATA) != 0 && !arm_run()) return false;
  reg(sdmmc::cmdarg) = arg;
  reg(sdmmc::cmd) = sdmmc::cmd_start | (flags & sdmmc::cmd_known_flags) | (index & SDMMC_CMD_INDEX);
  if ((flags & SDMMC_CMD_DATA) != 0) reg(sdmmc::pldmnd) = 1;
  if (!wait_bits_or_stall(sdmmc::cmd, sdmmc::cmd_start, 0, command_accept_us, "SD CONTROLLER")) {
    sdmmc_host_abandon();
    return false;
  }
  return true;
}

void sdmmc_host_response(std::uint32_t response[4]) {
  for (unsigned k = 0; k < 4; ++k) response[k] = reg(sdmmc::resp0 + 4 * k);
  run_drain();
}

void sdmmc_host_read_setup(void* buffer, std::uint32_t blocks) { setup_run(buffer, blocks); }

void sdmmc_host_write_setup(const void* buffer, std::uint32_t blocks) { setup_run(buffer, blocks); }

void sdmmc_host_abandon() {
  reg(sdmmc::intmask) = 0;
  reset_controller(sdmmc::ctrl_resets);
  dma_idle();
  run_descriptors = 0;
  run_armed = false;
  reg(sdmmc::rintsts) = 0xFFFFFFFFu;
  update_clock();
}

void sdmmc_host_set_clock(std::uint32_t hz) {
  // cclk_in is BASE_SDIO_CLK, which SystemInit feeds from the core's source.
  const std::uint32_t div = divider_at_most(SystemCoreClock, 2u * hz);
  reg(sdmmc::clkena) = 0;
  update_clock();
  reg(sdmmc::clkdiv) = div > 255 ? 255 : div;
  reg(sdmmc::clksrc) = 0;
  update_clock();
  reg(sdmmc::clkena) = sdmmc::clkena_on;
  update_clock();
}

void sdmmc_host_set_bus_width(std::uint32_t lines) {
  reg(sdmmc::ctype) = lines == 4 ? sdmmc::ctype_4bit : 0u;
}
