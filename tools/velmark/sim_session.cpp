// `velmark sim`'s run: the options read into the session core's terms, the radar signal
// they choose, the card image as a file, and the window where there is a display.
#include "sim_session.h"

#include <sndfile.h>

#include <stdexcept>

#include "pc_board.h"
#include "sim_card.h"
#include "sim_live.h"
#include "sim_signal.h"
#include "sim_window.h"

namespace velmark {
namespace {

// The user counts an audio file's channels from 1; a file it can read but that lacks the
// channel is refused in those terms (unreadable files are the source's to report).
void check_channel(const std::string& path, unsigned channel) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return;
  sf_close(file);
  if (channel > static_cast<unsigned>(info.channels)) {
    throw std::runtime_error("audio file '" + path + "' has " + std::to_string(info.channels) +
                             " channel(s), counted from 1: there is no channel " +
                             std::to_string(channel));
  }
}

SessionConfig session_config(const SimOptions& options) {
  SessionConfig config;
  config.keys = options.keys;
  config.hold = options.hold;
  config.screenshot = options.screenshot;
  config.scale = options.scale;
  config.card = options.card;
  config.no_card = options.no_card;
  config.wait_card = options.wait_card;
  config.level = options.level;
  config.clock = options.clock;
  config.run_for = options.run_for;
  config.realtime = options.realtime;
  config.codec_dead = options.codec_dead;
  config.signal = options.signal;
  config.make_signal = [&options] { return make_signal_source(options); };
  return config;
}

}  // namespace

std::unique_ptr<sim::SignalSource> make_signal_source(const SimOptions& options) {
  SignalChoice choice = parse_signal(options.signal);
  switch (choice.kind) {
    case SignalChoice::silence:
      return sim::silence();
    case SignalChoice::wav:
      check_channel(choice.path, choice.channel);
      return sim::audio_file(choice.path, choice.channel - 1);
    case SignalChoice::live:
      return sim::live_capture(choice.path);
    case SignalChoice::synth:
      break;
  }
  return synthetic_signal(options);
}

int run_session_on(Board& board, const SimOptions& options) {
  FileCardShelf shelf(default_tilt_deg);
  // A window where there is a display that shows one; headless otherwise, with the reason.
  return run_session(board, shelf, session_config(options), [&options] {
    return std::unique_ptr<Panel>(open_window(options.headless, options.scale));
  });
}

int run_session(const SimOptions& options) {
  PcBoard board;
  return run_session_on(board, options);
}

}  // namespace velmark
