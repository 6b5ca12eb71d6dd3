// Key scripts: the tokenizer, the grammar of the steps, and the plan in virtual time.
#include "keyscript.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

#include "board.h"
#include "option_values.h"
#include "sim_adc.h"
#include "sim_board.h"

namespace velmark {
namespace {

// Turns script text into a list of steps and then plays the list out as timed actions. Text, given
// directly or loaded from a file, is checked for size and NUL bytes, cut into tokens that remember
// their line, and parsed into steps, with the first error thrown as a ScriptError. ScriptCursor
// then walks the steps, moving a clock forward for keys and waits, while the other steps happen at
// the moment the clock shows. The table of key names serves both the parser and the lookup of a
// single key.
struct Token {
  std::string text;
  int line = 1;
};

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::string current;
  int line = 1;
  bool comment = false;
  // Pushes only a non-empty token, so runs of separators such as ", " yield nothing. It has to run
  // before the line count goes up, or a token at the end of a line would be reported one line too
  // low down.
  auto flush = [&] {
    if (!current.empty()) tokens.push_back({current, line});
    current.clear();
  };
  for (char ch : text) {
    if (ch == '\n') {
      flush();
      comment = false;
      ++line;
    } else if (comment) {
      // A `#` also ends a token it touches, so "down#x" gives "down"; no argument, a file name
      // included, can hold a `#`, a comma or a space.
      continue;
    } else if (ch == '#') {
      flush();
      comment = true;
    } else if (ch == ' ' || ch == '\t' || ch == '\r' || ch == ',') {
      flush();
    } else {
      current += ch;
    }
  }
  flush();
  return tokens;
}

struct KeyName {
  const char* name;
  std::uint8_t mask;
};
constexpr KeyName key_names[] = {
    {"up", JOY_UP},       {"down", JOY_DOWN},   {"left", JOY_LEFT},
    {"right", JOY_RIGHT}, {"press", JOY_PRESS},
};

[[noreturn]] void fail(const Token& at, const std::string& what) {
  throw ScriptError("key script, line " + std::to_string(at.line) + ": " + what);
}

std::string lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which bytes of UTF-8 text
  // become where char is signed.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The whole string has to be a number: "12x" stops before the end and is refused, as are an empty
// string, a leading plus sign and a value too large for int.
bool parse_int(const std::string& s, int& out) {
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// "down*3" is split into the key and its count; a bare "*3" applies to the key before it.
bool split_repeat(const Token& token, std::string& name, int& repeat) {
  auto star = token.text.find('*');
  // Without a star, `name` and `repeat` stay as the caller set them: the whole token in lower
  // case, and 1.
  if (star == std::string::npos) return false;
  name = lower(token.text.substr(0, star));
  std::string count = token.text.substr(star + 1);
  if (!parse_int(count, repeat) || repeat < 1 || repeat > max_repeat) {
    fail(token, "'" + token.text + "': a repeat count is a whole number from 1 to " +
                    std::to_string(max_repeat));
  }
  return true;
}

const KeyName* find_key(const std::string& name) {
  for (const auto& key : key_names) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

}  // namespace

constexpr char utf8_bom[] = "\xEF\xBB\xBF";

// The virtual time a step takes.
double step_seconds(const Step& step) {
  // Each tap costs its hold and its release, so "down*3" takes three times their sum. Level, card
  // and shot steps take no time.
  if (step.kind == StepKind::key) return step.repeat * sim::to_seconds(sim::key_hold + key_release);
  return step.kind == StepKind::wait ? step.seconds : 0.0;
}

namespace {

// The script's text before its tokens: within its size, without the byte-order mark, and
// free of NUL bytes.
std::string_view checked_text(const std::string& script) {
  // Counts the bytes as given, a byte-order mark included.
  if (script.size() > max_script_bytes) {
    throw ScriptError("key script: " + std::to_string(script.size()) +
                      " bytes; a script has at most " + std::to_string(max_script_bytes));
  }
  std::string_view text = script;
  if (text.starts_with(utf8_bom)) text.remove_prefix(3);
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    Token at{{}, 1 + static_cast<int>(std::count(text.begin(), text.begin() + nul, '\n'))};
    fail(at, "a NUL byte: a key script is text");
  }
  return text;
}

// The grammar over the tokens: keys (with their repeats) and the steps that take one
// argument. It keeps the virtual time the steps span, for the script's bound.
class Parser {
 public:
  // Good for one parse, which moves the steps out.
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::vector<Step> parse() {
    // A step with an argument moves `k_` on as well, so the loop never sees the argument as a
    // token of its own.
    for (k_ = 0; k_ < tokens_.size(); ++k_) token(tokens_[k_]);
    if (total_s_ > max_script_s) {
      throw ScriptError("key script: it spans " + std::to_string(static_cast<long long>(total_s_)) +
                        " s of virtual time; a script spans at most " +
                        std::to_string(static_cast<long long>(max_script_s)) + " s");
    }
    return std::move(steps_);
  }

 private:
  void token(const Token& token) {
    std::string name = lower(token.text);
    int repeat = 1;
    const bool has_repeat = split_repeat(token, name, repeat);
    // Only a bare "*3" leaves an empty name. It is handled before the key lookup, since it changes
    // the last step and adds none.
    if (has_repeat && name.empty()) {
      repeat_last(token, repeat);
    } else if (const KeyName* key = find_key(name)) {
      Step step;
      step.kind = StepKind::key;
      step.mask = key->mask;
      step.repeat = repeat;
      add(step);
    } else if (has_repeat) {
      fail(token, "'" + token.text + "': only keys repeat");
    } else {
      add(with_argument(token, name));
    }
  }

  // A bare "*N" multiplies the repeats of the key before it.
  void repeat_last(const Token& token, int repeat) {
    if (steps_.empty() || steps_.back().kind != StepKind::key) {
      fail(token, "'" + token.text + "' repeats nothing: it follows a key name, as in down*3");
    }
    // Dividing the limit avoids a product that could overflow. With 3 taps so far and "*4000",
    // 10000 / 4000 is 2, and 3 is above it, so the 12000 taps are refused. Repeats stack: "down*3
    // *2" makes 6.
    if (steps_.back().repeat > max_repeat / repeat) {
      fail(token,
           "'" + token.text + "': a key repeats at most " + std::to_string(max_repeat) + " times");
    }
    // The step's old time is taken out before its count changes and the new time is put back, so
    // the total stays the sum over all steps.
    total_s_ -= step_seconds(steps_.back());
    steps_.back().repeat *= repeat;
    total_s_ += step_seconds(steps_.back());
  }

  void add(const Step& step) {
    total_s_ += step_seconds(step);
    steps_.push_back(step);
  }

  // The token after `token`, which it needs as `what`.
  const Token& argument(const Token& token, const std::string& what) {
    // Whatever token comes next is taken, even from a later line; its own step function judges it.
    // The tokens don't change during parsing, so the reference stays valid.
    if (k_ + 1 >= tokens_.size()) fail(token, "'" + token.text + "' needs " + what);
    return tokens_[++k_];
  }

  Step with_argument(const Token& token, const std::string& name) {
    if (name == "wait") return wait(argument(token, "a number of seconds"));
    if (name == "level") {
      return level(argument(token, "a value from 0 to " + std::to_string(sim::adc_full_scale)));
    }
    if (name == "card") return card(argument(token, "'in' or 'out'"));
    if (name == "shot") return shot(argument(token, "a PNG file name"));
    // fail does not return, which is why no Step is returned after it.
    fail(token,
         "unknown token '" + token.text +
             "' (known: up down left right press [*N], wait S, level N, card in|out, shot F.png)");
  }

  static Step wait(const Token& value) {
    Step step;
    step.kind = StepKind::wait;
    try {
      step.seconds = parse_number("wait", value.text, 0, max_script_s);
    } catch (const std::invalid_argument& e) {
      // Rethrown as a ScriptError so that the message carries the line of the value.
      fail(value, std::string(e.what()) + " seconds, as in wait 2.5");
    }
    return step;
  }

  static Step level(const Token& value) {
    Step step;
    step.kind = StepKind::level;
    if (!parse_int(value.text, step.level) || step.level < 0 || step.level > sim::adc_full_scale) {
      fail(value, "level '" + value.text + "': the level input takes 0 to " +
                      std::to_string(sim::adc_full_scale));
    }
    return step;
  }

  static Step card(const Token& value) {
    Step step;
    const std::string which = lower(value.text);
    if (which == "in") {
      step.kind = StepKind::card_in;
    } else if (which == "out") {
      step.kind = StepKind::card_out;
    } else {
      fail(value, "card '" + value.text + "': the card goes 'in' or 'out'");
    }
    return step;
  }

  static Step shot(const Token& value) {
    Step step;
    step.kind = StepKind::shot;
    // The path keeps the case it was written in; only keywords and the extension check ignore
    // case.
    step.path = value.text;
    if (!is_png_name(step.path)) {
      fail(value, "shot '" + value.text + "': a screenshot is written as a .png file");
    }
    return step;
  }

  std::vector<Token> tokens_;
  std::size_t k_ = 0;
  std::vector<Step> steps_;
  double total_s_ = 0;
};

}  // namespace

std::vector<Step> parse_key_script(const std::string& script) {
  return Parser(tokenize(checked_text(script))).parse();
}

bool is_png_name(const std::string& path) {
  // Five characters are the four of ".png" and at least one before them, so ".png" alone is
  // refused.
  return path.size() >= 5 && lower(path.substr(path.size() - 4)) == ".png";
}

std::vector<Step> load_key_script(const std::string& argument) {
  if (argument.empty() || argument[0] != '@') return parse_key_script(argument);
  std::string path = argument.substr(1);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw ScriptError("key script " + path + ": cannot be read");
  // Checked before the file is opened, since opening a FIFO for reading would block until
  // something writes to it.
  if (!S_ISREG(st.st_mode)) throw ScriptError("key script " + path + ": not a file");
  if (static_cast<std::uint64_t>(st.st_size) > max_script_bytes) {
    throw ScriptError("key script " + path + ": " + std::to_string(st.st_size) +
                      " bytes; a script has at most " + std::to_string(max_script_bytes));
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // Inserting an empty buffer sets the stream's fail bit, so a failure counts only when the file
  // had a size.
  if (!in || !(text << in.rdbuf())) {
    // An empty file reads nothing and is an empty script.
    if (st.st_size != 0) throw ScriptError("key script " + path + ": cannot be read");
  }
  try {
    return parse_key_script(text.str());
  } catch (const ScriptError& e) {
    throw ScriptError(path + ": " + e.what());
  }
}

ScriptCursor::ScriptCursor(std::vector<Step> steps, sim::Cycles start)
    : steps_(std::move(steps)), at_(start), end_(start) {
  for (const Step& step : steps_) {
    if (step.kind == StepKind::key) {
      // These are the same amounts by which next moves `at_`, so the two meet once every step is
      // played. Changing one without the other would make end() wrong.
      end_ += static_cast<sim::Cycles>(step.repeat) * (sim::key_hold + key_release);
    } else if (step.kind == StepKind::wait) {
      end_ += sim::from_seconds(step.seconds);
    }
  }
}

bool ScriptCursor::next(Action& action) {
  while (step_ < steps_.size()) {
    const Step& step = steps_[step_];
    // The action is overwritten even for a step that yields none, such as a wait, so its contents
    // mean nothing after a false return.
    action = Action{at_, step.kind, 0, 0, {}};
    switch (step.kind) {
      case StepKind::key:
        // A key step stays current until its taps are counted out; the call after the last tap
        // leaves the switch and goes on to the next step. For "down*2, shot m.png" from 0, the
        // taps come at 0 and at one hold plus release, and the shot at twice that.
        if (taps_done_ == step.repeat) break;
        ++taps_done_;
        action.mask = step.mask;
        at_ += sim::key_hold + key_release;
        return true;
      case StepKind::wait:
        at_ += sim::from_seconds(step.seconds);
        // A wait returns no action: it moves the clock and the loop goes on to the following step
        // at once.
        break;
      case StepKind::level:
        action.level = step.level;
        // The step is passed before returning, or the next call would give the same action again.
        // `taps_done_` is already 0 here, because leaving a key step resets it.
        ++step_;
        return true;
      case StepKind::shot:
        action.path = step.path;
        ++step_;
        return true;
      case StepKind::card_in:
      case StepKind::card_out:
        ++step_;
        return true;
    }
    ++step_;
    taps_done_ = 0;
  }
  return false;
}

std::uint8_t key_mask(const std::string& name) {
  const std::string wanted = lower(name);
  for (const auto& key : key_names)
    if (wanted == key.name) return key.mask;
  return 0;
}

}  // namespace velmark
