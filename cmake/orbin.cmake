# Helpers shared by every subsystem folder.

set(ORBIN_SCRIPTS_DIR ${CMAKE_SOURCE_DIR}/scripts)

# The Debian package of each pkg-config module, program and CMake package the
# build looks for, so that a missing one stops the configuration naming what
# to install (scripts/install-deps.sh installs them all).
set(ORBIN_DEBIAN_PACKAGES
  jsoncpp=libjsoncpp-dev pugixml=libpugixml-dev libdeflate=libdeflate-dev zlib=zlib1g-dev
  gtk+-3.0=libgtk-3-dev gdk-3.0=libgtk-3-dev gdk-x11-3.0=libgtk-3-dev
  webkit2gtk-4.1=libwebkit2gtk-4.1-dev webkit2gtk-web-extension-4.1=libwebkit2gtk-4.1-dev
  javascriptcoregtk-4.1=libwebkit2gtk-4.1-dev
  glib-2.0=libglib2.0-dev gio-2.0=libglib2.0-dev gio-unix-2.0=libglib2.0-dev
  gdk-pixbuf-2.0=libgdk-pixbuf-2.0-dev libwnck-3.0=libwnck-3-dev keybinder-3.0=libkeybinder-3.0-dev
  x11=libx11-dev dbusmenu-glib-0.4=libdbusmenu-glib-dev sdl2=libsdl2-dev libpcap=libpcap-dev
  GTest=libgtest-dev+libgmock-dev CURL=libcurl4-openssl-dev OpenSSL=libssl-dev asio.hpp=libasio-dev
  python3=python3 node=nodejs npm=npm weston=weston dbus-run-session=dbus-daemon gdbus=libglib2.0-bin
  dpkg-deb=dpkg Xvfb=xvfb openbox=openbox trayer=trayer xdotool=xdotool xprop=x11-utils
  xwininfo=x11-utils dbus-launch=dbus-x11 convert=imagemagick import=imagemagick
  systemd-socket-activate=systemd systemd-analyze=systemd wmctrl=wmctrl)

# Stops the configuration: <what> (pkg-config modules, programs, packages) is
# missing, with the Debian packages that bring it.
function(orbin_missing what)
  set(packages)
  foreach(item ${what})
    set(package "")
    foreach(pair ${ORBIN_DEBIAN_PACKAGES})
      if(pair MATCHES "^([^=]+)=(.+)$" AND CMAKE_MATCH_1 STREQUAL item)
        string(REPLACE "+" " " package "${CMAKE_MATCH_2}")
      endif()
    endforeach()
    if(package STREQUAL "")
      set(package "the package providing ${item}")
    endif()
    list(APPEND packages ${package})
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(JOIN packages " " packages)
  list(JOIN what ", " what)
  message(FATAL_ERROR "${what} not found: install the Debian package(s) ${packages} "
                      "(scripts/install-deps.sh installs everything the build and its tests need)")
endfunction()

# orbin_require_modules(<prefix> <pkg-config modules...>): PkgConfig::<prefix>
# and the <prefix>_* variables, or a configure error naming the packages.
macro(orbin_require_modules prefix)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${ARGN})
  if(NOT ${prefix}_FOUND)
    set(_orbin_absent)
    foreach(_orbin_module ${ARGN})
      pkg_check_modules(_ORBIN_PROBE QUIET ${_orbin_module})
      if(NOT _ORBIN_PROBE_FOUND)
        list(APPEND _orbin_absent ${_orbin_module})
      endif()
    endforeach()
    orbin_missing("${_orbin_absent}")
  endif()
endmacro()

# orbin_require_program(<variable> <program> [TESTS]): the program's path, or
# a configure error naming its package. With TESTS it is required only when
# the tests are built (and looked for all the same).
function(orbin_require_program variable program)
  cmake_parse_arguments(R "TESTS" "" "" ${ARGN})
  find_program(${variable} ${program})
  if(NOT ${variable} AND (NOT R_TESTS OR ORBIN_BUILD_TESTS))
    orbin_missing(${program})
  endif()
endfunction()

# orbin_require_package(<CMake package>): find_package, or a configure error
# naming the Debian packages.
macro(orbin_require_package name)
  find_package(${name} QUIET)
  if(NOT ${name}_FOUND)
    orbin_missing(${name})
  endif()
endmacro()

include(GoogleTest)

# orbin_test(<name> SOURCES <files...> LIBS <libs...> [GUI] [TIMEOUT <s>])
# One gtest binary. Its cases are CTest tests of their own, named
# <name>.<Suite>.<case> (`ctest -R <name>` still runs them all); cases of one
# binary never run side by side, as they did in one process. GUI tests stay one
# CTest test each, inside their own virtual display with a window manager and
# a tray (scripts/with-x11.sh): one display per case would cost minutes.
# Run one of their cases with --gtest_filter (README, "Running one test").
function(orbin_test name)
  if(NOT ORBIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_GUI)
    add_test(NAME ${name} COMMAND ${ORBIN_SCRIPTS_DIR}/with-x11.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT ${T_TIMEOUT})
  else()
    gtest_discover_tests(${name}
      TEST_PREFIX "${name}."
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT} RESOURCE_LOCK ${name} LABELS unit)
  endif()
endfunction()

# Adds every direct subfolder of the current source folder that has a CMakeLists.txt.
function(orbin_add_subfolders)
  file(GLOB _dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${_dirs})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
