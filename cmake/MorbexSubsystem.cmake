# morbex_subsystem(NAME DEPS targets...): a static library morbex_NAME from every .cpp in the
# current folder, so that adding a file pair needs no edit here.
function(morbex_subsystem name)
  cmake_parse_arguments(S "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    set(placeholder "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${placeholder}" "// no sources yet\n")
    set(sources "${placeholder}")
  endif()
  add_library(morbex_${name} STATIC ${sources})
  target_link_libraries(morbex_${name} PUBLIC morbex_headers ${S_DEPS})
endfunction()
