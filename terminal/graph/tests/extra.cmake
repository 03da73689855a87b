# The graph tests decode what the encoder writes with giflib (Debian's
# libgif-dev) besides Pillow.
find_library(giflib_library gif REQUIRED)
file(GLOB graph_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(test_source ${graph_tests})
  unit_test_name(graph_test_name terminal ${test_source})
  target_link_libraries(${graph_test_name} PRIVATE ${giflib_library})
endforeach()
