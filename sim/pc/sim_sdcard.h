// The SD slot of the simulated board, host side: a card over an image file goes in (now or
// at a virtual time) and comes out; its image carries the fault knobs (read or write error
// at a block, write protection, power cut after a number of block writes); a hung card
// never finishes a command. The card answers the commands of the chip's SD driver in the
// virtual time they take on the bus, and the controller raises IRQ 6 when an armed event
// completes.
#pragma once

#include <cstdint>
#include <string>

#include "sim_core.h"
#include "sim_image.h"

namespace sim {

// A card whose contents are the image file at `path` goes into the slot now, in place of
// the card there; false (and the slot is empty) when the image cannot be opened. The card
// states its capacity in whole 512 KiB, the image's size rounded up.
bool sdcard_insert(const std::string& path);
// The same at virtual time `at`; the image is opened now.
bool sdcard_insert_at(Cycles at, const std::string& path);
// The card leaves the slot (a transfer in flight fails); its image file is closed.
void sdcard_eject();
bool sdcard_present();
// The card is in an operation of the host: a command is on the bus or its end not yet read,
// or written blocks are being programmed (or were, and the host has not yet seen the card
// back in transfer state). Every wait of the firmware inside a file operation falls in one
// of these, so a card that is not busy has nothing of the host's half done.
bool sdcard_busy();
// The slot is empty and the controller is armed for a card-detect change: the host waits
// for a card.
bool sdcard_awaited();

// The image of the card in the slot, with its fault knobs.
ImageDevice& sdcard_image();
void sdcard_set_write_protect(bool on);
// A hung card takes commands but never completes one.
void sdcard_set_hung(bool hung);

// What the driver did since power-on.
struct SdcardStats {
  std::uint64_t commands = 0;
  std::uint64_t blocks_read = 0;
  std::uint64_t blocks_written = 0;
  std::uint64_t bring_ups = 0;  // times the card was identified and selected for transfers
};
SdcardStats sdcard_stats();

}  // namespace sim
