# kpz_folder_sources(VAR DIR): the non-test, non-entry-point sources of a folder.
# Folders glob their sources so that adding a file needs no edit here.
function(kpz_folder_sources var dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_fuzz\\.cpp$")
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# kpz_folder_tests(VAR DIR): the unit tests of a folder; none when the tests are off.
function(kpz_folder_tests var dir)
  set(sources "")
  if(BUILD_TESTING)
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  endif()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()
