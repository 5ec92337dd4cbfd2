# The warning set of every target. Warnings are errors where we develop: the
# developer and CI presets set CMAKE_COMPILE_WARNING_AS_ERROR, and a plain build
# only warns (cmake --compile-no-warning-as-error turns it off in a preset's build).
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
                    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
                    -Wimplicit-fallthrough)
# The sanitizer build adds ASan and UBSan to every target.
if(KPZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
