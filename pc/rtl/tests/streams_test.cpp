// The library's buffered streams: text lines (CR LF or LF, Ctrl-Z), long
// lines in pieces, append and update modes, and binary data untouched.
#include <cstring>

#include "pc/rtl/rtl.h"
#include "pc/bios/screen.h"
#include "pc/dos/tests/temporary_drive.h"

namespace {

using streams = temporary_drive;

TEST_F(streams, text_lines_read_the_same_with_dos_or_host_line_ends) {
    make_file("DOS.TXT", "[com1]\r\nspeed=9600\r\nlast");
    make_file("HOST.TXT", "[com1]\nspeed=9600\nlast");
    for (const char* name : {"DOS.TXT", "host.txt"}) {
        pc::dos_stream* in = pc::fopen(name, "rt");
        ASSERT_NE(in, nullptr) << name;
        char line[64];
        ASSERT_NE(pc::fgets(line, sizeof line, in), nullptr);
        EXPECT_STREQ(line, "[com1]\n");
        ASSERT_NE(pc::fgets(line, sizeof line, in), nullptr);
        EXPECT_STREQ(line, "speed=9600\n");
        ASSERT_NE(pc::fgets(line, sizeof line, in), nullptr);
        EXPECT_STREQ(line, "last");
        EXPECT_EQ(pc::fgets(line, sizeof line, in), nullptr);
        EXPECT_TRUE(pc::feof(in));
        pc::fclose(in);
    }
}

TEST_F(streams, a_long_line_comes_in_pieces_that_fit_the_buffer) {
    make_file("LONG.TXT", std::string(600, 'x') + "\nnext\n");
    pc::dos_stream* in = pc::fopen("LONG.TXT", "r");
    char line[512];
    ASSERT_NE(pc::fgets(line, sizeof line, in), nullptr);
    EXPECT_EQ(std::strlen(line), 511u);
    ASSERT_NE(pc::fgets(line, sizeof line, in), nullptr);
    EXPECT_EQ(std::string(line), std::string(89, 'x') + "\n");
    ASSERT_NE(pc::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "next\n");
    pc::fclose(in);
}

TEST_F(streams, ctrl_z_ends_a_text_file_but_not_a_binary_one) {
    make_file("Z.TXT", std::string("abc\x1A" "def", 7));
    pc::dos_stream* text = pc::fopen("Z.TXT", "rt");
    char buffer[16] = {};
    EXPECT_EQ(pc::fread(buffer, 1, sizeof buffer, text), 3u);
    pc::fclose(text);
    pc::dos_stream* binary = pc::fopen("Z.TXT", "rb");
    EXPECT_EQ(pc::fread(buffer, 1, sizeof buffer, binary), 7u);
    pc::fclose(binary);
}

TEST_F(streams, written_text_and_formatted_output_reach_the_file) {
    pc::dos_stream* out = pc::fopen("TCP.TMP", "wt");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(pc::fprintf(out, "[%s]\n", "settings"), 11);
    EXPECT_EQ(pc::fputs("userid=admin\n", out), 0);
    EXPECT_EQ(pc::fputc('#', out), '#');
    EXPECT_EQ(pc::fclose(out), 0);
    EXPECT_EQ(contents("TCP.TMP"), "[settings]\nuserid=admin\n#");
    pc::dos_stream* more = pc::fopen("TCP.TMP", "a");
    pc::fputs("\nend\n", more);
    pc::fclose(more);
    EXPECT_EQ(contents("TCP.TMP"), "[settings]\nuserid=admin\n#\nend\n");
}

TEST_F(streams, update_mode_writes_where_reading_stopped) {
    make_file("U.BIN", "0123456789");
    pc::dos_stream* s = pc::fopen("U.BIN", "r+b");
    ASSERT_NE(s, nullptr);
    char two[2];
    EXPECT_EQ(pc::fread(two, 1, 2, s), 2u);
    EXPECT_EQ(pc::ftell(s), 2);
    pc::fputs("ab", s);
    EXPECT_EQ(pc::fseek(s, 0, SEEK_END), 0);
    EXPECT_EQ(pc::ftell(s), 10);
    pc::fclose(s);
    EXPECT_EQ(contents("U.BIN"), "01ab456789");
}

TEST_F(streams, binary_data_passes_unchanged) {
    const char data[] = {'\r', '\n', 0, '\r', 0x1A, '\n'};
    pc::dos_stream* out = pc::fopen("B.BIN", "wb");
    EXPECT_EQ(pc::fwrite(data, 1, sizeof data, out), sizeof data);
    pc::fclose(out);
    char back[8];
    pc::dos_stream* in = pc::fopen("B.BIN", "rb");
    EXPECT_EQ(pc::fread(back, 1, sizeof back, in), sizeof data);
    EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);
    pc::fclose(in);
}

TEST_F(streams, failures_are_reported_as_in_c) {
    EXPECT_EQ(pc::fopen("MISSING.TXT", "r"), nullptr);
    EXPECT_EQ(pc::fopen("X.TXT", "q"), nullptr);
    EXPECT_EQ(pc::fopen("..\\X.TXT", "w"), nullptr);
    make_file("R.TXT", "x");
    pc::dos_stream* in = pc::fopen("R.TXT", "r");
    EXPECT_EQ(pc::fputs("no", in), -1) << "not opened for writing";
    pc::fclose(in);
    EXPECT_EQ(pc::fclose(nullptr), -1);
}

TEST_F(streams, printf_writes_to_the_console) {
    EXPECT_EQ(pc::printf("HALT in %s: %s\n", "main", "x"), 16);
    EXPECT_EQ(pc::screen_cell(0, 0) & 0xFF, 'H');
    EXPECT_EQ(pc::screen_cursor_row(), 1);
    EXPECT_EQ(pc::screen_cursor_column(), 0) << "a text stream: the line feed came with a carriage return";
}

}  // namespace
