// The kernel check on the PC: the same results on standard output, for comparison with the
// QEMU board's, line for line.
#include <cstdio>

#include "kernels_check.h"

namespace {

void print_line(const char* line) { std::printf("%s\n", line); }

}  // namespace

int main() {
  check_kernels(print_line, nullptr);
  check_estimators(print_line, nullptr);
  check_steps(print_line, nullptr);
  return 0;
}
