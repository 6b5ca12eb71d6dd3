// Sample ring: 40960 slots, then the read and write positions, at the ring's place in
// external SDRAM. Nothing initialises it: every stored position, whatever the memory held,
// is reduced to its slot before use, and advancing stores the next slot, so the slots
// follow each other without a jump however long the system runs.
#include "loopstore.h"

#include "sdram_map.h"

namespace {

struct Ring {
  volatile std::uint32_t slots[loopstore_slots];
  volatile std::uint32_t read;
  volatile std::uint32_t write;
};
static_assert(sizeof(Ring) <= ring_region.size);

Ring& loopstore() { return *sdram_at<Ring>(ring_region); }

constexpr std::uint32_t slot_of(std::uint32_t position) { return position % loopstore_slots; }
constexpr std::uint32_t next_slot(std::uint32_t slot) {
  return slot + 1 == loopstore_slots ? 0 : slot + 1;
}

}  // namespace

void loopstore_write(std::uint32_t sample) {
  Ring& r = loopstore();
  std::uint32_t slot = slot_of(r.write);
  r.slots[slot] = sample;
  r.write = next_slot(slot);
}

std::uint32_t loopstore_read() {
  Ring& r = loopstore();
  std::uint32_t slot = slot_of(r.read);
  std::uint32_t sample = r.slots[slot];
  r.read = next_slot(slot);
  return sample;
}

std::uint32_t loopstore_write_slot() { return slot_of(loopstore().write); }

std::uint32_t loopstore_read_span(const volatile std::uint32_t** words, std::uint32_t max) {
  Ring& r = loopstore();
  const std::uint32_t slot = slot_of(r.read);
  const std::uint32_t to_end = loopstore_slots - slot;
  const std::uint32_t count = max < to_end ? max : to_end;
  *words = r.slots + slot;
  r.read = slot + count == loopstore_slots ? 0 : slot + count;
  return count;
}

void loopstore_set_read_index(std::uint32_t n) {
  Ring& r = loopstore();
  r.read = slot_of(slot_of(r.write) + loopstore_slots - slot_of(n));
}

std::uint32_t loopstore_get_status() {
  Ring& r = loopstore();
  std::uint32_t read_slot = slot_of(r.read);
  std::uint32_t write_slot = slot_of(r.write);
  if (read_slot == write_slot) return 1;
  if (next_slot(write_slot) == read_slot) return 0;
  return 2;
}
