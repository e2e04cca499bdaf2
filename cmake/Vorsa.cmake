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

if(VORSA_TSAN)
  set(sanitize -fsanitize=thread -fno-omit-frame-pointer)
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

# vorsa_test(NAME SOURCES... [DEPS libs...] [LABELS label] [ENVIRONMENT VAR=value] [PREFIX text])
# A test sees the layers of its DEPS and tests/ (through vorsa_testkit).
function(vorsa_test name)
  cmake_parse_arguments(arg "" "PREFIX;LABELS;ENVIRONMENT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE vorsa_options ${arg_DEPS} vorsa_testkit
                        GTest::gtest GTest::gmock GTest::gtest_main)
  # A property without a value would take the next name for its value.
  set(properties)
  foreach(property IN ITEMS LABELS ENVIRONMENT)
    if(arg_${property})
      list(APPEND properties ${property} "${arg_${property}}")
    endif()
  endforeach()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    TEST_PREFIX "${arg_PREFIX}"
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
  if("tsan" IN_LIST arg_LABELS)
    add_dependencies(vorsa_tsan_tests ${name})
  endif()
endfunction()

# vorsa_fuzzer(NAME SOURCES... DEPS libs... SEEDS script fixture)
# A libFuzzer target. SEEDS names the fixture it starts from: a script of
# tests/fixtures and the file or folder it makes (as test::Fixture takes
# them). Crashes found are kept in malformed/NAME beside the sources.
# Every build replays the regression inputs and the seeds through the entry
# point (the tests NAME.FuzzReplay.*); the fuzz build (VORSA_FUZZ) also makes the fuzzer
# and lists it for scripts/fuzz.
function(vorsa_fuzzer name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS;SEEDS" ${ARGN})
  list(LENGTH arg_SEEDS seed_count)
  if(NOT seed_count EQUAL 2)
    message(FATAL_ERROR "vorsa_fuzzer(${name}): SEEDS takes a fixture script and the name of what it makes")
  endif()
  list(GET arg_SEEDS 0 seed_script)
  list(GET arg_SEEDS 1 seed_fixture)
  set(malformed ${CMAKE_CURRENT_SOURCE_DIR}/malformed/${name})

  vorsa_test(${name}_replay
    SOURCES ${arg_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay.cpp
    DEPS ${arg_DEPS}
    PREFIX "${name}.")
  target_compile_definitions(${name}_replay PRIVATE
    VORSA_MALFORMED_DIR="${malformed}" VORSA_SEED_SCRIPT="${seed_script}" VORSA_SEED_FIXTURE="${seed_fixture}")

  if(NOT VORSA_FUZZ)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE vorsa_options ${arg_DEPS})
  # The header-only test sources (fake devices) without GoogleTest.
  vorsa_sees(${name} PRIVATE tests)
  set_property(GLOBAL APPEND PROPERTY VORSA_FUZZERS ${name})
  set_property(GLOBAL APPEND PROPERTY VORSA_FUZZ_LINES
    "${name}\t$<TARGET_FILE:${name}>\t${seed_script}\t${seed_fixture}\t${malformed}\n")
endfunction()

# After the last vorsa_fuzzer: the target `fuzzers` builds them all, and
# <build>/fuzz_targets.txt lists one per line (name, binary, seed script,
# seed fixture, regression folder; tab-separated) for scripts/fuzz.
function(vorsa_fuzz_manifest)
  if(NOT VORSA_FUZZ)
    return()
  endif()
  get_property(fuzzers GLOBAL PROPERTY VORSA_FUZZERS)
  get_property(lines GLOBAL PROPERTY VORSA_FUZZ_LINES)
  string(REPLACE ";" "" lines "${lines}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${lines}")
  add_custom_target(fuzzers DEPENDS ${fuzzers})
endfunction()
