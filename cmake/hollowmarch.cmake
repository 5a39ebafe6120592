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

# hm_test(NAME SOURCES ... DEPS ... [LIBS ...] [TIMEOUT seconds])
# One GoogleTest executable per package; CTest runs it natively, or under Wine in
# the Windows build (through CMAKE_CROSSCOMPILING_EMULATOR).
function(hm_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LIBS" ${ARGN})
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
endfunction()
