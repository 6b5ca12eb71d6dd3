// Every test that powers the simulated board on, or changes firmware or board state, runs
// its body through in_fresh_board: in a child process forked from the untouched test
// program, so it starts from the power-up values of every static, as after a reset, whether
// the suite runs whole or one test at a time. Failures inside the child are reported as
// usual and make the test fail.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

inline void in_fresh_board(const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    body();
    std::fflush(nullptr);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the powered board died with signal " << WTERMSIG(status);
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "checks on the powered board failed (reported above)";
  }
}
