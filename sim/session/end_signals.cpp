// The signals that end a run as closing the window does.
#include <csignal>
#include <iterator>

#include "session.h"

namespace velmark {
namespace {

struct EndSignal {
  int signo;
  const char* name;
};
constexpr EndSignal end_signals[] = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}};
volatile std::sig_atomic_t end_signal = 0;
struct sigaction previous_actions[std::size(end_signals)]{};

extern "C" void note_end_signal(int signo) { end_signal = signo; }

}  // namespace

EndSignals::EndSignals() {
  end_signal = 0;
  struct sigaction action {};
  action.sa_handler = note_end_signal;
  action.sa_flags = SA_RESTART;  // output and sleeps go on; the run ends at its next look
  sigemptyset(&action.sa_mask);
  for (std::size_t k = 0; k < std::size(end_signals); ++k) {
    sigaction(end_signals[k].signo, &action, &previous_actions[k]);
  }
}

EndSignals::~EndSignals() {
  for (std::size_t k = 0; k < std::size(end_signals); ++k) {
    sigaction(end_signals[k].signo, &previous_actions[k], nullptr);
  }
}

int EndSignals::received() { return end_signal; }

std::string signal_name(int signo) {
  for (const EndSignal& s : end_signals) {
    if (s.signo == signo) return s.name;
  }
  return {};
}

}  // namespace velmark
