# The fuzz configuration, included by the top-level build file when FUZZ is
# on: clang with AddressSanitizer and UndefinedBehaviorSanitizer everywhere,
# libFuzzer's coverage instrumentation on the stack, and the stack's
# libraries built only as far as the fuzz targets need them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz build needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
endif()

add_compile_options(-Wall -Wextra -fno-strict-aliasing
                    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
add_compile_definitions(PC_SANITIZED=1)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

find_package(PkgConfig REQUIRED)
# The libraries' unit tests belong to the main build.
function(add_unit_test)
endfunction()

# The stack does not use the kernel, which clang 14 cannot build (its
# libstdc++ std::source_location needs a builtin that came with clang 15).
foreach(dir pc net)
  add_subdirectory(${dir} EXCLUDE_FROM_ALL)
endforeach()
add_subdirectory(fuzz)
