// The free-running counter of chip_timer.h: the RITIMER, which SystemInit leaves counting
// core clocks from 0 to 2^32 and round again (no mask, compare value 0xFFFFFFFF, no clear on
// match). Manual facts used: COUNTER at offset 0x0C, clocked by CLK_M4_RITIMER from the core.
#include "chip_timer.h"

#include "board_wait.h"
#include "lpc_regs.h"

LPC_RITIMER_T* const LPC_RITIMER = reinterpret_cast<LPC_RITIMER_T*>(lpc::rit::base);

std::uint32_t Chip_RIT_GetCounter(LPC_RITIMER_T*) { return lpc::rit_now(); }
