// The card path's waits and what it asks of the firmware: the card record `sdcardinfo`, the
// driver's three callbacks (arm a wait for controller interrupt sources, wait for the SD
// interrupt, wait milliseconds), the SD interrupt handler that ends a wait, the file time
// stamps of the FAT layer, and the client the firmware registers at start-up.
#include "chip_sdmmc.h"
#include "chip_timer.h"
#include "cortex_m.h"
#include "fatfs.h"

SDMMC_CARD_T sdcardinfo;

namespace {

// The longest a card may keep a command or a transfer waiting is well under a second
// (500 ms of write busy time); after this the wait gives up and the operation fails.
constexpr std::uint32_t irq_wait_timeout_ms = 1000;
// The FAT layer's earliest time, 1980-01-01 00:00:00: the stamp while no client tells the time.
constexpr std::uint32_t fat_time_epoch = 1u << 21 | 1u << 16;

// Set by the SD interrupt, cleared when the driver arms a wait.
alignas(4) volatile std::uint32_t sdio_wait_exit = 0;

const SdmmcClient* client = nullptr;

}  // namespace

void sdmmc_set_client(const SdmmcClient* c) { client = c; }

void sdmmc_client_clock_start() {
  if (client != nullptr && client->clock_start != nullptr) client->clock_start();
}

void sdmmc_client_card_wait(bool waiting) {
  if (client != nullptr && client->card_wait != nullptr) client->card_wait(waiting);
}

std::uint32_t get_fattime() {
  if (client == nullptr || client->fat_time == nullptr) return fat_time_epoch;
  return client->fat_time();
}

// Ends the driver's armed wait: fires once, as it disables its own line.
extern "C" void SDIO_IRQHandler() {
  NVIC_DisableIRQ(SDIO_IRQn);
  sdio_wait_exit = 1;
}

// The new mask first: a source of the previous wait still set in the raw status holds the
// interrupt line until the mask drops it, and would pend IRQ 6 again after the clear.
void sdmmc_setup_wakeup(std::uint32_t mask) {
  IP_SDMMC_SetIntMask(LPC_SDMMC, mask);
  NVIC_ClearPendingIRQ(SDIO_IRQn);
  sdio_wait_exit = 0;
  NVIC_EnableIRQ(SDIO_IRQn);
}

// Sleeps until the SD interrupt has come, checking with interrupts masked so that one
// arriving between the check and the sleep still wakes it. A card that never answers ends
// the wait after the time-out; the driver then sees no completion in the status.
std::uint32_t sdmmc_irq_driven_wait() {
  const std::uint32_t start = Chip_RIT_GetCounter(LPC_RITIMER);
  const std::uint32_t limit = irq_wait_timeout_ms * (SystemCoreClock / 1000);
  for (;;) {
    cpu_irq_disable();
    if (sdio_wait_exit != 0) break;
    if (Chip_RIT_GetCounter(LPC_RITIMER) - start >= limit) {
      NVIC_DisableIRQ(SDIO_IRQn);
      break;
    }
    cpu_wfi();
    cpu_irq_enable();
  }
  cpu_irq_enable();
  return Chip_SDMMC_GetIntStatus(LPC_SDMMC);
}

void sdmmc_waitms(std::uint32_t ms) {
  const std::uint32_t now = Chip_RIT_GetCounter(LPC_RITIMER);
  const std::uint32_t target = now + ms * (SystemCoreClock / 1000);
  if (target == now) return;
  if (static_cast<std::int32_t>(target) < 0 && static_cast<std::int32_t>(now) > 0) {
    while (Chip_RIT_GetCounter(LPC_RITIMER) < target) {
    }
  } else {
    while (static_cast<std::int32_t>(Chip_RIT_GetCounter(LPC_RITIMER)) <
           static_cast<std::int32_t>(target)) {
    }
  }
}
