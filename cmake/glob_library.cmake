# velmark_glob_library(NAME DIR): a static library of every .cpp in DIR (an interface
# library while the folder has none yet), linked to the facades.
function(velmark_glob_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC velmark_facades)
    target_include_directories(${name} PUBLIC ${dir})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE velmark_facades)
  endif()
endfunction()
