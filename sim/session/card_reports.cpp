// The meter's card as the summary tells of it: its own reports of failed card operations,
// and a run that ended in the middle of one.
#include <cstdio>
#include <map>
#include <utility>

#include "session.h"

namespace velmark {

std::string card_failures(const std::string& console, std::string* notes) {
  // The file system's result codes, as the meter prints them, most telling first.
  static const std::pair<unsigned, const char*> fatal[] = {
      {7, "the card is full (or its root directory is)"},
      {1, "the card failed a read or write"},
      {2, "the card's file system is damaged"},
      {3, "no card, or it is not ready"},
      {10, "the card is write-protected"},
      {13, "the card holds no FAT volume"},
  };
  std::map<unsigned, int> seen;
  const std::string mark = "Failed with rc=";
  for (auto at = console.find(mark); at != std::string::npos; at = console.find(mark, at + 1)) {
    unsigned rc = 0;
    if (std::sscanf(console.c_str() + at + mark.size(), "%u", &rc) == 1) ++seen[rc];
  }
  for (const auto& [rc, why] : fatal) {
    if (seen.count(rc) != 0) {
      return std::string(why) + ": the meter reported \"Failed with rc=" + std::to_string(rc) +
             ".\" " + std::to_string(seen[rc]) + " time(s)";
    }
  }
  if (!seen.empty() && notes != nullptr) {
    std::string codes;
    for (const auto& [rc, n] : seen)
      codes += " rc=" + std::to_string(rc) + " x" + std::to_string(n);
    *notes = "the meter reported failed card operations:" + codes;
  }
  return {};
}

std::string card_wait_ran_out(double grace_s) {
  char line[200];
  std::snprintf(line, sizeof line,
                "the meter was still in a card operation %.0f s after the run was to end; "
                "what it was writing is not whole on the card",
                grace_s);
  return line;
}

}  // namespace velmark
