/*
 * Reads a firmware file into memory and writes its loadable bytes to the emulated flash.
 * read_elf() checks the header, then collects segments from the program headers and names from the
 * symbol tables, testing ranges against the file size before copying from them. program() takes
 * the resulting image and loads it segment by segment. seal_vector_table() works on what is
 * already in flash, so it has to come after program().
 */
#include "elf_image.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "machine.h"

namespace chipsim {

std::optional<ElfSymbol> ElfImage::symbol(const std::string& name) const {
  auto it = symbols.find(name);
  if (it == symbols.end()) return std::nullopt;
  return it->second;
}

ElfImage read_elf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error(path + ": cannot be read");
  const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), {});
  auto fail = [&](const std::string& why) { throw std::runtime_error(path + ": " + why); };
  if (b.size() < sizeof(Elf32_Ehdr) || std::memcmp(b.data(), ELFMAG, SELFMAG) != 0)
    fail("not an ELF file");
  Elf32_Ehdr eh;
  std::memcpy(&eh, b.data(), sizeof eh);
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_machine != EM_ARM)
    fail("not a 32-bit little-endian ARM image");
  // The sum is done in 64 bits so that 32-bit fields cannot wrap: 0xFFFFFFF0 + 0x20 stays past the
  // end instead of becoming 0x10.
  auto within = [&](std::uint64_t off, std::uint64_t n) { return off + n <= b.size(); };
  ElfImage img;
  img.entry = eh.e_entry;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    const std::uint64_t off = eh.e_phoff + static_cast<std::uint64_t>(i) * eh.e_phentsize;
    if (!within(off, sizeof(Elf32_Phdr))) fail("program headers run past the end");
    Elf32_Phdr ph;
    std::memcpy(&ph, b.data() + off, sizeof ph);
    // A segment with no bytes in the file, such as zero-initialised data, has nothing to program.
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (!within(ph.p_offset, ph.p_filesz)) fail("a segment runs past the end of the file");
    ElfImage::Segment s;
    // The physical address is where the bytes are stored; for initialised data it differs from the
    // address the code uses at run time.
    s.address = ph.p_paddr;
    s.bytes.assign(b.begin() + ph.p_offset, b.begin() + ph.p_offset + ph.p_filesz);
    img.segments.push_back(std::move(s));
  }
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    const std::uint64_t off = eh.e_shoff + static_cast<std::uint64_t>(i) * eh.e_shentsize;
    if (!within(off, sizeof(Elf32_Shdr))) fail("section headers run past the end");
    Elf32_Shdr sh;
    std::memcpy(&sh, b.data() + off, sizeof sh);
    if (sh.sh_type != SHT_SYMTAB) continue;
    Elf32_Shdr strtab;
    // For a symbol table, sh_link is the index of the section that holds its names.
    const std::uint64_t soff = eh.e_shoff + static_cast<std::uint64_t>(sh.sh_link) * eh.e_shentsize;
    if (!within(soff, sizeof strtab)) fail("bad symbol string table");
    std::memcpy(&strtab, b.data() + soff, sizeof strtab);
    if (!within(sh.sh_offset, sh.sh_size) || !within(strtab.sh_offset, strtab.sh_size))
      fail("symbol table runs past the end");
    for (std::uint32_t k = 0; k + sizeof(Elf32_Sym) <= sh.sh_size; k += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      std::memcpy(&sym, b.data() + sh.sh_offset + k, sizeof sym);
      if (sym.st_name == 0 || sym.st_name >= strtab.sh_size) continue;
      const char* name = reinterpret_cast<const char*>(b.data() + strtab.sh_offset + sym.st_name);
      // Bounds the search for the terminator, so a name without one ends at the table's end.
      const std::size_t room = strtab.sh_size - sym.st_name;
      // A name that occurs twice, as local symbols may, keeps its last entry.
      img.symbols[std::string(name, strnlen(name, room))] = {sym.st_value, sym.st_size};
    }
  }
  if (img.segments.empty()) fail("no loadable bytes");
  return img;
}

void program(Machine& machine, const ElfImage& image) {
  // Segments before a failing one are already written when this throws.
  for (const auto& s : image.segments)
    if (!machine.load(s.address, s.bytes.data(), s.bytes.size())) {
      char text[120];
      std::snprintf(text, sizeof text, "a segment at 0x%08X (%zu bytes) lies outside flash",
                    s.address, s.bytes.size());
      throw std::runtime_error(text);
    }
}

void seal_vector_table(Machine& machine) {
  std::uint32_t sum = 0;
  for (int i = 0; i < 7; ++i) sum += machine.peek32(map::flash_a + 4 * i);
  // Unsigned negation modulo 2^32: a sum of 0x10000200 gives 0xEFFFFE00, and the two add up to 0.
  const std::uint32_t word7 = 0u - sum;
  machine.load(map::flash_a + 28, reinterpret_cast<const std::uint8_t*>(&word7), 4);
}

}  // namespace chipsim
