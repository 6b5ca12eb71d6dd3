// The simulator's window (SDL2): the LCD as a user sees it, scaled, a status line under it,
// and the keyboard as the board's joystick, level knob and card slot. Host side only; the
// session polls it from an event in virtual time, so the firmware stays single-threaded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmark {

// A window is redrawn at most this often on the wall clock.
inline constexpr auto window_frame_interval = std::chrono::milliseconds(33);
// One + or - in the window turns the level knob this far.
inline constexpr int window_level_step = 32;

// What the user did since the last poll, in the order it happened.
struct WindowInput {
  bool quit = false;             // the window was closed (or its display went away)
  bool display_lost = false;     // the connection to the display is gone
  std::uint8_t joystick = 0;     // the joystick bits held now
  int level_steps = 0;           // + and - presses: the level knob turned up or down
  std::vector<bool> card_moves;  // true: card in, false: card out
};

class Window {
 public:
  // Opens the window at `scale` pixels per LCD pixel. Throws std::runtime_error when no
  // window can be opened.
  explicit Window(int scale);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Whether the video driver shows the window to anyone: offscreen and dummy drivers, where
  // SDL falls back without a usable display, show nothing.
  bool visible() const;
  std::string driver() const;

  WindowInput poll();
  // Shows a 320 x 240 RGB565 picture and the status text under it.
  void show(const std::uint16_t* rgb565, const std::string& status);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether this process can show a window: an X or Wayland display is named.
bool display_available();

// A window at `scale` unless `headless` is asked or there is no display that shows one;
// otherwise none, with the reason (a display named but unusable) on standard error.
std::unique_ptr<Window> open_window(bool headless, int scale);

}  // namespace velmark
