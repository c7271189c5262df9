# Helpers that turn a folder into a target, so that a new source file needs no
# CMake edit: folders are globbed with CONFIGURE_DEPENDS.

set(QV_SRC_ROOT "${CMAKE_SOURCE_DIR}/src")

# Everything the toolkit-free core may call.
add_library(qv_core_deps INTERFACE)
target_include_directories(qv_core_deps INTERFACE "${QV_SRC_ROOT}")
target_link_libraries(qv_core_deps INTERFACE
  SQLiteCpp SQLite::SQLite3 nlohmann_json::nlohmann_json PkgConfig::LIBZIP Eigen3::Eigen fmt::fmt
  PkgConfig::FFTW3F PkgConfig::FFTW3 PkgConfig::UTF8PROC PkgConfig::PCRE2 PkgConfig::HUNSPELL
  PNG::PNG Threads::Threads ${CMAKE_DL_LIBS})

set(QV_CORE_AREAS "" CACHE INTERNAL "")

# qv_core_area(<area> [DEPENDS <area>...]): one static library per folder of src/core.
# Areas are separate libraries so that the layering between them is explicit.
function(qv_core_area area)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(dir "${QV_SRC_ROOT}/core/${area}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(target quorvane_core_${area})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC qv_core_deps)
    foreach(dep IN LISTS ARG_DEPENDS)
      target_link_libraries(${target} PUBLIC quorvane_core_${dep})
    endforeach()
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE qv_core_deps)
    foreach(dep IN LISTS ARG_DEPENDS)
      target_link_libraries(${target} INTERFACE quorvane_core_${dep})
    endforeach()
  endif()
  set(QV_CORE_AREAS ${QV_CORE_AREAS} ${area} CACHE INTERNAL "")
endfunction()

# qv_gtest(<target> <folder> LIBS ... [ENV ...]): one GoogleTest executable per folder.
function(qv_gtest target dir)
  cmake_parse_arguments(ARG "" "" "LIBS;ENV" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_compile_definitions(${target} PRIVATE
    QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QV_PYTHON3="${QV_PYTHON3}")
  set(env "QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${ARG_ENV})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
