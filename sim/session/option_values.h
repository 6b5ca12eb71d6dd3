// Numbers from the command line and from key scripts, read strictly: plain decimal text,
// finite and within the range the option takes. A refusal names the option, the text and
// the range, so that the one-line error says what to give instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace velmark {

struct ClockStart;  // sim_session.h

// `text` as a number from `lo` to `hi` (above `lo` when `above_lo`); throws
// std::invalid_argument with "NAME 'TEXT': ..." (or "NAME'TEXT'" for a NAME ending in '=')
// otherwise.
double parse_number(const std::string& name, const std::string& text, double lo, double hi,
                    bool above_lo = false);

// `text` as a whole number from 0 to `hi` (from `lo` with the second form); throws
// std::invalid_argument otherwise.
std::uint64_t parse_whole(const std::string& name, const std::string& text, std::uint64_t hi);
std::uint64_t parse_whole(const std::string& name, const std::string& text, std::uint64_t lo,
                          std::uint64_t hi);

// The years a FAT time stamp holds: the card can date files only within them.
inline constexpr int first_card_year = 1980;
inline constexpr int last_card_year = 2107;

// `text` as the start of a clock, "YYYY-MM-DD HH:MM:SS" exactly, a real day and time within
// the years a card can date; throws std::invalid_argument with "OPTION 'TEXT': ..." else.
ClockStart parse_clock_option(const std::string& option, const std::string& text);

// A command's option NAME that takes a number from `lo` to `hi`, read as parse_number reads
// it when the command line is parsed, and handed to `store`. A refusal is one line and exit
// status 2, as for every other command line that cannot be used. `cmd->count(NAME)` tells
// whether it was given.
CLI::Option* add_number_option(CLI::App* cmd, const std::string& name, double lo, double hi,
                               std::function<void(double)> store, const std::string& help);
// The same for a whole number from `lo` to `hi`.
CLI::Option* add_whole_option(CLI::App* cmd, const std::string& name, std::uint64_t lo,
                              std::uint64_t hi, std::function<void(std::uint64_t)> store,
                              const std::string& help);

}  // namespace velmark
