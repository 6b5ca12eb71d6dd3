// The firmware image as the linker wrote it (an ELF file): the bytes that go to flash, and
// the symbols the profile needs (the stack and the heap). The emulated board is programmed
// with exactly the loadable bytes, as a flash programmer would write them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace chipsim {

class Machine;

struct ElfSymbol {
  std::uint32_t value = 0, size = 0;
};

struct ElfImage {
  struct Segment {
    std::uint32_t address = 0;  // where it is loaded (the load address)
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Segment> segments;
  std::map<std::string, ElfSymbol> symbols;
  std::uint32_t entry = 0;
  std::optional<ElfSymbol> symbol(const std::string& name) const;
};

// Reads a 32-bit little-endian ARM ELF file; throws std::runtime_error naming the file and
// what is wrong with it.
ElfImage read_elf(const std::string& path);

// Writes the image's loadable bytes into the machine's flash; throws std::runtime_error
// for a segment that falls outside flash and SRAM.
void program(Machine& machine, const ElfImage& image);

// Makes vector word 7 the value that makes words 0..7 of bank A sum to zero, as the image
// build's checksum step does (for test images built without it).
void seal_vector_table(Machine& machine);

}  // namespace chipsim
