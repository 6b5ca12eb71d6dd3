// The bring-up traces: one mask of the parts asked for, and the line format every part's
// events share.
#include "trace.h"

#include <cstdio>

namespace chipsim {

namespace {

unsigned enabled = 0;

const char* part_name(TracePart part) {
  switch (part) {
    case TracePart::panel:
      return "panel";
    case TracePart::codec:
      return "codec";
  }
  return "?";
}

}  // namespace

void trace_enable(unsigned parts) { enabled = parts; }

bool trace_on(TracePart part) { return (enabled & static_cast<unsigned>(part)) != 0; }

void trace_line(TracePart part, double chip_seconds, std::string_view text) {
  if (!trace_on(part)) return;
  std::printf("%s %.6f %.*s\n", part_name(part), chip_seconds, static_cast<int>(text.size()),
              text.data());
}

}  // namespace chipsim
