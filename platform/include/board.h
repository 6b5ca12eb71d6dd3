// Board support: the MCB4300's pin and board set-up, and its five-way joystick.
#pragma once

#include <cstdint>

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
