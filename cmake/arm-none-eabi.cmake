# Cross-compilation for the Cortex-M4F of the LPC4357 (hard-float ABI, no exceptions or RTTI).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(VELMARK_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard")
# The firmware's arithmetic is single precision step by step (every product rounded before
# it is added); GCC fuses multiply-adds for this FPU unless told not to.
set(CMAKE_C_FLAGS_INIT "${VELMARK_CPU_FLAGS} -ffunction-sections -fdata-sections -ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "${VELMARK_CPU_FLAGS} -ffunction-sections -fdata-sections -ffp-contract=off -fno-exceptions -fno-rtti -fno-threadsafe-statics")
# newlib-nano: its allocator takes from _sbrk exactly what it needs, so the C library lives
# within the board's 1 KiB heap (the full newlib's rounds every later request up to a 4 KiB
# page and, failing, aborts in its number conversion); its printf formats floats only when
# asked to link them in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "--specs=nano.specs -u _printf_float")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
