// Key scripts: the tokenizer, the grammar of the steps, and the plan in virtual time.
#include "keyscript.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "board.h"
#include "sim_adc.h"
#include "sim_board.h"

namespace velmark {
namespace {

// A word of the script with the line it stood on, counted from 1, so that errors found later can
// still point to it.
struct Token {
  std::string text;
  int line = 1;
};

// Splits the text in one pass. "down*3, wait 2 # settle" gives the tokens down*3, wait and 2.
std::vector<Token> tokenize(const std::string& text) {
  std::vector<Token> tokens;
  std::string current;
  int line = 1;
  bool comment = false;
  // Skipping an empty word means that several separators in a row, such as a comma and a space,
  // produce no empty tokens.
  auto flush = [&] {
    if (!current.empty()) tokens.push_back({current, line});
    current.clear();
  };
  for (char ch : text) {
    // Tested before the comment state, because the newline is what ends a comment. The word is
    // flushed before the count goes up, so it keeps the line it was written on.
    if (ch == '\n') {
      flush();
      comment = false;
      ++line;
    } else if (comment) {
      continue;
    } else if (ch == '#') {
      // A # also ends a word it touches: "up#x" is the key up followed by a comment.
      flush();
      comment = true;
    } else if (ch == ' ' || ch == '\t' || ch == '\r' || ch == ',') {
      flush();
    } else {
      current += ch;
    }
  }
  // The last word may have no separator after it.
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
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 have where char is signed.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The whole text must be used up, so "3x", an empty string and a number too large for int are all
// refused. A minus sign is accepted, which is why the callers check the range themselves.
bool parse_int(const std::string& s, int& out) {
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && ptr == end;
}

bool parse_seconds(const std::string& s, double& out) {
  // Plain decimal numbers only: "2", "0.5", "1.25s" is refused so that a typo shows.
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos) return false;
  // "1.2.3" and a lone "." pass the character test above and are refused here, while ".5" is fine.
  // Signs and exponents never get this far.
  if (s.find('.') != s.rfind('.') || s == ".") return false;
  std::istringstream in(s);
  in >> out;
  // A run of digits too long for a double makes the stream fail, so such a time is refused.
  return !in.fail() && std::isfinite(out);
}

// "down*3" is split into the key and its count; a bare "*3" applies to the key before it.
bool split_repeat(const Token& token, std::string& name, int& repeat) {
  auto star = token.text.find('*');
  // Without a star the name and count are left as the caller set them: the whole token, and 1.
  if (star == std::string::npos) return false;
  name = lower(token.text.substr(0, star));
  std::string count = token.text.substr(star + 1);
  // "down*", "down*0" and "down*x" all end here, so a count handed back is at least 1.
  if (!parse_int(count, repeat) || repeat < 1) {
    fail(token, "'" + token.text + "': a repeat count is a whole number from 1 on");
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

// Recognises a step by its first token, trying keys before commands. Each error is attached to the
// token that caused it, so the reported line is that of a bad argument even when its command
// stands on an earlier one.
std::vector<Step> parse_key_script(const std::string& text) {
  std::vector<Token> tokens = tokenize(text);
  std::vector<Step> steps;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const Token& token = tokens[k];
    std::string name = lower(token.text);
    int repeat = 1;
    bool has_repeat = split_repeat(token, name, repeat);

    // In "down *3" the star token has no name of its own, so it raises the count of the step just
    // stored from 1 to 3. After a wait or at the start of a script there is no key to repeat.
    if (has_repeat && name.empty()) {
      if (steps.empty() || steps.back().kind != StepKind::key) {
        fail(token, "'" + token.text + "' repeats nothing: it follows a key name, as in down*3");
      }
      steps.back().repeat *= repeat;
      continue;
    }
    if (const KeyName* key = find_key(name)) {
      Step step;
      step.kind = StepKind::key;
      step.mask = key->mask;
      step.repeat = repeat;
      steps.push_back(step);
      continue;
    }
    // Keys have been dealt with above, so "wait*2" is refused here instead of having its count
    // silently ignored.
    if (has_repeat) fail(token, "'" + token.text + "': only keys repeat");

    // Takes the next token by advancing the loop's own index, so the loop does not read the
    // argument again as a step. When the script ends too early, the error points to the command.
    auto argument = [&](const char* what) -> const Token& {
      if (k + 1 >= tokens.size()) fail(token, "'" + token.text + "' needs " + what);
      return tokens[++k];
    };
    Step step;
    if (name == "wait") {
      const Token& value = argument("a number of seconds");
      step.kind = StepKind::wait;
      if (!parse_seconds(value.text, step.seconds)) {
        fail(value, "wait '" + value.text + "': the time is a number of seconds, as in wait 2.5");
      }
    } else if (name == "level") {
      const std::string full_scale = std::to_string(sim::adc_full_scale);
      const Token& value = argument(("a value from 0 to " + full_scale).c_str());
      step.kind = StepKind::level;
      if (!parse_int(value.text, step.level) || step.level < 0 ||
          step.level > sim::adc_full_scale) {
        fail(value, "level '" + value.text + "': the level input takes 0 to " + full_scale);
      }
    } else if (name == "card") {
      const Token& value = argument("'in' or 'out'");
      std::string which = lower(value.text);
      if (which == "in") {
        step.kind = StepKind::card_in;
      } else if (which == "out") {
        step.kind = StepKind::card_out;
      } else {
        fail(value, "card '" + value.text + "': the card goes 'in' or 'out'");
      }
    } else if (name == "shot") {
      const Token& value = argument("a PNG file name");
      step.kind = StepKind::shot;
      step.path = value.text;
      // At least five characters means a name before the extension, and the test also keeps the
      // subtraction from going below zero. Case is ignored for the extension only; the path is
      // stored as typed. It cannot contain spaces, commas or #, which the tokenizer splits on.
      if (step.path.size() < 5 || lower(step.path.substr(step.path.size() - 4)) != ".png") {
        fail(value, "shot '" + value.text + "': a screenshot is written as a .png file");
      }
    } else {
      fail(
          token,
          "unknown token '" + token.text +
              "' (known: up down left right press [*N], wait S, level N, card in|out, shot F.png)");
    }
    steps.push_back(step);
  }
  return steps;
}

std::vector<Step> load_key_script(const std::string& argument) {
  // Without a leading @ the argument is the script itself. An empty one gives no steps.
  if (argument.empty() || argument[0] != '@') return parse_key_script(argument);
  std::string path = argument.substr(1);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScriptError("key script " + path + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return parse_key_script(text.str());
  } catch (const ScriptError& e) {
    throw ScriptError(path + ": " + e.what());
  }
}

// Walks the steps with a running time t. Keys and waits move it on, while the other steps take
// place at the current time without using any, so "level 100 card out" yields two actions at the
// same instant in script order.
Plan plan_key_script(const std::vector<Step>& steps, sim::Cycles start) {
  Plan plan;
  sim::Cycles t = start;
  for (const Step& step : steps) {
    Action action;
    action.kind = step.kind;
    switch (step.kind) {
      case StepKind::key:
        // A repeated key becomes separate presses, each followed by its release time. With 150 ms
        // for both, down*3 presses at 0, 300 and 600 ms and leaves t at 900 ms.
        for (int n = 0; n < step.repeat; ++n) {
          plan.actions.push_back({t, StepKind::key, step.mask, 0, {}});
          t += sim::key_hold + key_release;
        }
        // Goes to the next step, past the common push below, which would add a further action for
        // a key that is already planned. The wait leaves the same way because it has no action at
        // all.
        continue;
      case StepKind::wait:
        t += sim::from_seconds(step.seconds);
        continue;
      case StepKind::level:
        action.level = step.level;
        break;
      case StepKind::shot:
        action.path = step.path;
        break;
      case StepKind::card_in:
      case StepKind::card_out:
        break;
    }
    action.at = t;
    plan.actions.push_back(action);
  }
  // Includes the release after the last key and any closing wait: "press wait 2" ends 2.3 s after
  // the start.
  plan.end = t;
  return plan;
}

}  // namespace velmark
