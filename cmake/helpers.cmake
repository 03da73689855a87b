# add_unit_test(NAME SOURCES... LIBS libs... [LABELS labels...])
# One GoogleTest executable; its cases are registered with CTest one by one
# so a failure names the case. Every case carries the label "unit", the
# extra LABELS and a 120 s time-out.
function(add_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  label_discovered_tests(${name} 120 unit ${T_LABELS})
endfunction()

# label_discovered_tests(TARGET TIMEOUT [PREFIX prefix] LABELS...)
# Discovers the cases of a GoogleTest executable (their names after PREFIX)
# and gives each the labels and the time-out. gtest_discover_tests' own
# PROPERTIES flattens a list value (a second label becomes a property name
# and the time-out is lost), so the properties are set by a script CTest
# reads after the case list.
function(label_discovered_tests target timeout)
  cmake_parse_arguments(D "" "PREFIX" "" ${ARGN})
  set(labels ${D_UNPARSED_ARGUMENTS})
  gtest_discover_tests(${target} TEST_PREFIX "${D_PREFIX}" DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_cases)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${script}"
    "if(${target}_cases)\n"
    "  set_tests_properties(\${${target}_cases} PROPERTIES LABELS \"${labels}\" TIMEOUT ${timeout})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
