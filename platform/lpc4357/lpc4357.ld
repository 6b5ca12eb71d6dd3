/* The LPC4357 on the MCB4300: code and read-only data in internal flash bank A, from which
 * the boot ROM starts the image; data, the stack and the 1 KiB heap in the 32 KiB local
 * SRAM; the hot loops' work space in the 40 KiB local SRAM bank; the board's 16 MiB SDRAM
 * on the EMC's DYCS0. The work space and the SDRAM are neither loaded nor cleared. */
MEMORY
{
  FLASH_A (rx)  : ORIGIN = 0x1A000000, LENGTH = 512K
  SRAM    (rwx) : ORIGIN = 0x10000000, LENGTH = 32K
  SRAM1   (rw)  : ORIGIN = 0x10080000, LENGTH = 40K
  SDRAM   (rw)  : ORIGIN = 0x28000000, LENGTH = 16M
}

ENTRY(Reset_Handler)
EXTERN(cortex_m_vectors)

/* The code-read-protection word sits at this offset of bank A. Any of the four locking
 * values there would shut the debugger and the serial boot loader out, possibly for good;
 * the image keeps the erased value, which locks nothing. */
__crp_offset = 0x2FC;
__crp_value = 0xFFFFFFFF;
__heap_size = 1024;

SECTIONS
{
  /* The vector table first (the boot ROM sums its words 0..7; the build writes word 7),
   * then the protection word, then code. */
  .text :
  {
    __vector_table = .;
    KEEP(*(.vectors))
    __vectors_end = .;
    . = __crp_offset;
    __crp_word = .;
    LONG(__crp_value)
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    . = ALIGN(4);
  } > FLASH_A

  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH_A

  /* Work space that holds nothing from one call to the next (VELMARK_WORK_RAM), in the bank
   * that nothing else uses; before .noinit, which would take it too. */
  .work (NOLOAD) : ALIGN(8)
  {
    *(.noinit.work .noinit.work.*)
  } > SRAM1

  /* Neither loaded nor cleared: the stack, and words SystemInit writes before the static
   * data are loaded (SystemCoreClock). The stack comes first, at the bottom of the SRAM,
   * so that an overflow runs off the SRAM and faults rather than overwriting data. */
  .noinit (NOLOAD) : ALIGN(8)
  {
    *(.stack)
    *(.noinit .noinit.*)
  } > SRAM

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > SRAM AT > FLASH_A
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > SRAM

  /* The C library's heap: exactly 1 KiB, which _sbrk never passes. */
  .heap (NOLOAD) : ALIGN(8)
  {
    __heap_start = .;
    end = .;
    . += __heap_size;
    __heap_end = .;
  } > SRAM

  .ext_sdram (NOLOAD) :
  {
    ext_sdram = .;
    *(.ext_sdram .ext_sdram.*)
  } > SDRAM
}

/* The table must end before the protection word, and be where the boot ROM looks for it. */
ASSERT(__vectors_end <= ORIGIN(FLASH_A) + __crp_offset, "the vector table overlaps the code-read-protection word")
ASSERT(__vector_table == ORIGIN(FLASH_A), "the vector table is not at the start of flash bank A")
ASSERT(__crp_word == ORIGIN(FLASH_A) + __crp_offset, "the code-read-protection word is misplaced")
/* The SDRAM map (platform/include/memmap.h) spans 16 MiB. */
ASSERT(LENGTH(SDRAM) >= 16M, "the external SDRAM map does not fit the SDRAM")
