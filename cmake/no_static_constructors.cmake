# Fails when a firmware library holds a static constructor. The chip's reset entry loads the
# initial values of static data and zeroes the rest; nothing runs constructors, so every
# file-scope variable of the firmware must have a value the linker can place in .data.
# Run as: cmake -DOBJDUMP=... -DLIBRARY=... -P no_static_constructors.cmake
execute_process(COMMAND ${OBJDUMP} -h ${LIBRARY} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${LIBRARY}")
endif()
set(member "")
set(offenders "")
string(REPLACE "\n" ";" lines "${sections}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+):[ \t]+file format")
    set(member "${CMAKE_MATCH_1}")
  elseif(line MATCHES "[ \t]\\.(init_array|ctors)")
    list(APPEND offenders "${member}")
  endif()
endforeach()
if(offenders)
  list(REMOVE_DUPLICATES offenders)
  message(FATAL_ERROR "static constructors in ${LIBRARY}: ${offenders}")
endif()
