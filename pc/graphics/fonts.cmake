# Fonts of the graphics library, made at build time: the stroked font files
# from the Hershey data (beside the programs, where the library loads them)
# and the built-in 8x8 bitmap font from the Linux console fonts.
find_package(ZLIB REQUIRED)
set(hershey_dir /usr/share/hershey-fonts)
set(console_font_dir /usr/share/consolefonts)

add_executable(graphics_fontconv ${CMAKE_CURRENT_LIST_DIR}/tools/fontconv.cpp)
target_include_directories(graphics_fontconv PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(graphics_fontconv PRIVATE ZLIB::ZLIB)
set_target_properties(graphics_fontconv PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(bitmap_font_source ${CMAKE_CURRENT_BINARY_DIR}/graphics_bitmap_font.cpp)
add_custom_command(OUTPUT ${bitmap_font_source}
  COMMAND graphics_fontconv bitmap ${console_font_dir}/cp865-8x8.psf.gz
          ${console_font_dir}/cp850-8x8.psf.gz ${bitmap_font_source}
  DEPENDS graphics_fontconv ${console_font_dir}/cp865-8x8.psf.gz ${console_font_dir}/cp850-8x8.psf.gz
  COMMENT "Converting the 8x8 bitmap font")
target_sources(pc PRIVATE ${bitmap_font_source})

set(stroked_font_stamp ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/stroked_fonts.stamp)
add_custom_command(OUTPUT ${stroked_font_stamp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  COMMAND graphics_fontconv fonts ${hershey_dir} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  COMMAND ${CMAKE_COMMAND} -E touch ${stroked_font_stamp}
  DEPENDS graphics_fontconv
  COMMENT "Converting the Hershey fonts")
add_custom_target(graphics_stroked_fonts ALL DEPENDS ${stroked_font_stamp})
add_dependencies(pc graphics_stroked_fonts)
