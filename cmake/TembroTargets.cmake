# Shared build settings and helpers for Tembro's targets.

add_library(tembro_warnings INTERFACE)
target_compile_options(tembro_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(TEMBRO_WERROR)
  target_compile_options(tembro_warnings INTERFACE -Werror)
endif()

if(TEMBRO_FAST_BUILD)
  # Enough for backtraces and sanitizer reports, at a fraction of full debug
  # information's compile and link time.
  string(REGEX REPLACE "(^| )-g[0-9]?( |$)" " " CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO}")
  string(REGEX REPLACE "(^| )-g[0-9]?( |$)" " " CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
  string(REGEX REPLACE "(^| )-g[0-9]?( |$)" " " CMAKE_C_FLAGS_DEBUG "${CMAKE_C_FLAGS_DEBUG}")
  string(REGEX REPLACE "(^| )-g[0-9]?( |$)" " " CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
  add_compile_options(-g1)
  find_program(TEMBRO_LLD ld.lld)
  if(TEMBRO_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

if(TEMBRO_SANITIZE)
  add_compile_options(-fsanitize=${TEMBRO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TEMBRO_SANITIZE})
endif()
if(TEMBRO_FUZZ)
  # Instrument everything for coverage; the fuzz targets link the fuzzer driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# tembro_library(NAME target SOURCES ... [PUBLIC_HEADERS ...] [DEPS ...])
# A static library for one module (one folder of src/), with its alias
# tembro::NAME. SOURCES and PUBLIC_HEADERS list files of the module's folder.
#
# Includes are written from src/ ("midilib/message.h"), but what a target can
# include is only its own folder's headers and the PUBLIC_HEADERS of the modules
# it links (DEPS, and theirs in turn): the build links each module's public
# headers into <build>/include/NAME/<folder> and its other headers into
# <build>/include-private/NAME/<folder>, and puts those folders, not src/, on
# the include paths. So a module that reaches into another module's internals,
# or uses a module it does not link, does not compile. A module without
# PUBLIC_HEADERS keeps all its headers public (one not yet divided).
function(tembro_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;PUBLIC_HEADERS;DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  add_library(tembro::${A_NAME} ALIAS ${A_NAME})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(DEFINED A_PUBLIC_HEADERS)
    set(public ${A_PUBLIC_HEADERS})
  else()
    set(public ${headers})
  endif()
  set(own ${headers})
  if(public)
    list(REMOVE_ITEM own ${public})
  endif()
  set(public_dir ${CMAKE_BINARY_DIR}/include/${A_NAME})
  set(private_dir ${CMAKE_BINARY_DIR}/include-private/${A_NAME})
  _tembro_link_headers(${public_dir}/${folder} ${public})
  _tembro_link_headers(${private_dir}/${folder} ${own})
  target_include_directories(${A_NAME} PUBLIC ${public_dir} PRIVATE ${private_dir})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE tembro_warnings)
endfunction()

# _tembro_link_headers(DIR header...): DIR holds exactly symbolic links to the
# given headers of the current source folder.
function(_tembro_link_headers dir)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(h IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${h})
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: no header ${h}")
    endif()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${h} ${dir}/${h} SYMBOLIC)
  endforeach()
endfunction()

# The tests of a JACK server take turns on it. When clients of two test
# processes were activated and closed on one server at the same moment, the
# server (jackd 1.9.21, synchronous mode) now and then stopped completing its
# cycles for seconds, and every test on it lost its messages meanwhile.
# scripts/test starts two servers and names them to CTest as the resource
# "jack", one slot each: a test labelled jack takes one slot (the whole
# server), and tests/support/without_alsa.sh, which runs every such test,
# points it at that server and holds a lock on the server while it runs (the
# one lock of each server, also where CTest runs without the resource file).
set(TEMBRO_JACK_RESOURCE "jack:1")

# The SoundFonts of the tests that render sound (tests/support/test_paths.h):
# both come from packages that scripts/test installs. The product's own
# choice (the system's default-GM) is never what a test hears.
set(TEMBRO_TEST_SOUNDFONT /usr/share/sounds/sf2/TimGM6mb.sf2 CACHE FILEPATH
    "SoundFont the tests render with")
set(TEMBRO_TEST_SOUNDFONT_2 /usr/share/sounds/sf2/FluidR3_GM.sf2 CACHE FILEPATH
    "Second SoundFont: the tests of a SoundFont change, and the synthesizer's tests run again")

# Precompiled headers for the tests, with TEMBRO_FAST_BUILD: GoogleTest,
# GoogleMock and the standard headers they use, compiled once in a target of
# their own and reused by every test that does not use Qt (Qt's flags would
# not fit the set; tests/ui and tests/app have sets of their own). ccache caches them too
# (scripts/test sets the sloppiness that needs).
function(_tembro_test_pch)
  if(TARGET tembro_test_pch)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tembro_test_pch.cpp
       CONTENT "// Holds the tests' precompiled headers.\n")
  add_library(tembro_test_pch OBJECT ${CMAKE_BINARY_DIR}/tembro_test_pch.cpp)
  target_link_libraries(tembro_test_pch PRIVATE GTest::gtest GTest::gmock tembro_warnings)
  target_precompile_headers(tembro_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h> <algorithm>
                            <chrono> <functional> <memory> <string> <vector>)
endfunction()

# tembro_test(NAME target SOURCES ... [DEPS ...] [LABELS ...] [ENV ...] [BOTH_SOUNDFONTS])
# tembro_test(NAME name RUNS target [LABELS ...] [ENV ...]): the program of
# another tembro_test run once more, under another name and environment.
# BOTH_SOUNDFONTS registers the test once more as NAME_soundfont2, with the two
# test SoundFonts swapped (label soundfont2, not threads: once is enough
# under ThreadSanitizer).
# A GoogleTest executable registered as one CTest test. Labels in use:
#   threads  also built and run under ThreadSanitizer
#   jack     needs a private JACK server that scripts/test starts; runs
#            through tests/support/without_alsa.sh, and never beside another
#            test on the same server (see TEMBRO_JACK_RESOURCE)
#   gui      needs Qt (offscreen platform is set here)
function(tembro_test)
  cmake_parse_arguments(A "BOTH_SOUNDFONTS" "NAME;TIMEOUT;RUNS" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(A_RUNS)
    # Another run of the test program A_RUNS under its own name and
    # environment: nothing is compiled again.
    set(A_TARGET ${A_RUNS})
  else()
    set(A_TARGET ${A_NAME})
    add_executable(${A_NAME} ${A_SOURCES})
    target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main tembro_warnings)
    # Dependencies whose flags the tests' precompiled headers would not fit:
    # Qt's (position-independent code), RtMidi's (-D_REENTRANT).
    set(unfit_deps ${A_DEPS})
    list(FILTER unfit_deps INCLUDE REGEX "^Qt6::|^tembro::ui$|RTMIDI|MIDI_LAYERS")
    if(TEMBRO_FAST_BUILD)
      # A precompiled header that does not fit a test's flags is only a warning.
      target_compile_options(${A_NAME} PRIVATE -Wno-error=invalid-pch)
      if(NOT "gui" IN_LIST A_LABELS AND NOT unfit_deps)
        _tembro_test_pch()
        target_precompile_headers(${A_NAME} REUSE_FROM tembro_test_pch)
      endif()
    endif()
  endif()
  if("jack" IN_LIST A_LABELS)
    # On a machine with an ALSA sequencer the layers would choose ALSA: the
    # test runs with the sequencer hidden, so that it tests JACK there too.
    set(command ${TEMBRO_WITHOUT_ALSA} $<TARGET_FILE:${A_TARGET}>)
  else()
    set(command ${A_TARGET})
  endif()
  add_test(NAME ${A_NAME} COMMAND ${command})
  # Paths reach the tests at run time (tests/support/test_paths.h).
  set(env "TEMBRO_CORPUS_DIR=${TEMBRO_CORPUS_DIR}" "TEMBRO_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${A_ENV})
  if(NOT "jack" IN_LIST A_LABELS)
    # Only the tests labelled jack reach the shared JACK server (and take
    # turns on it): any other finds no server under this name.
    list(APPEND env "JACK_DEFAULT_SERVER=tembro-no-server-for-this-test" "JACK_NO_START_SERVER=1")
  endif()
  if("gui" IN_LIST A_LABELS)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set_tests_properties(${A_NAME} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT
                       "${env};TEMBRO_TEST_SOUNDFONT=${TEMBRO_TEST_SOUNDFONT};TEMBRO_TEST_SOUNDFONT_2=${TEMBRO_TEST_SOUNDFONT_2}")
  set(tests ${A_NAME})
  if(A_BOTH_SOUNDFONTS)
    add_test(NAME ${A_NAME}_soundfont2 COMMAND ${command})
    set(labels ${A_LABELS})
    list(REMOVE_ITEM labels threads)
    list(APPEND labels soundfont2)
    set_tests_properties(${A_NAME}_soundfont2 PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT
                         "${env};TEMBRO_TEST_SOUNDFONT=${TEMBRO_TEST_SOUNDFONT_2};TEMBRO_TEST_SOUNDFONT_2=${TEMBRO_TEST_SOUNDFONT}")
    list(APPEND tests ${A_NAME}_soundfont2)
  endif()
  if("jack" IN_LIST A_LABELS)
    set_tests_properties(${tests} PROPERTIES RESOURCE_GROUPS ${TEMBRO_JACK_RESOURCE})
  endif()
endfunction()
