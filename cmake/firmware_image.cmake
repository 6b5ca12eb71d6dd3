# The firmware image of a chip board: build/<board>/velmark.elf, with velmark.bin and
# velmark.hex beside it and a map file. After linking, the vector table's checksum word is
# written (the build fails if words 0..7 then do not sum to zero), the binary and hex files
# are made, the sizes of flash, internal RAM and SDRAM are printed and the image checks run
# (tools/image/image_checks.py). The board's library and linker script (VELMARK_BOARD_LD)
# come from platform/<board>; a missing chip or board operation fails the link.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(NOT VELMARK_BOARD_LD)
  message(FATAL_ERROR "board ${VELMARK_BOARD} sets no linker script (VELMARK_BOARD_LD)")
endif()

# The start-up, the vector table and the system calls are linked whole; the firmware and the
# kits are searched as one group, since the card layer and the board call each other.
set(CMAKE_LINK_GROUP_USING_SEARCHED_TOGETHER "LINKER:--start-group" "LINKER:--end-group")
set(CMAKE_LINK_GROUP_USING_SEARCHED_TOGETHER_SUPPORTED TRUE)
add_executable(velmark $<TARGET_OBJECTS:velmark_cortex_m4>)
target_link_libraries(velmark PRIVATE
  "$<LINK_GROUP:SEARCHED_TOGETHER,velmark_fw,velmark_dsp,velmark_fat,velmark_sdcard,velmark_board>")
# The C library is newlib's small-system variant (nano) with floating-point printing, for
# every program of a chip board (cmake/arm-none-eabi.cmake): its allocator asks _sbrk for
# exactly what it needs, so the whole 1 KiB heap serves it.
target_link_options(velmark PRIVATE -nostartfiles -T${VELMARK_BOARD_LD} -Wl,--gc-sections
  -Wl,-Map=${CMAKE_BINARY_DIR}/velmark.map)
set_target_properties(velmark PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${VELMARK_BOARD_LD}
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

set(velmark_image_tools ${PROJECT_SOURCE_DIR}/tools/image)
add_custom_command(TARGET velmark POST_BUILD
  COMMAND ${Python3_EXECUTABLE} ${velmark_image_tools}/image_checksum.py $<TARGET_FILE:velmark>
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:velmark> ${CMAKE_BINARY_DIR}/velmark.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:velmark> ${CMAKE_BINARY_DIR}/velmark.hex
  COMMAND ${Python3_EXECUTABLE} ${velmark_image_tools}/image_checks.py
          --board ${VELMARK_BOARD} --linker-script ${VELMARK_BOARD_LD}
          --toolchain-prefix arm-none-eabi- --build-dir ${CMAKE_BINARY_DIR}
          --memory-map ${PROJECT_SOURCE_DIR}/src/sdram_map.h
          $<TARGET_FILE:velmark>
  BYPRODUCTS ${CMAKE_BINARY_DIR}/velmark.bin ${CMAKE_BINARY_DIR}/velmark.hex
  VERBATIM)

# On the QEMU board, the C library's heap and stack measured on the firmware's formatted
# texts (tools/image/library_probe.sh runs it).
if(VELMARK_BOARD STREQUAL "mps2-an386")
  add_executable(library_probe ${velmark_image_tools}/library_probe.cpp
    $<TARGET_OBJECTS:velmark_cortex_m4>)
  target_link_libraries(library_probe PRIVATE
    "$<LINK_GROUP:SEARCHED_TOGETHER,velmark_fw,velmark_dsp,velmark_fat,velmark_sdcard,velmark_board>")
  target_link_options(library_probe PRIVATE -nostartfiles -T${VELMARK_BOARD_LD}
    -Wl,--gc-sections)
  set_target_properties(library_probe PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${VELMARK_BOARD_LD}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
