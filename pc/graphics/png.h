#pragma once
// PNG files of screen images, for snapshots.
#include <cstdint>
#include <string>
#include <vector>

namespace pc::graphics {

// Writes width x height pixels (0xRRGGBB, row by row) as an 8-bit RGB PNG.
// Returns false (with the reason in `error`) when the file cannot be written.
bool write_png(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels,
               std::string& error);

// Reads an 8-bit RGB PNG written by write_png() (tests look at snapshots
// with it). Returns false when the file is not one.
bool read_png(const std::string& path, int& width, int& height, std::vector<uint32_t>& pixels);

}  // namespace pc::graphics
