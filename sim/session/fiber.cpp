// The fiber's switches. Each side keeps what it needs to switch back: the context, and with
// AddressSanitizer the other side's stack and its own fake stack.
// The switches jump from one stack to another, which a fortified longjmp would take for a
// jump into a part of the stack not in use.
#undef _FORTIFY_SOURCE

#include "fiber.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten/fiber.h>
#else
#include <setjmp.h>
#include <ucontext.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VELMARK_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMARK_FIBER_ASAN 1
#endif
#endif
#ifdef VELMARK_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace velmark {
namespace {

#ifdef VELMARK_FIBER_ASAN
void depart(void** fake, const void* bottom, std::size_t size) {
  __sanitizer_start_switch_fiber(fake, bottom, size);
}
void arrive(void* fake, const void** bottom, std::size_t* size) {
  __sanitizer_finish_switch_fiber(fake, bottom, size);
}
#else
void depart(void**, const void*, std::size_t) {}
void arrive(void*, const void**, std::size_t*) {}
#endif

}  // namespace

#if defined(__EMSCRIPTEN__)

struct Fiber::Impl {
  static constexpr std::size_t asyncify_bytes = 1u << 20;
  std::function<void()> body;
  std::unique_ptr<char[]> stack, body_unwind, caller_unwind;
  emscripten_fiber_t caller{}, own{};
  bool done = false;

  static void entry(void* arg) {
    auto* f = static_cast<Impl*>(arg);
    f->body();
    f->done = true;
    emscripten_fiber_swap(&f->own, &f->caller);  // never resumed
  }

  Impl(std::function<void()> b, std::size_t stack_bytes)
      : body(std::move(b)),
        stack(std::make_unique<char[]>(stack_bytes)),
        body_unwind(std::make_unique<char[]>(asyncify_bytes)),
        caller_unwind(std::make_unique<char[]>(asyncify_bytes)) {
    emscripten_fiber_init(&own, &Impl::entry, this, stack.get(), stack_bytes, body_unwind.get(),
                          asyncify_bytes);
    emscripten_fiber_init_from_current_context(&caller, caller_unwind.get(), asyncify_bytes);
  }
  void resume() { emscripten_fiber_swap(&caller, &own); }
  void suspend() { emscripten_fiber_swap(&own, &caller); }
};

#else

// The stack is set up with makecontext and entered once with setcontext; every switch after
// that is a _setjmp and _longjmp pair, which saves no signal mask (no system call) and which
// AddressSanitizer follows through its announcements without a warning (it warns about
// swapcontext).
struct Fiber::Impl {
  std::function<void()> body;
  std::size_t stack_bytes;
  std::unique_ptr<char[]> stack;
  ucontext_t start{};
  jmp_buf caller{}, own{};
  bool started = false;
  bool done = false;
  // Where the caller's stack is, and each side's fake stack, for the sanitizer.
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
  void* caller_fake = nullptr;
  void* own_fake = nullptr;

  static thread_local Impl* starting;

  static void entry() {
    Impl* f = starting;
    arrive(nullptr, &f->caller_bottom, &f->caller_size);
    f->body();
    f->done = true;
    depart(nullptr, f->caller_bottom, f->caller_size);  // its stack is left for good
    _longjmp(f->caller, 1);
  }

  Impl(std::function<void()> b, std::size_t bytes)
      : body(std::move(b)), stack_bytes(bytes), stack(std::make_unique<char[]>(bytes)) {
    getcontext(&start);
    start.uc_stack.ss_sp = stack.get();
    start.uc_stack.ss_size = stack_bytes;
    start.uc_link = nullptr;
    makecontext(&start, &Impl::entry, 0);
  }
  void resume() {
    depart(&caller_fake, stack.get(), stack_bytes);
    if (_setjmp(caller) == 0) {
      if (!started) {
        started = true;
        starting = this;
        setcontext(&start);
      }
      _longjmp(own, 1);
    }
    arrive(caller_fake, nullptr, nullptr);
  }
  void suspend() {
    depart(&own_fake, caller_bottom, caller_size);
    if (_setjmp(own) == 0) _longjmp(caller, 1);
    arrive(own_fake, &caller_bottom, &caller_size);
  }
};

thread_local Fiber::Impl* Fiber::Impl::starting = nullptr;

#endif

Fiber::Fiber(std::function<void()> body, std::size_t stack_bytes)
    : impl_(std::make_unique<Impl>(std::move(body), stack_bytes)) {}
Fiber::~Fiber() = default;

bool Fiber::resume() {
  if (impl_->done) return false;
  impl_->resume();
  return !impl_->done;
}

void Fiber::suspend() { impl_->suspend(); }
bool Fiber::done() const { return impl_->done; }

}  // namespace velmark
