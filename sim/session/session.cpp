// One run of the meter: the inputs set up, the key script and the user's own inputs placed
// in virtual time by a look at the board every run_poll_period, the ending, and the summary.
#include "session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "screen_reader.h"
#include "sim_signal.h"

namespace velmark {
namespace {

using Clock = std::chrono::steady_clock;

constexpr sim::Cycles card_grace = sim::from_seconds(run_card_grace_s);

// Whether `path` can be written: an existing regular file that is writable, or a new name
// in a folder that is. Empty when it can; otherwise why not.
std::string unwritable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    return ::access(path.c_str(), W_OK) == 0 ? "" : "it is not writable";
  }
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "there is no such folder";
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? "" : "its folder is not writable";
}

double wall_seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void print_lines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
}

// The first line of text a user reads, in whichever font the screen uses, read row by row
// down to it (the screen is read once a virtual second: decoding only the rows down to the
// title keeps that cheap).
std::string screen_title(const sim::Screen& screen) {
  for (int font : {0, 1}) {
    for (int row = 0; row < sim::text_rows(font); ++row) {
      const std::string line = sim::read_line(screen, font, row);
      auto first = line.find_first_not_of(" ");
      if (first == std::string::npos) continue;
      if (line.find(sim::unreadable) != std::string::npos) break;
      return line.substr(first);
    }
  }
  return {};
}

}  // namespace

struct Session::Impl {
  Board& board;
  CardShelf& shelf;
  SessionConfig config;
  std::vector<Step> steps;
  Panel* panel = nullptr;
  bool windowed = false;  // the run was shown on a panel
  std::optional<ScriptCursor> script;
  bool booted = false;
  bool over = false;
  bool progress_tty = false;
  std::string last_progress_text;
  Clock::time_point wall_start = Clock::now();
  Clock::time_point last_frame{};
  sim::Cycles next_progress = sim::from_seconds(1);
  std::uint8_t keyboard = 0;
  int level = sim::adc_full_scale;
  std::vector<std::string> shots;
  bool card_ready = false;            // the image was checked (or made) before power-on
  std::string error;                  // set by an event that had to stop the run
  std::optional<sim::Cycles> end_at;  // when the run is to end
  std::optional<sim::Cycles> script_start;
  int ended_by_signal = 0;
  bool display_lost = false;

  Impl(Board& b, CardShelf& s, SessionConfig c)
      : board(b), shelf(s), config(std::move(c)), level(config.level) {}

  bool headless() const { return panel == nullptr; }

  // Every way of ending a run comes here: the run ends at `at`, or as soon after it as the
  // card has no operation of the meter in progress, and at the latest card_grace later.
  void end_run(sim::Cycles at) {
    end_at = at;
    board.power_off_by(at + card_grace);
  }

  // The end asked for now (the window closed, a signal, a failure); an end already under
  // way stands.
  void end_now() {
    if (!end_at || *end_at > board.now()) end_run(board.now());
  }

  void fail(const std::string& message) {
    if (error.empty()) error = message;
    end_now();
  }

  void end_when_idle() {
    if (end_at && board.now() >= *end_at && !board.card_busy()) board.power_off_now();
  }

  void set_level(int value) {
    level = std::clamp(value, 0, static_cast<int>(sim::adc_full_scale));
    board.set_level(level);
  }

  void shoot(const std::string& path) {
    if (!sim::write_png(board.screen(), path, config.scale)) {
      fail(path + ": the screenshot cannot be written");
      return;
    }
    shots.push_back(path);
  }

  void insert_card() {
    if (!card_ready || board.card_present()) return;
    if (!board.card_insert(config.card)) fail(config.card + ": the card image cannot be opened");
  }

  void move_card(bool in) {
    if (in) {
      insert_card();
    } else {
      board.card_eject();
    }
  }

  void act(const Action& action) {
    switch (action.kind) {
      case StepKind::key:
        board.tap(action.mask);
        break;
      case StepKind::wait:
        break;
      case StepKind::level:
        set_level(action.level);
        break;
      case StepKind::shot:
        shoot(action.path);
        break;
      case StepKind::card_in:
      case StepKind::card_out:
        move_card(action.kind == StepKind::card_in);
        break;
    }
  }

  // The script runs from the meter's first menu step: the first time the firmware reads
  // the joystick, after its calibration. Each action is planned when the one before it is
  // due.
  void start_script() {
    script_start = board.now();
    if (config.hold != 0) board.set_joystick(0);
    script.emplace(steps, board.now());
    if (!config.run_for && headless() && !steps.empty())
      end_run(script->end() + sim::from_seconds(run_after_script_s));
    plan_next_action();
  }

  void plan_next_action() {
    Action action;
    if (!script->next(action)) return;
    board.at(action.at, [this, action] {
      act(action);
      plan_next_action();
    });
  }

  // A progress bar on a terminal; otherwise a line for each virtual second in which the
  // screen changed. Boards without a progress screen show none.
  void progress() {
    const std::optional<sim::Screen> screen = board.progress_screen();
    if (!screen) return;
    double t = sim::to_seconds(board.now());
    double wall = wall_seconds(wall_start);
    if (progress_tty && end_at) {
      double total = sim::to_seconds(*end_at);
      int filled = std::clamp(static_cast<int>(30 * t / total), 0, 30);
      std::fprintf(stderr, "\r[%-30s] %5.1f of %.1f s", std::string(filled, '#').c_str(), t, total);
      if (wall > 0) std::fprintf(stderr, ", %.0fx real time", t / wall);
      std::fflush(stderr);
      return;
    }
    std::string text = screen_title(*screen);
    if (text == last_progress_text) return;
    last_progress_text = text;
    std::printf("%6.1f s  %s\n", t, text.c_str());
    std::fflush(stdout);
  }

  std::string status() const {
    char line[200];
    std::snprintf(line, sizeof line, "%7.1f s  %s%s  card %s  level %d",
                  sim::to_seconds(board.now()), board.label().c_str(), config.signal.c_str(),
                  !board.card_present() ? "out" : config.card.c_str(), level);
    return line;
  }

  void serve_panel() {
    UserInput input = panel->poll();
    if (input.display_lost && !display_lost) {
      display_lost = true;
      std::printf("note: the display went away; the run ends as if the window were closed\n");
      std::fflush(stdout);
    }
    if (input.quit) {
      end_now();
      return;
    }
    if (input.joystick != keyboard) {
      keyboard = input.joystick;
      board.set_joystick(keyboard);
    }
    if (input.level) set_level(*input.level);
    if (input.level_steps != 0) set_level(level + input.level_steps * window_level_step);
    for (bool in : input.card_moves) move_card(in);
    auto wall = Clock::now();
    if (wall - last_frame >= window_frame_interval) {
      last_frame = wall;
      panel->show(board.screen().pixels.data(), status());
    }
  }

  // The session's look at the board, an event of its own every run_poll_period.
  void poll() {
    if (!script && board.joystick_reads() > 0) start_script();
    if (EndSignals::received() != 0 && ended_by_signal == 0) {
      ended_by_signal = EndSignals::received();
      end_now();
    }
    if (panel) serve_panel();
    end_when_idle();
    if (board.now() >= next_progress) {
      next_progress += sim::from_seconds(1);
      if (headless()) progress();
    }
    board.at(board.now() + run_poll_period, [this] { poll(); });
  }

  // ---- The steps of a run.

  // The script and where its screenshots go; 2 for a script that cannot be read, 1 for a
  // screenshot that cannot be written, 0 when both are ready.
  int load_script() {
    try {
      steps = load_key_script(config.keys);
    } catch (const ScriptError& e) {
      std::fprintf(stderr, "velmark sim: %s\n", e.what());
      return 2;
    }
    std::vector<std::string> outputs;
    if (!config.screenshot.empty()) outputs.push_back(config.screenshot);
    for (const Step& step : steps) {
      if (step.kind == StepKind::shot) outputs.push_back(step.path);
    }
    for (const std::string& path : outputs) {
      if (std::string why = unwritable(path); !why.empty()) {
        std::fprintf(stderr, "velmark sim: %s: the screenshot cannot be written there: %s\n",
                     path.c_str(), why.c_str());
        return 1;
      }
    }
    return 0;
  }

  // The card is looked at before power-on when the run uses it: from the start, or when the
  // script puts it in later. False (the one line said why) when it cannot be used.
  bool prepare_card() {
    bool uses_card = !config.no_card || std::any_of(steps.begin(), steps.end(), [](const Step& s) {
      return s.kind == StepKind::card_in;
    });
    if (!uses_card) return true;
    std::string problem;
    try {
      print_lines(shelf.prepare(config.card, config.wait_card));
      std::fflush(stdout);
      if (!shelf.look_before(config.card, problem)) throw std::runtime_error(problem);
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "velmark sim: %s\n", e.what());
      return false;
    }
    card_ready = true;
    return true;
  }

  int prepare() {
    if (int status = load_script(); status != 0) return status;
    BoardSetup setup;
    try {
      setup.signal = config.make_signal ? config.make_signal() : sim::silence();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmark sim: %s\n", e.what());
      return 1;
    }
    if (!prepare_card()) return 1;
    setup.level = config.level;
    setup.clock = config.clock;
    setup.codec_dead = config.codec_dead;
    if (card_ready && !config.no_card) setup.card = config.card;
    try {
      if (!board.set_up(std::move(setup))) fail(config.card + ": the card image cannot be opened");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmark sim: %s\n", e.what());
      return 1;
    }
    return 0;
  }

  bool start() {
    set_level(config.level);
    if (config.run_for) {
      end_run(sim::from_seconds(*config.run_for));
    } else if (headless()) {
      end_run(sim::from_seconds(run_default_s));
    }
    if (!error.empty()) end_now();
    progress_tty = isatty(STDERR_FILENO) != 0;
    windowed = panel != nullptr;
    wall_start = Clock::now();
    if (config.hold != 0) board.set_joystick(config.hold);
    booted = board.power_on();
    if (booted) board.at(0, [this] { poll(); });
    over = !booted;
    return booted;
  }

  // Runs to `target`, stopping at the run's end; there the board settles (or its looks
  // power it off once the card is idle).
  bool step(sim::Cycles span) {
    const sim::Cycles target = board.now() + span;
    while (!over) {
      if (end_at && board.now() >= *end_at && board.settle(*end_at + card_grace)) break;
      if (board.now() >= target) return true;
      sim::Cycles limit = target;
      if (end_at && *end_at > board.now()) limit = std::min(limit, *end_at);
      if (!board.run_until(limit)) break;
    }
    over = true;
    return false;
  }

  // The card's part of the summary.
  void report_card(bool cut_short, bool awaited) {
    if (card_ready) {
      std::vector<std::string> lines;
      std::string problem;
      if (shelf.summary(config.card, lines, problem)) {
        print_lines(lines);
      } else if (error.empty()) {
        error = "after the run, " + problem;
      }
    }
    if (cut_short && error.empty()) error = card_wait_ran_out(run_card_grace_s);
    if (awaited) {
      std::printf(
          "note: at power-off the meter was waiting for the card, which was out; what it was "
          "to write is not on the card\n");
    }
    std::string notes;
    std::string failure = card_failures(board.console(), &notes);
    if (!notes.empty()) std::printf("note: %s\n", notes.c_str());
    if (!failure.empty() && error.empty()) {
      error = (card_ready ? config.card + ": " : std::string()) + failure;
    }
  }

  int finish() {
    double wall = wall_seconds(wall_start);
    bool cut_short = board.cut_short();
    bool awaited = board.card_awaited();
    // Out of the slot, the image is closed: everything the meter wrote is in the file.
    board.card_eject();
    if (progress_tty && !windowed && board.progress_screen()) std::fprintf(stderr, "\n");

    const std::string stopped = board.stop_error();
    if (!stopped.empty() && error.empty()) error = stopped;
    if (stopped.empty() && !config.screenshot.empty()) shoot(config.screenshot);
    report_card(cut_short, awaited);
    if (auto line = board.ran_line(wall, ended_by_signal)) {
      std::printf("%s\n", line->c_str());
      // The summary speaks of the key script only when the run has one.
      if (script_start && !config.keys.empty()) {
        std::printf("  the key script started at %.3f s, the meter's first menu step\n",
                    sim::to_seconds(*script_start));
      }
    }
    print_lines(board.details());
    for (const auto& shot : shots) std::printf("  screenshot %s\n", shot.c_str());
    std::fflush(stdout);
    if (!error.empty()) {
      std::fprintf(stderr, "velmark sim: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
};

Session::Session(Board& board, CardShelf& shelf, SessionConfig config)
    : impl_(std::make_unique<Impl>(board, shelf, std::move(config))) {}
Session::~Session() = default;

int Session::prepare() { return impl_->prepare(); }
void Session::show_on(Panel* panel) { impl_->panel = panel; }
bool Session::start() { return impl_->start(); }
bool Session::step(sim::Cycles span) { return impl_->step(span); }
void Session::end_now() {
  if (!impl_->over) impl_->end_now();
}
bool Session::over() const { return impl_->over; }
bool Session::paced() const { return impl_->config.realtime || impl_->panel != nullptr; }
void Session::pace() const {
  pace_to_wall_clock(impl_->wall_start, sim::to_seconds(impl_->board.now()));
}
sim::Cycles Session::now() const { return impl_->board.now(); }
sim::Screen Session::screen() const { return impl_->board.screen(); }
std::string Session::status() const { return impl_->status(); }
int Session::finish() { return impl_->finish(); }

int run_session(Board& board, CardShelf& shelf, SessionConfig config,
                const std::function<std::unique_ptr<Panel>()>& open_panel) {
  Session session(board, shelf, std::move(config));
  if (int status = session.prepare(); status != 0) return status;
  std::unique_ptr<Panel> panel = open_panel ? open_panel() : nullptr;
  session.show_on(panel.get());
  {
    EndSignals signals;
    if (session.start()) {
      // In slices of a look at the board, so that an end a look asks for (a signal, the
      // window closed) takes effect at once; paced after each where the run is.
      const bool paced = session.paced();
      while (session.step(run_poll_period)) {
        if (paced) session.pace();
      }
    }
  }
  // The window closes before the summary.
  session.show_on(nullptr);
  panel.reset();
  return session.finish();
}

void pace_to_wall_clock(std::chrono::steady_clock::time_point wall_start, double virtual_s) {
  const auto due = wall_start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(virtual_s));
  if (due > Clock::now()) std::this_thread::sleep_until(due);
}

}  // namespace velmark
