// Board support: the MCB4300's pin and board set-up, and its five-way joystick.
#pragma once

#include <cstdint>

// The meter's board: its LPC4357 runs the core at this clock (the PLL set-up of the
// lpc4357 board makes it; the PC board models the same clock).
inline constexpr std::uint32_t board_core_clock_hz = 204'000'000;
// The Doppler radar at the codec's input: its carrier, and the speed of light its echoes
// are reckoned with (f = 2 v f0 / c).
inline constexpr double radar_carrier_hz = 24.1e9;
inline constexpr double light_speed_m_s = 3.0e8;

// Joystick mask bits, as Joystick_GetStatus returns them; 0 when released.
inline constexpr std::uint8_t JOY_RIGHT = 0x01;
inline constexpr std::uint8_t JOY_LEFT = 0x02;
inline constexpr std::uint8_t JOY_UP = 0x04;
inline constexpr std::uint8_t JOY_DOWN = 0x08;
inline constexpr std::uint8_t JOY_PRESS = 0x10;

// Clocks, pins and external memory are already up (reset entry); this sets up the board's
// pins and peripherals routing. Called once by main.
void Board_Init();
// Joystick pins as inputs. Called once by main.
void Board_Joystick_Init();
// The joystick mask now: JOY_* bits of the positions held. Main loop only.
std::uint8_t Joystick_GetStatus();

// How far the start-up got, in the order it gets there: the core clock at 204 MHz, the
// external SDRAM, the display, the codec, the SD card. A board with LEDs lights one for each
// stage done, so that a board with a dark screen still says where it stopped; the others
// keep the record.
enum class BoardStage : std::uint8_t { clock, sdram, display, codec, card };
inline constexpr unsigned board_stage_count = 5;
// No stage done: the reset entry calls it first. May run before the static data are set.
void board_progress_reset();
// `stage` is done. May run before the static data are set (the reset entry's stages) and
// from the main loop.
void board_progress(BoardStage stage);
// The stages done so far: bit n for stage n.
std::uint8_t board_progress_done();
