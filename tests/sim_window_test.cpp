// The window's keyboard as the board's inputs: arrows and Enter or space held as joystick
// bits, + and - as steps of the level knob, I and O as the card going in and out, and
// closing the window. Runs on SDL's dummy video driver, so it needs no display.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "board.h"
#include "sim_window.h"

namespace {

void key(SDL_Keycode code, bool down, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.sym = code;
  SDL_PushEvent(&e);
}

TEST(SimWindow, KeysBecomeTheBoardsInputs) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  velmark::Window window(1);

  key(SDLK_UP, true);
  key(SDLK_RETURN, true);
  auto input = window.poll();
  EXPECT_EQ(input.joystick, JOY_UP | JOY_PRESS);
  EXPECT_FALSE(input.quit);

  // Held keys stay held across polls until released; space is the press as well.
  key(SDLK_RETURN, false);
  key(SDLK_SPACE, true);
  key(SDLK_UP, false);
  key(SDLK_LEFT, true);
  EXPECT_EQ(window.poll().joystick, JOY_PRESS | JOY_LEFT);
  EXPECT_EQ(window.poll().joystick, JOY_PRESS | JOY_LEFT);
  key(SDLK_SPACE, false);
  key(SDLK_LEFT, false);
  key(SDLK_DOWN, true);
  key(SDLK_RIGHT, true);
  EXPECT_EQ(window.poll().joystick, JOY_DOWN | JOY_RIGHT);

  // The knob turns once per press, not per key repeat; the card moves in order.
  key(SDLK_PLUS, true);
  key(SDLK_PLUS, true, true);
  key(SDLK_KP_PLUS, true);
  key(SDLK_MINUS, true);
  key(SDLK_o, true);
  key(SDLK_i, true);
  input = window.poll();
  EXPECT_EQ(input.level_steps, 1);
  EXPECT_EQ(input.card_moves, (std::vector<bool>{false, true}));

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_TRUE(window.poll().quit);
}

}  // namespace
