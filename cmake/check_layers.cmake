# Fails when a source file includes a header of a layer above its own.
#   cmake -DSOURCE=<repository> -DLAYERS=platform,foundation,... -P cmake/check_layers.cmake
#
# A file of a layer folder, or of its mirror under tests/, may include headers
# of its own layer and of the layers listed before it; a mirror may also use
# tests/support and the mirrors of those layers. No layer includes cli/, app/,
# tools/ or bench/, and none below `ui` includes Qt. The programs, tools,
# benchmarks and tests/support, cli and app may include any layer. Every
# file spells the repository's headers "folder/file.h", never with "..", so
# that the include path of its library decides what it reaches.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE OR NOT LAYERS)
  message(FATAL_ERROR "usage: cmake -DSOURCE=<repository> -DLAYERS=a,b,c -P check_layers.cmake")
endif()
string(REPLACE "," ";" layers "${LAYERS}")
list(FIND layers ui qt_rank)

# The folders that hold code: those with a CMakeLists.txt (a build folder has none).
file(GLOB tops LIST_DIRECTORIES true RELATIVE ${SOURCE} ${SOURCE}/*)
set(code_folders)
foreach(top IN LISTS tops)
  if(EXISTS ${SOURCE}/${top}/CMakeLists.txt)
    list(APPEND code_folders ${top})
  endif()
endforeach()

set(patterns)
foreach(folder IN LISTS code_folders)
  foreach(extension IN ITEMS h hpp c cc cpp)
    list(APPEND patterns ${SOURCE}/${folder}/*.${extension})
  endforeach()
endforeach()
file(GLOB_RECURSE files RELATIVE ${SOURCE} ${patterns})
list(SORT files)

set(faults 0)
macro(fault text)
  message("${file}:${line_number}: ${text}")
  math(EXPR faults "${faults} + 1")
endmacro()

foreach(file IN LISTS files)
  # The layer the file belongs to: its folder's, or under tests/ the folder it mirrors.
  string(REPLACE "/" ";" parts "${file}")
  list(GET parts 0 top)
  set(mirror FALSE)
  list(FIND layers ${top} own_rank)
  list(LENGTH parts depth)
  if(top STREQUAL "tests" AND depth GREATER 2)
    list(GET parts 1 mirrored)
    list(FIND layers ${mirrored} own_rank)
    if(own_rank GREATER_EQUAL 0)
      set(mirror TRUE)
    endif()
  endif()

  # One list item per line: the characters CMake's lists treat specially
  # (";", "\\", "[", "]") cannot occur in an include path and go first.
  file(READ ${SOURCE}/${file} content)
  string(REGEX REPLACE "[][;\\]" "_" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(form "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    string(REPLACE "/" ";" path_parts "${path}")
    list(GET path_parts 0 first)
    list(FIND code_folders "${first}" is_code)

    if(path MATCHES "(^|/)\\.\\.(/|$)")
      fault("includes \"${path}\": spell it from the repository's top, without \"..\"")
      continue()
    endif()
    if(form STREQUAL "\"" AND is_code LESS 0)
      fault("includes \"${path}\", which names no folder of the repository: spell it \"folder/file.h\"")
      continue()
    endif()
    if(own_rank LESS 0)
      continue()  # the programs, tools, benchmarks and shared test helpers use any layer
    endif()

    if(qt_rank GREATER own_rank AND form STREQUAL "<" AND first MATCHES "^Q")
      fault("includes <${path}>: no layer below ui uses Qt")
    elseif(is_code LESS 0)
      # A system or library header.
    elseif(first IN_LIST layers)
      list(FIND layers ${first} rank)
      if(rank GREATER own_rank)
        list(GET layers ${own_rank} own_layer)
        fault("includes \"${path}\" of the layer ${first}, which is above ${own_layer}")
      endif()
    elseif(first STREQUAL "tests" AND mirror)
      list(LENGTH path_parts path_depth)
      set(helper "")
      if(path_depth GREATER 1)
        list(GET path_parts 1 helper)
      endif()
      list(FIND layers "${helper}" rank)
      if(NOT helper STREQUAL "support" AND (rank LESS 0 OR rank GREATER own_rank))
        fault("includes \"${path}\", a test helper of a layer above this test's")
      endif()
    else()
      fault("includes \"${path}\" of ${first}/, which no layer may use")
    endif()
  endforeach()
endforeach()

list(LENGTH files checked)
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) against the layer order (${LAYERS}) in ${checked} files")
endif()
message("${checked} files checked: every include keeps to the layer order")
