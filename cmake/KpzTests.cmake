# kpz_add_test(NAME [SERIAL] SOURCES... LIBS ... [LABELS ...]): one GoogleTest binary, its
# cases registered with CTest.
function(kpz_add_test name)
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(T_LABELS)
    # SERIAL: runs alone, for tests that keep pace with the host's clock.
    set(serial FALSE)
    if(T_SERIAL)
      set(serial TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${T_LABELS}" RUN_SERIAL ${serial})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
