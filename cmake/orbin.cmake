# Helpers shared by every subsystem folder.

set(ORBIN_SCRIPTS_DIR ${CMAKE_SOURCE_DIR}/scripts)

# orbin_test(<name> SOURCES <files...> LIBS <libs...> [GUI] [TIMEOUT <s>])
# One test binary, registered with CTest as one test. GUI tests run inside
# their own virtual display with a window manager and a tray (scripts/with-x11.sh).
function(orbin_test name)
  if(NOT ORBIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(T_GUI)
    add_test(NAME ${name} COMMAND ${ORBIN_SCRIPTS_DIR}/with-x11.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS gui)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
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
