# The module's layers. Each folder of src/ is one subsystem, built as a static library
# morbex_NAME from every .cpp in it. A subsystem sees only what it names in DEPS (and what
# those see), and of another subsystem only the headers that one lists as PUBLIC; its other
# headers are its own. So an include of a layer above, or of another layer's private header,
# fails to build.
#
# How: every subsystem gets two include roots in the build tree, each holding a folder named
# after the subsystem. The public root's folder links only the PUBLIC headers, the private
# root's folder is a link to the whole source folder. A target compiles with its own private
# root first, then the public roots of what it depends on; includes keep their usual form
# ("fileio/frame_index.h").
#
# morbex_subsystem(NAME [DEPS subsystems...] [LIBS targets...] [PUBLIC headers...])
#   DEPS: subsystem names (without the morbex_ prefix) this one may include and link.
#   LIBS: other targets it links (system libraries).
# Also made: morbex_NAME_internals, an interface target that sees every header of NAME and of
# the subsystems below it, for its tests, fuzz targets and benchmarks.

set(MORBEX_LAYER_ROOT "${CMAKE_BINARY_DIR}/layers")

function(morbex_subsystem name)
  cmake_parse_arguments(S "" "" "DEPS;LIBS;PUBLIC" ${ARGN})
  set(folder "${CMAKE_CURRENT_SOURCE_DIR}")

  foreach(header IN LISTS S_PUBLIC)
    if(NOT EXISTS "${folder}/${header}")
      message(FATAL_ERROR "${name}: public header ${header} does not exist")
    endif()
  endforeach()

  set(public_root "${MORBEX_LAYER_ROOT}/public/${name}")
  set(private_root "${MORBEX_LAYER_ROOT}/private/${name}")
  file(REMOVE_RECURSE "${public_root}")
  file(MAKE_DIRECTORY "${public_root}/${name}" "${private_root}")
  foreach(header IN LISTS S_PUBLIC)
    file(CREATE_LINK "${folder}/${header}" "${public_root}/${name}/${header}" SYMBOLIC)
  endforeach()
  if(NOT EXISTS "${private_root}/${name}")
    file(CREATE_LINK "${folder}" "${private_root}/${name}" SYMBOLIC)
  endif()

  file(GLOB sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  file(GLOB headers CONFIGURE_DEPENDS "${folder}/*.h")
  if(sources)
    add_library(morbex_${name} STATIC ${sources} ${headers})
    set(scope PUBLIC)
    target_include_directories(morbex_${name} PRIVATE "${private_root}")
  else()
    add_library(morbex_${name} INTERFACE ${headers})
    set(scope INTERFACE)
  endif()
  target_include_directories(morbex_${name} ${scope} "${public_root}")
  target_link_libraries(morbex_${name} ${scope} morbex_headers ${S_LIBS})
  foreach(dep IN LISTS S_DEPS)
    if(NOT TARGET morbex_${dep})
      message(FATAL_ERROR "${name} depends on ${dep}, which is not a subsystem below it")
    endif()
    target_link_libraries(morbex_${name} ${scope} morbex_${dep})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY MORBEX_SUBSYSTEMS ${name})
  set_property(GLOBAL PROPERTY MORBEX_DEPS_${name} ${S_DEPS})

  add_library(morbex_${name}_internals INTERFACE)
  target_include_directories(morbex_${name}_internals INTERFACE "${private_root}")
  target_link_libraries(morbex_${name}_internals INTERFACE morbex_${name})
  foreach(dep IN LISTS S_DEPS)
    target_link_libraries(morbex_${name}_internals INTERFACE morbex_${dep}_internals)
  endforeach()
endfunction()
