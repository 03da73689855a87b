/*
 * Saves pixel arrays as RGB PNG files through libpng and loads them again. write_png() uses
 * libpng's row-by-row interface, whose errors arrive by longjmp, so its objects are set up in a
 * fixed order before the jump target. read_png() uses the simplified interface, which reports
 * errors by return value. Both convert between one 0xRRGGBB integer per pixel and three bytes per
 * pixel.
 */
#include "pc/graphics/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pc::graphics {

namespace {

// Closes the file on every way out of write_png(). A unique_ptr does not call its deleter for a
// null pointer, so a failed fopen() never reaches fclose().
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

}  // namespace

bool write_png(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels,
               std::string& error) {
    file_handle file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // This also covers a failed first allocation, since info is then null as well; the destroy
    // call accepts a null structure.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    // One row buffer serves the whole image. Because it exists before setjmp(), the error path
    // returns normally and frees it.
    std::vector<uint8_t> row(size_t(width) * 3);
    // libpng reports failures by longjmp; nothing with a destructor is
    // created between here and the end.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "PNG encoding failed";
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // The caller must supply at least width * height pixels; the size is not checked here.
        const uint32_t* source = &pixels[size_t(y) * size_t(width)];
        for (int x = 0; x < width; ++x) {
            // The bytes go out in red, green, blue order: 0x12AB34 becomes 0x12, 0xAB, 0x34.
            row[size_t(3 * x)] = uint8_t(source[x] >> 16);
            row[size_t(3 * x + 1)] = uint8_t(source[x] >> 8);
            row[size_t(3 * x + 2)] = uint8_t(source[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Data may still sit in the stdio buffer, so a full disk can show up as late as this flush.
    // The closer ignores the result of fclose().
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool read_png(const std::string& path, int& width, int& height, std::vector<uint32_t>& pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Setting the format makes libpng deliver three 8-bit samples per pixel, and PNG_IMAGE_SIZE
    // below depends on it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    // The outputs are assigned after decoding has succeeded, so a failed read leaves the caller's
    // values alone.
    width = int(image.width);
    height = int(image.height);
    pixels.resize(size_t(width) * size_t(height));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t(bytes[3 * i]) << 16 | uint32_t(bytes[3 * i + 1]) << 8 | bytes[3 * i + 2];
    return true;
}

}  // namespace pc::graphics
