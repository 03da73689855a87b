# The fuzz configuration, included by the top-level build file when FUZZ is
# on: clang with AddressSanitizer and UndefinedBehaviorSanitizer everywhere,
# libFuzzer's coverage instrumentation on the stack, and the stack's
# libraries built only as far as the fuzz targets need them. With
# FUZZ_COVERAGE, source-based coverage instead of the sanitizers.
# clang 15 or later: the kernel's std::source_location needs a builtin that
# clang 14 lacks. Debian 12 has clang 16 as clang-16.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
  message(FATAL_ERROR "the fuzz build needs clang 15 or later (-DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16)")
endif()

add_compile_options(-Wall -Wextra -fno-strict-aliasing)
if(FUZZ_COVERAGE)
  # The coverage tree (build-fuzzcov): the same targets with clang's
  # source-based coverage, to measure which lines of the stack a corpus
  # reaches (scripts/fuzz_coverage). Nothing is fuzzed there, so it has
  # neither sanitizers nor libFuzzer's edge counters, only its driver.
  add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
  add_link_options(-fprofile-instr-generate)
  set(fuzz_feedback_options)
else()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(PC_SANITIZED=1)
  set(fuzz_feedback_options -fsanitize=fuzzer-no-link)
endif()
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

find_package(PkgConfig REQUIRED)
# The build files below use the shared helpers and name GoogleTest's
# targets; their tests are not built here (EXCLUDE_FROM_ALL), and the unit
# tests of the libraries are not even defined: they belong to the main build.
find_package(GTest REQUIRED)
include(GoogleTest)
include(cmake/helpers.cmake)
function(add_unit_test)
endfunction()

foreach(dir pc kernel net)
  add_subdirectory(${dir} EXCLUDE_FROM_ALL)
endforeach()
# clang, unlike g++, notes a helper that a variant's `if constexpr` leaves
# unused.
foreach(variant full cordwell tftpxfer)
  if(TARGET kernel_${variant})
    target_compile_options(kernel_${variant} PRIVATE -Wno-unneeded-internal-declaration)
  endif()
endforeach()
add_subdirectory(fuzz)
