// A body of code on a stack of its own that can switch back to its caller at any point and
// be resumed there later: the PC board's firmware, which a session runs a slice of virtual
// time at a time. On Linux it is a stack entered through a ucontext and switched with
// _setjmp and _longjmp (announced to AddressSanitizer when that runs);
// under Emscripten, where there are no threads to do it with, an Emscripten fiber (the
// program is then built with -sASYNCIFY).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace velmark {

class Fiber {
 public:
  Fiber(std::function<void()> body, std::size_t stack_bytes);
  ~Fiber();
  Fiber(Fiber&&) = delete;  // nor copied: its stack is its own

  // Runs the body until it suspends or ends; false once it has ended.
  bool resume();
  // From inside the body: back to the caller of resume.
  void suspend();
  bool done() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmark
