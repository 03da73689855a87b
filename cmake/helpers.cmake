# add_unit_test(NAME SOURCES... LIBS libs... [LABELS labels...])
# One GoogleTest executable; its cases are registered with CTest one by one
# so a failure names the case. Every case carries the label "unit", the
# extra LABELS and a 120 s time-out. Without tests (LUMBRA_TESTS off) it
# defines nothing.
function(add_unit_test name)
  if(NOT LUMBRA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  label_discovered_tests(${name} 120 unit ${T_LABELS})
endfunction()

# label_discovered_tests(TARGET TIMEOUT [PREFIX prefix] [PLAIN_NAMES] LABELS...)
# Discovers the cases of a GoogleTest executable (their names after PREFIX)
# and gives each the labels and the time-out. gtest_discover_tests' own
# PROPERTIES flattens a list value (a second label becomes a property name
# and the time-out is lost), so the properties are set by a script CTest
# reads after the case list. PLAIN_NAMES names a parameterised case as
# GoogleTest does (by its name generator's name) without the printed
# parameter, whose bytes (padding, addresses) differ between builds.
function(label_discovered_tests target timeout)
  cmake_parse_arguments(D "PLAIN_NAMES" "PREFIX" "" ${ARGN})
  set(labels ${D_UNPARSED_ARGUMENTS})
  set(naming)
  if(D_PLAIN_NAMES)
    set(naming NO_PRETTY_VALUES)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${D_PREFIX}" ${naming} DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_cases)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${script}"
    "if(${target}_cases)\n"
    "  set_tests_properties(\${${target}_cases} PROPERTIES LABELS \"${labels}\" TIMEOUT ${timeout})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# add_interop_tests(AREA LIBS libs... TIMEOUT seconds [DEFINITIONS defs...] [DEPENDS targets...])
# The end-to-end tests of one area against real peers: a GoogleTest
# executable interop_AREA_NAME for each NAME_test.cpp of the calling
# directory, linked with LIBS, compiled with DEFINITIONS and built after
# DEPENDS. Every case carries the label "interop" and the time-out.
function(add_interop_tests area)
  cmake_parse_arguments(I "" "TIMEOUT" "LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(source ${sources})
    get_filename_component(test_name ${source} NAME_WE)
    set(target interop_${area}_${test_name})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${I_LIBS} GTest::gtest GTest::gtest_main)
    if(I_DEFINITIONS)
      target_compile_definitions(${target} PRIVATE ${I_DEFINITIONS})
    endif()
    if(I_DEPENDS)
      add_dependencies(${target} ${I_DEPENDS})
    endif()
    label_discovered_tests(${target} ${I_TIMEOUT} interop)
  endforeach()
endfunction()

# unit_test_name(OUT PREFIX SOURCE)
# The target name of a test source: PREFIX_NAME_test for LIBRARY/tests/,
# PREFIX_FAMILY_NAME_test for LIBRARY/FAMILY/tests/.
function(unit_test_name out prefix source)
  get_filename_component(test_name ${source} NAME_WE)
  get_filename_component(tests_dir ${source} DIRECTORY)
  get_filename_component(family_dir ${tests_dir} DIRECTORY)
  if(NOT family_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    get_filename_component(family ${family_dir} NAME)
    set(test_name ${family}_${test_name})
  endif()
  set(${out} ${prefix}_${test_name} PARENT_SCOPE)
endfunction()
