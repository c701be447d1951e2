# Shared build settings and helpers for Tembro's targets.

add_library(tembro_warnings INTERFACE)
target_compile_options(tembro_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(TEMBRO_WERROR)
  target_compile_options(tembro_warnings INTERFACE -Werror)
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

# tembro_library(NAME target SOURCES ... [DEPS ...])
# A static library for one module, with its alias tembro::NAME. Includes are
# written from src/ ("midilib/message.h").
function(tembro_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  add_library(tembro::${A_NAME} ALIAS ${A_NAME})
  target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE tembro_warnings)
endfunction()

# tembro_test(NAME target SOURCES ... [DEPS ...] [LABELS ...] [ENV ...])
# A GoogleTest executable registered as one CTest test. Labels in use:
#   threads  also built and run under ThreadSanitizer
#   jack     needs the private JACK server that scripts/test starts
#   gui      needs Qt (offscreen platform is set here)
function(tembro_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main tembro_warnings)
  target_compile_definitions(${A_NAME} PRIVATE TEMBRO_CORPUS_DIR="${TEMBRO_CORPUS_DIR}"
                             TEMBRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${A_NAME} COMMAND ${A_NAME})
  set(env "TEMBRO_CORPUS_DIR=${TEMBRO_CORPUS_DIR}" ${A_ENV})
  if("gui" IN_LIST A_LABELS)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set_tests_properties(${A_NAME} PROPERTIES LABELS "${A_LABELS}" ENVIRONMENT "${env}" TIMEOUT ${A_TIMEOUT})
endfunction()
