/* Small test images for the emulated LPC4357: code in flash bank A, a results block at the
 * start of local SRAM, the stack at its top. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x1A000000, LENGTH = 512K
  RAM   (rwx) : ORIGIN = 0x10000000, LENGTH = 32K
}
ENTRY(reset)
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text .text.*) *(.rodata .rodata.*) } > FLASH
  .results (NOLOAD) : { *(.results) } > RAM
  .bss (NOLOAD) : { bss_start = .; *(.bss .bss.*) *(COMMON) bss_end = .; } > RAM
  stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
