// Numbers from the command line and from key scripts, read strictly: plain decimal text,
// finite and within the range the option takes. A refusal names the option, the text and
// the range, so that the one-line error says what to give instead.
#pragma once

#include <cstdint>
#include <string>

namespace velmark {

// `text` as a number from `lo` to `hi` (above `lo` when `above_lo`); throws
// std::invalid_argument with "NAME 'TEXT': ..." (or "NAME'TEXT'" for a NAME ending in '=')
// otherwise.
double parse_number(const std::string& name, const std::string& text, double lo, double hi,
                    bool above_lo = false);

// `text` as a whole number from 0 to `hi`; throws std::invalid_argument otherwise.
std::uint64_t parse_whole(const std::string& name, const std::string& text, std::uint64_t hi);

}  // namespace velmark
