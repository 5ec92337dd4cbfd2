# Warnings are errors everywhere; the sanitizer build adds ASan and UBSan to every target.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
                    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
                    -Wimplicit-fallthrough -Werror)
if(KPZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# kpz_add_test(NAME [SERIAL] SOURCES... LIBS ... [LABELS ...]): one GoogleTest binary, its
# cases registered with CTest.
function(kpz_add_test name)
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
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
