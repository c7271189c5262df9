# Fails when a file of the far-field engine (src/core/qc/farfield*, less the
# ghost-notch depth built on it) includes a module that is built on the engine:
# those modules use the engine, never the other way round.
file(GLOB files "${ROOT}/farfield*.h" "${ROOT}/farfield*.cpp")
list(FILTER files EXCLUDE REGEX "farfield_depth")
set(bad "")
foreach(f IN LISTS files)
  file(STRINGS "${f}" lines
       REGEX "^[ \t]*#[ \t]*include[ \t]*\"core/qc/(hydrophone_qc|notional_qc|farfield_depth|notch_depth_view)")
  if(lines)
    list(APPEND bad "${f}: ${lines}")
  endif()
endforeach()
if(bad)
  string(REPLACE ";" "\n" bad "${bad}")
  message(FATAL_ERROR "The far-field engine includes a module built on it:\n${bad}")
endif()
list(LENGTH files n)
if(n EQUAL 0)
  message(FATAL_ERROR "no far-field engine file under ${ROOT}")
endif()
message(STATUS "the ${n} far-field engine files include no module built on them")
