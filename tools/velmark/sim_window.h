// The simulator's window (SDL2): the LCD as a user sees it, scaled, a status line under it,
// and the keyboard as the board's joystick, level knob and card slot. Host side only; the
// session polls it from an event in virtual time, so the firmware stays single-threaded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session.h"

namespace velmark {

// What the user did since the last poll, in the order it happened.
using WindowInput = UserInput;

class Window : public Panel {
 public:
  // Opens the window at `scale` pixels per LCD pixel. Throws std::runtime_error when no
  // window can be opened.
  explicit Window(int scale);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Whether the video driver shows the window to anyone: offscreen and dummy drivers, where
  // SDL falls back without a usable display, show nothing.
  bool visible() const;
  std::string driver() const;

  WindowInput poll() override;
  // Shows a 320 x 240 RGB565 picture and the status text under it.
  void show(const std::uint16_t* rgb565, const std::string& status) override;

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
