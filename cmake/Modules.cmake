# One static library per folder under src/: plovik_module(<name> SOURCES ... DEPS ...).
# Every module sees src/ as its include root, so includes read "runtime/channel.h".
# GCC 12's flow warnings give false positives on std::string and std::optional code at -O3 (GCC bugs
# 105329, 105562, 106199), and under ThreadSanitizer's instrumentation (a moved-from std::optional's
# member read "maybe uninitialized"); the test build keeps them, the optimised run build and the
# ThreadSanitizer build leave them out.
set(PLOVIK_WARNINGS -Wall -Wextra -Werror)
foreach(flag restrict maybe-uninitialized stringop-overflow stringop-overread array-bounds)
  if(PLOVIK_SANITIZE_THREAD)
    list(APPEND PLOVIK_WARNINGS -Wno-${flag})
  else()
    list(APPEND PLOVIK_WARNINGS $<$<CONFIG:Release>:-Wno-${flag}>)
  endif()
endforeach()

# The test build (RelWithDebInfo) keeps the line tables and function names, inlined ones too, that sanitizer
# reports and backtraces read, but neither types nor the tracking of variable locations through optimised
# code: those cost a third of a unit's compile time and most of every test program's size (each of some fifty
# links carries the whole back end's), for what only a debugger session shows.
add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1> $<$<CONFIG:RelWithDebInfo>:-fno-var-tracking>)

# The test build compiles the modules at -O1, the level the sanitizers are made for (a fifth less compile
# time than -O2 for code that runs instrumented anyway), and the test programs' own sources (test bodies,
# fixtures, the gtest and JSON code they instantiate, which runs once per test) unoptimised: most of a test
# unit's compile time is generating that instantiated code, and -O0 halves what optimising it adds.
add_compile_options($<$<CONFIG:RelWithDebInfo>:-O1>)
set(PLOVIK_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-O0>)
# The sanitizer build checks the program's own code, every module, with both sanitizers. The test programs'
# own sources keep AddressSanitizer, so a fixture's buffers and frames stay guarded against what the program
# does to them, but not the undefined-behaviour checks: those guard a test body's own arithmetic and casts,
# not the program's, and their checks on every access were about a third of a test unit's compile time,
# which is more than half of a clean build's.
if(PLOVIK_SANITIZE)
  list(APPEND PLOVIK_TEST_COMPILE_OPTIONS -fno-sanitize=undefined)
endif()

# Every program records only the shared libraries it takes a symbol from, in every build: Debian's compiler
# asks the linker for that itself except when a sanitizer is on, and then each library a link line names
# becomes a dependency the loader maps and searches at every start. A pkg-config entry names the libraries
# beneath it too (GTK's: pango, harfbuzz, atk, cairo-gobject, gmodule), so the sanitizer build of the program
# recorded 43 where it uses 35. The option goes before the libraries on the link line, where it applies to all
# of them; the compiler keeps the sanitizer runtimes linked regardless.
add_link_options(-Wl,--as-needed)

# The sanitizer test build links its programs at a fixed address: AddressSanitizer and
# UndefinedBehaviorSanitizer give every global and every check a descriptor holding pointers, millions in a
# program that links the whole back end, and a position-independent program has the loader relocate each of
# them, writing most of its data pages, at every start. Every test case starts its program once (twice with its
# listing), so that relocation was half of a short case's time. (The ThreadSanitizer build keeps its default.)
if(PLOVIK_SANITIZE)
  add_link_options($<$<CONFIG:RelWithDebInfo>:-no-pie>)
endif()

# The test builds link with LLVM's linker where it is installed: it links the largest test program in a third of the time of the
# default one (1.5 s against 5.5 s), and some fifty programs link the whole back end.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld PLOVIK_HAS_LLD)
if(PLOVIK_HAS_LLD)
  add_link_options($<$<CONFIG:RelWithDebInfo>:-fuse-ld=lld>)
endif()

# The test build's modules share one precompiled header image of the standard library, the JSON library and
# `tl::expected` (through base/result.h, which declares it `[[nodiscard]]` before the library defines it):
# nearly every module unit parses them, 2-3 s of each of some 140 units. The image is a target of its own,
# compiled with the modules' flags, since a unit can use only an image made with its own; and as `-pthread`
# defines a macro, every module of the test build compiles with it (every program is threaded and links with
# it already). The optimised build compiles each source without the image, and so still finds a source that
# leans on an include it does not make.
if(PLOVIK_UNITY_BUILD)
  file(WRITE ${PROJECT_BINARY_DIR}/module_headers.cpp.new "// The precompiled header image of the modules.\n")
  file(COPY_FILE ${PROJECT_BINARY_DIR}/module_headers.cpp.new ${PROJECT_BINARY_DIR}/module_headers.cpp
       ONLY_IF_DIFFERENT)
  add_library(plovik_module_headers STATIC ${PROJECT_BINARY_DIR}/module_headers.cpp)
  target_compile_options(plovik_module_headers PRIVATE ${PLOVIK_WARNINGS} -pthread)
  target_link_libraries(plovik_module_headers PRIVATE nlohmann_json::nlohmann_json tl::expected)
  target_precompile_headers(plovik_module_headers PRIVATE
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <deque> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <set> <stop_token> <string> <string_view> <thread> <unordered_map>
    <utility> <variant> <vector> <nlohmann/json.hpp> ${PROJECT_SOURCE_DIR}/src/base/result.h)
endif()

# DEPS are what the module's own sources use; PUBLIC_DEPS are what its headers expose to every user (a
# header includes one of their headers), so only they pass on to the module's users. The layering test
# (tests/layers) holds the includes of src/ to this declared graph and the graph free of cycles.
function(plovik_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(plovik_${name} STATIC ${ARG_SOURCES})
  target_include_directories(plovik_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(plovik_${name} PRIVATE ${PLOVIK_WARNINGS})
  target_link_libraries(plovik_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  if(PLOVIK_UNITY_BUILD)
    target_compile_options(plovik_${name} PRIVATE -pthread)
    target_precompile_headers(plovik_${name} REUSE_FROM plovik_module_headers)
  endif()
  set_property(GLOBAL APPEND PROPERTY PLOVIK_MODULES ${name})
  set_property(GLOBAL PROPERTY PLOVIK_MODULE_${name}_PUBLIC ${ARG_PUBLIC_DEPS})
  set_property(GLOBAL PROPERTY PLOVIK_MODULE_${name}_PRIVATE ${ARG_DEPS})
endfunction()

# Writes the declared module graph, one module a line: "<name> public <deps...>" and "<name> private
# <deps...>", each dependency a module name (targets that are not modules are left out).
function(plovik_write_module_graph path)
  get_property(modules GLOBAL PROPERTY PLOVIK_MODULES)
  set(text "")
  foreach(module IN LISTS modules)
    foreach(scope public private)
      string(TOUPPER ${scope} upper)
      get_property(deps GLOBAL PROPERTY PLOVIK_MODULE_${module}_${upper})
      set(line "${module} ${scope}")
      foreach(dep IN LISTS deps)
        if(dep MATCHES "^plovik_(.+)$")
          string(APPEND line " ${CMAKE_MATCH_1}")
        endif()
      endforeach()
      string(APPEND text "${line}\n")
    endforeach()
  endforeach()
  file(WRITE ${path}.new "${text}")
  file(COPY_FILE ${path}.new ${path} ONLY_IF_DIFFERENT)
endfunction()

# One test program per module folder under tests/, labelled with the module's name.
function(plovik_test module)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target test_${module})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${PLOVIK_WARNINGS} ${PLOVIK_TEST_COMPILE_OPTIONS})
  target_link_libraries(${target} PRIVATE plovik_test_support ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # gmock and nlohmann are the heaviest headers of every test file: every test program reuses the one
  # header image the test support library compiles.
  target_precompile_headers(${target} REUSE_FROM plovik_test_support)
  # Listing the tests starts a sanitizer build of the whole program; on a busy machine that takes far longer
  # than the five seconds CMake allows by default, and a slow listing is not a failing test.
  # A test's name is its case's name only: a parameter's printed value may hold addresses, which would give
  # the same test another name at every listing.
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${module}
    TEST_PREFIX "${module}.")
endfunction()

# The test build's batches (cmake/UnityGroups.cmake, written by cmake/unity_groups.py): each BATCH lists the
# sources of `target` compiled as one unit; a source no batch lists compiles as a unit of its own.
function(plovik_unity_groups target)
  if(NOT TARGET ${target})
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set(batch 0)
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "BATCH")
      math(EXPR batch "${batch} + 1")
    else()
      set_source_files_properties(${PROJECT_SOURCE_DIR}/${arg} TARGET_DIRECTORY ${target}
                                  PROPERTIES UNITY_GROUP ${target}_${batch})
    endif()
  endforeach()
endfunction()
