# kpz_require_package(PACKAGE WHAT DEBIAN_PACKAGE OPTION): find PACKAGE, which OPTION
# asks for, or stop configuring with a message that says what to install. A macro, so
# that what find_package sets stays in the caller's scope.
macro(kpz_require_package package what debian_package option)
  find_package(${package} QUIET)
  if(NOT ${package}_FOUND)
    message(FATAL_ERROR
      "${option} is ON and needs ${what}, which was not found.\n"
      "On Debian or Ubuntu: tools/install-deps tests (it installs ${debian_package}); "
      "elsewhere install ${what}, or configure with -D${option}=OFF.")
  endif()
endmacro()
