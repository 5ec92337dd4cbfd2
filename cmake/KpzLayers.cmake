# The folders' layers, as the build enforces them.
#
# Every include names its folder ("serial/serial_port.h"), but no target sees
# the whole tree. Each folder has an include root of its own in the build tree,
# a directory that holds that folder alone (a link to it), and so has each room
# of host/ (host/cli: "host/cli/options.h"); a folder's library
# offers its root, and a target sees the roots of what it links and nothing
# else. An include that runs the wrong way, from a folder to one it does not
# link, finds no such file and fails to build. The layers themselves are the
# target_link_libraries of the folders' CMakeLists.txt (README, "Layout").

# kpz_include_root(VAR FOLDER): the include root of the repository's FOLDER.
function(kpz_include_root var folder)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${folder})
  if(NOT EXISTS ${root}/${folder})
    # A room of a folder (host/cli) keeps its folder in its includes.
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${var} ${root} PARENT_SCOPE)
endfunction()

# kpz_folder_headers(TARGET...): each TARGET offers the headers of the folder
# whose CMakeLists.txt defines it, to itself and to whatever links it.
function(kpz_folder_headers)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  kpz_include_root(root ${folder})
  foreach(target ${ARGN})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} INTERFACE ${root})
    else()
      target_include_directories(${target} PUBLIC ${root})
    endif()
  endforeach()
endfunction()

# kpz_refused_include(TARGET HEADER): a test that TARGET's own sources cannot
# include HEADER. It compiles a file that does, seeing what they see, and
# passes when the compiler says that it found no such file. None when the tests
# are off.
function(kpz_refused_include target header)
  if(NOT BUILD_TESTING)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${header}" header_id)
  set(probe kpz_refused_${target}_${header_id})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${probe}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
  add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${source})
  target_include_directories(${probe} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  string(REPLACE "." "\\." header_pattern "${header}")
  add_test(NAME layers.${target}.refuses.${header}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${probe})
  # GCC: "x.h: No such file or directory"; clang: "'x.h' file not found".
  set_tests_properties(layers.${target}.refuses.${header} PROPERTIES
    PASS_REGULAR_EXPRESSION "${header_pattern}'?: No such file|'${header_pattern}' file not found"
    RESOURCE_LOCK kpz_build_tree
    LABELS layers)
endfunction()
