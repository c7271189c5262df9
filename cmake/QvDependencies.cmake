# Every library of the stack is found here, so that a missing one stops the
# configure step with the Debian package that provides it.
include(FindPkgConfig)

function(qv_missing what package)
  message(FATAL_ERROR
    "Quorvane needs ${what}, which was not found.\n"
    "Install the Debian package '${package}' (bash scripts/install-deps installs everything).")
endfunction()

macro(qv_find_config name package)
  find_package(${name} ${ARGN} CONFIG QUIET)
  if(NOT ${name}_FOUND)
    qv_missing("${name}" "${package}")
  endif()
endmacro()

macro(qv_find_pkgconfig prefix module package)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
  if(NOT ${prefix}_FOUND)
    qv_missing("${module} (pkg-config)" "${package}")
  endif()
endmacro()

if(NOT PKG_CONFIG_FOUND)
  qv_missing("pkg-config" "pkg-config")
endif()

find_package(Threads REQUIRED)

# Core side: no toolkit.
qv_find_config(SQLiteCpp libsqlitecpp-dev)
find_package(SQLite3 QUIET)
if(NOT SQLite3_FOUND)
  qv_missing("SQLite 3" libsqlite3-dev)
endif()
qv_find_config(nlohmann_json nlohmann-json3-dev)
# libzip through pkg-config: its CMake config refers to tools that Debian ships apart.
qv_find_pkgconfig(LIBZIP libzip libzip-dev)
qv_find_config(Eigen3 libeigen3-dev)
qv_find_config(fmt libfmt-dev)
qv_find_pkgconfig(FFTW3F fftw3f libfftw3-dev)
qv_find_pkgconfig(FFTW3 fftw3 libfftw3-dev)
qv_find_pkgconfig(UTF8PROC libutf8proc libutf8proc-dev)
qv_find_pkgconfig(PCRE2 libpcre2-8 libpcre2-dev)
qv_find_pkgconfig(HUNSPELL hunspell libhunspell-dev)
find_package(PNG QUIET)
if(NOT PNG_FOUND)
  qv_missing("libpng" libpng-dev)
endif()

if(QV_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    qv_missing("GoogleTest" "libgtest-dev libgmock-dev")
  endif()
  include(GoogleTest)
endif()

if(QV_BENCH)
  qv_find_config(benchmark libbenchmark-dev)
endif()

if(QV_WITH_QT)
  find_package(Qt6 6.4 QUIET COMPONENTS Core Gui Widgets PrintSupport Svg WebEngineCore
               WebEngineWidgets Multimedia Test)
  if(NOT Qt6_FOUND)
    qv_missing("Qt 6 (Core Gui Widgets PrintSupport Svg WebEngineWidgets Multimedia)"
               "qt6-base-dev qt6-svg-dev qt6-webengine-dev qt6-multimedia-dev")
  endif()
  qv_find_config(QCustomPlotQt6 libqcustomplot-dev)
endif()
