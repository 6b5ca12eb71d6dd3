/* Arm's MPS2 board with the AN386 Cortex-M4 image, as QEMU's mps2-an386 machine models it:
 * code in the 4 MiB SSRAM at 0, data and the stack in the 4 MiB SSRAM at 0x20000000, and
 * the board's 16 MiB PSRAM at 0x21000000 standing in for the meter's external SDRAM, so
 * every region of the firmware's SDRAM map is at its offset from ext_sdram. */
MEMORY
{
  CODE  (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
  PSRAM (rw)  : ORIGIN = 0x21000000, LENGTH = 16M
}

ENTRY(Reset_Handler)
EXTERN(cortex_m_vectors)

SECTIONS
{
  .text :
  {
    KEEP(*(.vectors))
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
  } > CODE

  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > CODE

  /* Code already runs from RAM here: nothing is copied at reset. */
  __ramfunc_start = .;
  __ramfunc_end = .;
  __ramfunc_load = .;
  __ramdata_start = .;
  __ramdata_end = .;
  __ramdata_load = .;

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > CODE
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  /* Neither loaded nor cleared: the stack, and words the system set-up writes before the
   * static data are loaded. */
  .noinit (NOLOAD) : ALIGN(8)
  {
    *(.stack)
    *(.noinit .noinit.*)
  } > RAM

  /* The C library's heap: 1 KiB, as on the meter's board, which _sbrk never passes. */
  .heap (NOLOAD) : ALIGN(8)
  {
    __heap_start = .;
    end = .;
    . += 1024;
    __heap_end = .;
  } > RAM

  ext_sdram = ORIGIN(PSRAM);
}

/* The SDRAM map (platform/include/memmap.h) spans 16 MiB. */
ASSERT(LENGTH(PSRAM) >= 16M, "the external SDRAM map does not fit the PSRAM")
