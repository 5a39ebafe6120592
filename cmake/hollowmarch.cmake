# hm_package(NAME SOURCES ... [DEPS ...] [LIBS ...])
# Builds the static library hm_<NAME> (alias hm::<NAME>) from the package folder.
function(hm_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_library(hm_${name} STATIC ${P_SOURCES})
  add_library(hm::${name} ALIAS hm_${name})
  target_include_directories(hm_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  foreach(dep IN LISTS P_DEPS)
    target_link_libraries(hm_${name} PUBLIC hm_${dep})
  endforeach()
  target_link_libraries(hm_${name} PUBLIC ${P_LIBS})
endfunction()

# libfaketime moves a native suite's wall clock (see CLOCK below); not with the
# sanitisers, whose runtime must be the first library loaded.
if(NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  find_file(HM_FAKETIME libfaketimeMT.so.1 PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/faketime
            /usr/lib/x86_64-linux-gnu/faketime NO_DEFAULT_PATH)
endif()

# hm_test(NAME SOURCES ... DEPS ... [LIBS ...] [TIMEOUT seconds] [CLOCK])
# One GoogleTest executable per package; CTest runs it natively, or under Wine in
# the Windows build (through CMAKE_CROSSCOMPILING_EMULATOR). CLOCK marks a suite
# whose code reads the wall clock: natively it also runs as NAME_ahead with that
# clock five years ahead (file times as they are), so a test that holds only
# around the day it was written fails in the run that brings it.
function(hm_test name)
  cmake_parse_arguments(T "CLOCK" "TIMEOUT" "SOURCES;DEPS;LIBS" ${ARGN})
  add_executable(${name}_test ${T_SOURCES})
  target_include_directories(${name}_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  foreach(dep IN LISTS T_DEPS)
    target_link_libraries(${name}_test PRIVATE hm_${dep})
  endforeach()
  # Every suite may use the shared fakes and helpers of tests/support.
  target_link_libraries(${name}_test PRIVATE ${T_LIBS} hm_testsupport GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name}_test --gtest_brief=1)
  add_dependencies(unit_tests ${name}_test)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS unit
    ENVIRONMENT "HM_SOURCE_DIR=${CMAKE_SOURCE_DIR};HM_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(T_CLOCK AND HM_FAKETIME)
    add_test(NAME ${name}_ahead COMMAND env LD_PRELOAD=${HM_FAKETIME} FAKETIME=+5y NO_FAKE_STAT=1
             FAKETIME_DONT_FAKE_MONOTONIC=1 $<TARGET_FILE:${name}_test> --gtest_brief=1)
    set_tests_properties(${name}_ahead PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS unit
      ENVIRONMENT "HM_SOURCE_DIR=${CMAKE_SOURCE_DIR};HM_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()
