// The SDL2 window of `velmark sim`.
#include "sim_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "board.h"
#include "status_font.h"

namespace velmark {

namespace {

constexpr int lcd_width = 320;
constexpr int lcd_height = 240;
// The status line: one row of the LCD's own 6 x 8 font with a pixel of margin around it.
constexpr int status_height = 10;

std::uint8_t joystick_bit(SDL_Keycode key) {
  switch (key) {
    case SDLK_UP:
      return JOY_UP;
    case SDLK_DOWN:
      return JOY_DOWN;
    case SDLK_LEFT:
      return JOY_LEFT;
    case SDLK_RIGHT:
      return JOY_RIGHT;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE:
      return JOY_PRESS;
    default:
      return 0;
  }
}

// A lost X connection: Xlib's default ends the process there and then, in the middle of
// whatever the meter writes. Here it is noted instead, and the window's next poll ends the
// run as closing it does; Xlib's calls on the dead connection return without effect.
bool x_connection_lost = false;

int quiet_io_error(Display*) { return 0; }
void note_io_error_exit(Display*, void*) { x_connection_lost = true; }

void keep_running_without_x(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  XSetIOErrorHandler(quiet_io_error);
  XSetIOErrorExitHandler(info.info.x11.display, note_io_error_exit, nullptr);
}

}  // namespace

bool display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

struct Window::Impl {
  int scale = 1;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  std::uint8_t held = 0;
  // The LCD picture with the status line below it, RGB565.
  std::vector<std::uint16_t> frame =
      std::vector<std::uint16_t>(lcd_width * (lcd_height + status_height), 0);
};

Window::Window(int scale) : impl_(std::make_unique<Impl>()) {
  impl_->scale = scale;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
  }
  impl_->window = SDL_CreateWindow("velmark", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   lcd_width * scale, (lcd_height + status_height) * scale, 0);
  if (impl_->window == nullptr) {
    std::string error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error("cannot open a window: " + error);
  }
  keep_running_without_x(impl_->window);
  // Software rendering: the picture is small, and the result does not hang on a GPU driver.
  impl_->renderer = SDL_CreateRenderer(impl_->window, -1, SDL_RENDERER_SOFTWARE);
  if (impl_->renderer != nullptr) {
    impl_->texture =
        SDL_CreateTexture(impl_->renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                          lcd_width, lcd_height + status_height);
  }
  if (impl_->texture == nullptr) {
    std::string error = SDL_GetError();
    if (impl_->renderer != nullptr) SDL_DestroyRenderer(impl_->renderer);
    SDL_DestroyWindow(impl_->window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error("cannot draw in the window: " + error);
  }
}

Window::~Window() {
  // Without a connection, closing would talk to a display that is gone (and Xlib would end
  // the process there): the window is left to the process's end.
  if (x_connection_lost) return;
  SDL_DestroyTexture(impl_->texture);
  SDL_DestroyRenderer(impl_->renderer);
  SDL_DestroyWindow(impl_->window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::string Window::driver() const {
  const char* name = SDL_GetCurrentVideoDriver();
  return name != nullptr ? name : "";
}

bool Window::visible() const {
  std::string name = driver();
  return !name.empty() && name != "offscreen" && name != "dummy";
}

WindowInput Window::poll() {
  WindowInput input;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    if (event.type == SDL_QUIT) {
      input.quit = true;
    } else if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
      bool down = event.type == SDL_KEYDOWN;
      SDL_Keycode key = event.key.keysym.sym;
      if (std::uint8_t bit = joystick_bit(key)) {
        impl_->held = down ? (impl_->held | bit) : (impl_->held & ~bit);
      } else if (down && event.key.repeat == 0) {
        switch (key) {
          case SDLK_PLUS:
          case SDLK_EQUALS:
          case SDLK_KP_PLUS:
            ++input.level_steps;
            break;
          case SDLK_MINUS:
          case SDLK_KP_MINUS:
            --input.level_steps;
            break;
          case SDLK_i:
            input.card_moves.push_back(true);
            break;
          case SDLK_o:
            input.card_moves.push_back(false);
            break;
          case SDLK_ESCAPE:
            input.quit = true;
            break;
          default:
            break;
        }
      }
    }
  }
  input.joystick = impl_->held;
  if (x_connection_lost) {
    input.quit = true;
    input.display_lost = true;
  }
  return input;
}

std::unique_ptr<Window> open_window(bool headless, int scale) {
  if (headless || !display_available()) return nullptr;
  try {
    auto window = std::make_unique<Window>(scale);
    if (window->visible()) return window;
    std::fprintf(stderr,
                 "velmark sim: no display: the video driver '%s' shows nothing; running "
                 "headless\n",
                 window->driver().c_str());
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "velmark sim: %s; running headless\n", e.what());
  }
  return nullptr;
}

void Window::show(const std::uint16_t* rgb565, const std::string& status) {
  if (x_connection_lost) return;
  auto& frame = impl_->frame;
  std::copy(rgb565, rgb565 + lcd_width * lcd_height, frame.begin());
  std::fill(frame.begin() + lcd_width * lcd_height, frame.end(), status_back);
  draw_status_text(frame.data() + lcd_width * (lcd_height + 1), lcd_width, status);
  SDL_UpdateTexture(impl_->texture, nullptr, frame.data(), lcd_width * 2);
  SDL_RenderClear(impl_->renderer);
  SDL_RenderCopy(impl_->renderer, impl_->texture, nullptr, nullptr);
  SDL_RenderPresent(impl_->renderer);
}

}  // namespace velmark
