// Strict reading of numbers: the whole text must be the number, and NaN, infinities and
// values outside the range are refused before anything turns them into virtual time or a
// signal.
#include "option_values.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace velmark {
namespace {

std::string shown(double v) {
  char text[32];
  bool whole = v == std::floor(v) && std::fabs(v) < 1e15;
  std::snprintf(text, sizeof text, whole ? "%.0f" : "%g", v);
  return text;
}

// "--noise 'x'", or "--target: speed='x'" for a FIELD= name.
std::string quoted(const std::string& name, const std::string& text) {
  return name + (!name.empty() && name.back() == '=' ? "'" : " '") + text + "'";
}

}  // namespace

double parse_number(const std::string& name, const std::string& text, double lo, double hi,
                    bool above_lo) {
  std::string range =
      (above_lo ? "above " + shown(lo) + " up to " : shown(lo) + " to ") + shown(hi);
  // strtod also reads "nan", "inf" and hexadecimal forms; only digits, a sign, a point and
  // an exponent are a number here.
  bool plain = !text.empty() && text.find_first_not_of("0123456789+-.eE") == std::string::npos;
  char* end = nullptr;
  errno = 0;
  double v = plain ? std::strtod(text.c_str(), &end) : 0.0;
  if (!plain || end != text.c_str() + text.size() || !std::isfinite(v)) {
    throw std::invalid_argument(quoted(name, text) + ": not a number; it takes " + range);
  }
  if (v < lo || v > hi || (above_lo && v == lo) || errno == ERANGE) {
    throw std::invalid_argument(quoted(name, text) + ": out of range; it takes " + range);
  }
  return v;
}

std::uint64_t parse_whole(const std::string& name, const std::string& text, std::uint64_t hi) {
  return parse_whole(name, text, 0, hi);
}

std::uint64_t parse_whole(const std::string& name, const std::string& text, std::uint64_t lo,
                          std::uint64_t hi) {
  std::uint64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  if (text.empty() || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    throw std::invalid_argument(quoted(name, text) + ": not a whole number; it takes " + range);
  }
  if (ec == std::errc::result_out_of_range || v < lo || v > hi) {
    throw std::invalid_argument(quoted(name, text) + ": out of range; it takes " + range);
  }
  return v;
}

namespace {

// An option whose text `read` turns into the value for `store`; its refusal is a usage error.
template <class Value, class Read>
CLI::Option* strict_option(CLI::App* cmd, const std::string& name, Read read,
                           std::function<void(Value)> store, const std::string& help) {
  return cmd->add_option_function<std::string>(
      name,
      [read, store](const std::string& text) {
        try {
          store(read(text));
        } catch (const std::invalid_argument& e) {
          throw CLI::ValidationError(e.what());
        }
      },
      help);
}

}  // namespace

CLI::Option* add_number_option(CLI::App* cmd, const std::string& name, double lo, double hi,
                               std::function<void(double)> store, const std::string& help) {
  auto read = [name, lo, hi](const std::string& t) { return parse_number(name, t, lo, hi); };
  return strict_option<double>(cmd, name, read, std::move(store), help);
}

CLI::Option* add_whole_option(CLI::App* cmd, const std::string& name, std::uint64_t lo,
                              std::uint64_t hi, std::function<void(std::uint64_t)> store,
                              const std::string& help) {
  auto read = [name, lo, hi](const std::string& t) { return parse_whole(name, t, lo, hi); };
  return strict_option<std::uint64_t>(cmd, name, read, std::move(store), help);
}

}  // namespace velmark
