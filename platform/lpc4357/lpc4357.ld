/* The LPC4357 on the MCB4300: code and read-only data in internal flash bank A, from which
 * the boot ROM starts the image; the stack and the speed step's hot code and tables in the
 * 32 KiB local SRAM (no wait states on the code bus, where flash waits FLASHTIM + 1 cycles
 * for every line its accelerator does not hold); data, bss and the 1 KiB heap in the AHB
 * SRAM; the hot loops' work space in the 40 KiB local SRAM bank; the board's 16 MiB SDRAM
 * on the EMC's DYCS0. The work space and the SDRAM are neither loaded nor cleared. */
MEMORY
{
  FLASH_A (rx)  : ORIGIN = 0x1A000000, LENGTH = 512K
  SRAM    (rwx) : ORIGIN = 0x10000000, LENGTH = 32K
  SRAM1   (rw)  : ORIGIN = 0x10080000, LENGTH = 40K
  AHBSRAM (rw)  : ORIGIN = 0x20000000, LENGTH = 64K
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
   * then the protection word. */
  .vectors :
  {
    __vector_table = .;
    KEEP(*(.vectors))
    __vectors_end = .;
    . = __crp_offset;
    __crp_word = .;
    LONG(__crp_value)
  } > FLASH_A

  /* Work space that holds nothing from one call to the next (VELMARK_WORK_RAM), in the bank
   * that nothing else uses; before .noinit, which would take it too. */
  .work (NOLOAD) : ALIGN(8)
  {
    *(.noinit.work .noinit.work.*)
  } > SRAM1

  /* Larger work space of the same kind (VELMARK_BULK_RAM): the coherence search's block of
   * reference rows and the Welch segments' ring of quarters. Neither loaded nor cleared;
   * before .noinit too. */
  .bulk (NOLOAD) : ALIGN(8)
  {
    *(.noinit.bulk .noinit.bulk.*)
  } > AHBSRAM

  /* Neither loaded nor cleared: the stack, and words SystemInit writes before the static
   * data are loaded (SystemCoreClock). The stack comes first, at the bottom of the SRAM,
   * so that an overflow runs off the SRAM and faults rather than overwriting data. */
  .noinit (NOLOAD) : ALIGN(8)
  {
    *(.stack)
    *(.noinit .noinit.*)
  } > SRAM

  /* The speed step's and the analyzer frame's hot code and the transform's tables, copied
   * from flash at reset (before .text here, so that these input sections are taken from it):
   * the transform's passes for the meter's 1024-point half length, the FIR, the Welch
   * estimate, the coherence search, the ring's writer with the codec's FIFO reads, and the
   * bars and characters the modes redraw, and the split's twiddle table (the other tables
   * go to .ramdata, where there is room). Interrupt handlers stay in flash, where the
   * vector table may point before the copy. */
  .ramfunc : ALIGN(8)
  {
    __ramfunc_start = .;
    *(.ramfunc .ramfunc.*)
    *(.text.*fused_passesILb1ELb1ELb0ELj1024ELj1E*)
    *(.text.*fused_passesILb0ELb0ELb1ELj1024ELj16E*)
    *(.text.*fused_passesILb1ELb0ELb0ELj1024ELj1E*)
    *(.text.*last_pass_splitILj256E*)
    *(.text._Z15fir_outputs_f32*)
    *(.text._Z21dsp_dot_prod_rows_f32*)
    *(.text._Z9dsp_welchmm*)
    *(.text.*take_over*)
    *(.text._Z15loopstore_writem .text._Z20loopstore_write_slotv)
    *(.text._Z14IP_I2S_Receive* .text._Z15IP_I2S_GetLevel* .text.*rx_fifo_empty*)
    *(.text._Z17display_draw_line* .text._Z18spectrum_draw_bars* .text._Z19spectrum_bar_height*)
    *(.text.*DrawChar*)
    *(.text._Z11arm_max_f32* .text._Z12arm_mean_f32*)
    *(.text._Z12arm_copy_f32* .text._Z14speed_best_row*)
    *(.rodata.*L10split_1024E)
    . = ALIGN(4);
    __ramfunc_end = .;
  } > SRAM AT > FLASH_A
  __ramfunc_load = LOADADDR(.ramfunc);

  /* The transform's other twiddle tables for those passes (the split's table is above),
   * read at every butterfly, copied from flash at reset into the rest of the work space's
   * bank. */
  .ramdata : ALIGN(8)
  {
    __ramdata_start = .;
    *(.rodata.*L9pass_1024E .rodata.*L8pass_256E .rodata.*L9split_256E)
    . = ALIGN(4);
    __ramdata_end = .;
  } > SRAM1 AT > FLASH_A
  __ramdata_load = LOADADDR(.ramdata);

  .text :
  {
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

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > AHBSRAM AT > FLASH_A
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > AHBSRAM

  /* The C library's heap: exactly 1 KiB, which _sbrk never passes. */
  .heap (NOLOAD) : ALIGN(8)
  {
    __heap_start = .;
    end = .;
    . += __heap_size;
    __heap_end = .;
  } > AHBSRAM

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
