# cmake -DHOST=<host folder> -P check_host_layers.cmake
# Each layer of the host includes its own headers and those of the layers below it, by their
# path from the host's folder ("runtime/peak_builder.h"). The targets' include roots refuse an
# include of a layer above; this check catches what would get past them: a relative path
# ("../cli/output_file.h") or a header named without its layer.
cmake_minimum_required(VERSION 3.25)
set(allowed_runtime "runtime")
set(allowed_cli "runtime;cli")
set(allowed_commands "runtime;cli;commands")
set(failures "")
foreach(layer runtime cli commands)
  file(GLOB files "${HOST}/${layer}/*.h" "${HOST}/${layer}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" path "${line}")
      string(REGEX REPLACE "/.*$" "" first "${path}")
      if(NOT path MATCHES "/" OR NOT first IN_LIST allowed_${layer})
        file(RELATIVE_PATH name "${HOST}" "${file}")
        string(APPEND failures "  ${name}: \"${path}\"\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "includes outside the layers a host layer may use:\n${failures}")
endif()
