#pragma once
// Checks GIF streams with Pillow: each stream goes to a file beside the
// pixels it must decode to, and one Python run reads them all and names
// every file whose size, colour indexes or colour table differ.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "terminal/graph/tests/memory_sink.h"

namespace graph_test {

struct pillow_case {
    std::string name;
    bytes stream;
    int width = 0, height = 0;
    bytes pixels;        // colour indexes, row by row from the top
    bytes colour_table;  // the used entries, 3 bytes each
};

inline constexpr const char* pillow_script = R"(
import sys, pathlib
from PIL import Image
bad = []
for gif in sorted(pathlib.Path(sys.argv[1]).glob('*.gif')):
    want = gif.with_suffix('.raw').read_bytes()
    width, height = int.from_bytes(want[0:2], 'little'), int.from_bytes(want[2:4], 'little')
    table_bytes = int.from_bytes(want[4:6], 'little')
    pixels, table = want[6:6 + width * height], want[6 + width * height:6 + width * height + table_bytes]
    with Image.open(gif) as im:
        im.load()
        if im.mode != 'P' or im.size != (width, height):
            bad.append(f'{gif.name}: mode {im.mode} size {im.size}')
        elif im.tobytes() != pixels:
            bad.append(f'{gif.name}: pixels differ')
        elif bytes(im.getpalette()[:table_bytes]) != table:
            bad.append(f'{gif.name}: colour table differs')
print('checked', len(list(pathlib.Path(sys.argv[1]).glob('*.gif'))))
for line in bad:
    print(line)
)";

// Runs Pillow over the cases; the output names each case that failed.
inline void expect_pillow_decodes(const std::vector<pillow_case>& cases) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("graph_pillow_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const pillow_case& c : cases) {
        std::ofstream(dir / (c.name + ".gif"), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.stream.data()), std::streamsize(c.stream.size()));
        bytes raw = {uint8_t(c.width), uint8_t(c.width >> 8), uint8_t(c.height), uint8_t(c.height >> 8),
                     uint8_t(c.colour_table.size()), uint8_t(c.colour_table.size() >> 8)};
        raw.insert(raw.end(), c.pixels.begin(), c.pixels.end());
        raw.insert(raw.end(), c.colour_table.begin(), c.colour_table.end());
        std::ofstream(dir / (c.name + ".raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
    }
    std::ofstream(dir / "check.py") << pillow_script;
    const std::string command = "/usr/bin/python3 " + (dir / "check.py").string() + " " + dir.string() + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) output += line;
        pclose(pipe);
    }
    fs::remove_all(dir);
    EXPECT_EQ(output, "checked " + std::to_string(cases.size()) + "\n");
}

}  // namespace graph_test
