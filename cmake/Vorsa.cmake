# Shared compile settings and the helpers every folder uses.

add_library(vorsa_options INTERFACE)
target_compile_options(vorsa_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  $<$<CXX_COMPILER_ID:GNU>:-Wno-missing-field-initializers>)

if(VORSA_SANITIZE)
  set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(vorsa_options INTERFACE ${sanitize})
  target_link_options(vorsa_options INTERFACE ${sanitize})
endif()

if(VORSA_FUZZ)
  target_compile_options(vorsa_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# vorsa_sees(TARGET SCOPE FOLDERS...): puts on the target's include path a
# view of the source tree that holds only the named folders (links in
# <build>/views/TARGET), so that "folder/file.h" finds those folders and no
# other. No target sees the whole tree.
function(vorsa_sees target scope)
  set(view ${CMAKE_BINARY_DIR}/views/${target})
  file(MAKE_DIRECTORY ${view})
  # Links left from an earlier configuration would show folders no longer named.
  file(GLOB old_links LIST_DIRECTORIES true ${view}/*)
  foreach(link IN LISTS old_links)
    if(IS_SYMLINK ${link})
      file(REMOVE ${link})
    endif()
  endforeach()
  foreach(folder IN LISTS ARGN)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${view})
endfunction()

# vorsa_library(NAME SOURCES... [DEPS libs...])
# A static library of the layer its folder is (VORSA_LAYERS). It sees its own
# folder and the layers below it, and may link only libraries of those layers.
function(vorsa_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  file(RELATIVE_PATH layer ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  list(FIND VORSA_LAYERS ${layer} rank)
  if(rank LESS 0)
    message(FATAL_ERROR "${name}: the folder ${layer} is not a layer of VORSA_LAYERS")
  endif()
  foreach(dep IN LISTS arg_DEPS)
    if(NOT dep MATCHES "^vorsa_")
      continue()
    endif()
    # Layers are added lowest first: a library not made yet is above this one.
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "${name} (layer ${layer}) links ${dep}, which is not a layer below it")
    endif()
    get_target_property(dep_rank ${dep} VORSA_LAYER_RANK)
    if(dep_rank GREATER rank)
      message(FATAL_ERROR "${name} (layer ${layer}) links ${dep} of a higher layer")
    endif()
  endforeach()
  add_library(${name} STATIC ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES VORSA_LAYER_RANK ${rank})
  math(EXPR count "${rank} + 1")
  list(SUBLIST VORSA_LAYERS 0 ${count} visible)
  vorsa_sees(${name} PUBLIC ${visible})
  target_link_libraries(${name} PUBLIC vorsa_options ${arg_DEPS})
endfunction()

# vorsa_test(NAME SOURCES... [DEPS libs...] [LABELS labels...])
# A test sees the layers of its DEPS and tests/ (through vorsa_testkit).
function(vorsa_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE vorsa_options ${arg_DEPS} vorsa_testkit
                        GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${arg_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# vorsa_fuzzer(NAME SOURCES... DEPS libs...): a libFuzzer target, built only with VORSA_FUZZ.
function(vorsa_fuzzer name)
  if(NOT VORSA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE vorsa_options ${arg_DEPS})
endfunction()
