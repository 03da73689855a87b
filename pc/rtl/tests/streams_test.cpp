// The library's buffered streams: text lines (CR LF or LF, Ctrl-Z), long
// lines in pieces, append and update modes, and binary data untouched.
#include <algorithm>
#include <cstring>
#include <string>

#include "pc/rtl/rtl.h"
#include "pc/bios/screen.h"
#include "pc/dos/tests/temporary_drive.h"

namespace {

using streams = temporary_drive;

// Prepares files on a temporary drive, reads or writes them through the streams and compares the
// results with the file's raw contents. Several tests turn on the difference between the modes:
// text reading folds line ends and stops at Ctrl-Z, binary reading does neither. Others choose
// sizes around the 512-byte stream buffer, where buffered and direct reads meet, and check the
// reported position along with the data.
TEST_F(streams, text_lines_read_the_same_with_dos_or_host_line_ends) {
    make_file("DOS.TXT", "[com1]\r\nspeed=9600\r\nlast");
    make_file("HOST.TXT", "[com1]\nspeed=9600\nlast");
    // The second name is in lower case although the file was made in upper case: DOS names ignore
    // case.
    for (const char* name : {"DOS.TXT", "host.txt"}) {
        pc::dos_stream* in = pc::fopen(name, "rt");
        ASSERT_NE(in, nullptr) << name;
        char line[64];
        ASSERT_NE(pc::fgets(line, sizeof line, in), nullptr);
        EXPECT_STREQ(line, "[com1]\n");
        ASSERT_NE(pc::fgets(line, sizeof line, in), nullptr);
        EXPECT_STREQ(line, "speed=9600\n");
        ASSERT_NE(pc::fgets(line, sizeof line, in), nullptr);
        // The last line has no line end and comes back without one; only the call after it returns
        // null.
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
    // One of the 512 bytes is the terminator, so 511 characters fit; the other 89 of the 600
    // follow with the line feed.
    EXPECT_EQ(std::strlen(line), 511u);
    ASSERT_NE(pc::fgets(line, sizeof line, in), nullptr);
    EXPECT_EQ(std::string(line), std::string(89, 'x') + "\n");
    ASSERT_NE(pc::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "next\n");
    pc::fclose(in);
}

TEST_F(streams, ctrl_z_ends_a_text_file_but_not_a_binary_one) {
    // The literal is split because "d", "e" and "f" are hex digits and would be taken into the
    // \x1A escape.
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
    // The eight letters, two brackets and the line feed make 11.
    EXPECT_EQ(pc::fprintf(out, "[%s]\n", "settings"), 11);
    EXPECT_EQ(pc::fputs("userid=admin\n", out), 0);
    EXPECT_EQ(pc::fputc('#', out), '#');
    EXPECT_EQ(pc::fclose(out), 0);
    // The line feeds arrive alone: writing to a file adds no carriage return, unlike printf to the
    // console.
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
    // The first read buffered the whole file, so DOS stands at 10; the 8 unread bytes are
    // subtracted.
    EXPECT_EQ(pc::ftell(s), 2);
    // The unread bytes are given back first, so "ab" replaces "2" and "3" instead of landing at
    // the end.
    pc::fputs("ab", s);
    EXPECT_EQ(pc::fseek(s, 0, SEEK_END), 0);
    EXPECT_EQ(pc::ftell(s), 10);
    pc::fclose(s);
    EXPECT_EQ(contents("U.BIN"), "01ab456789");
}

TEST_F(streams, binary_data_passes_unchanged) {
    // Each of these bytes is one that text handling might alter or stop at: CR LF, a zero, a lone
    // CR, Ctrl-Z and a lone LF.
    const char data[] = {'\r', '\n', 0, '\r', 0x1A, '\n'};
    pc::dos_stream* out = pc::fopen("B.BIN", "wb");
    EXPECT_EQ(pc::fwrite(data, 1, sizeof data, out), sizeof data);
    pc::fclose(out);
    // Two bytes larger than the data, so a read that returned too much would show in the count.
    char back[8];
    pc::dos_stream* in = pc::fopen("B.BIN", "rb");
    EXPECT_EQ(pc::fread(back, 1, sizeof back, in), sizeof data);
    EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);
    pc::fclose(in);
}

TEST_F(streams, binary_reads_of_any_size_give_the_file_in_order) {
    // Pieces smaller than the stream's buffer, across its edge, and larger
    // than it (read past the buffer), mixed with single characters.
    std::string data;
    // i * 7 alone repeats every 256 bytes; the i / 251 term breaks that, so a buffer delivered
    // twice or skipped is noticed.
    for (int i = 0; i < 3000; ++i) data += char((i * 7 + i / 251) & 0xFF);
    make_file("P.BIN", data);
    pc::dos_stream* in = pc::fopen("P.BIN", "rb");
    ASSERT_NE(in, nullptr);
    size_t at = 0;
    // The pieces before the last add up to 2524. The 1100 starts with 112 bytes still buffered and
    // reads 988 directly; the 2048 finds only 476 left and so meets the end.
    for (const size_t piece : {size_t(1), size_t(10), size_t(600), size_t(0), size_t(512), size_t(1), size_t(300),
                               size_t(1100), size_t(2048)}) {
        std::string back(piece, '\0');
        const size_t expected = std::min(piece, data.size() - at);
        if (piece == 1) {
            EXPECT_EQ(pc::fgetc(in), static_cast<unsigned char>(data[at])) << "at " << at;
        } else {
            ASSERT_EQ(pc::fread(back.data(), 1, piece, in), expected) << "at " << at;
            EXPECT_EQ(back.substr(0, expected), data.substr(at, expected)) << "at " << at;
        }
        at += expected;
        // Checked after each piece, because direct reads and buffered ones leave the DOS position
        // in different places.
        EXPECT_EQ(pc::ftell(in), long(at));
    }
    EXPECT_EQ(at, data.size());
    EXPECT_TRUE(pc::feof(in));
    char more[4];
    EXPECT_EQ(pc::fread(more, 1, sizeof more, in), 0u);
    pc::fclose(in);
    // Whole items only: 3000 bytes hold 428 items of 7.
    in = pc::fopen("P.BIN", "rb");
    std::string items(7 * 500, '\0');
    EXPECT_EQ(pc::fread(items.data(), 7, 500, in), 428u);
    // 428 items are 2996 bytes, yet the last 4 bytes of the file were read into the memory too, so
    // all 3000 compare equal.
    EXPECT_EQ(items.substr(0, data.size()), data);
    pc::fclose(in);
}

TEST_F(streams, failures_are_reported_as_in_c) {
    EXPECT_EQ(pc::fopen("MISSING.TXT", "r"), nullptr);
    EXPECT_EQ(pc::fopen("X.TXT", "q"), nullptr);
    EXPECT_EQ(pc::fopen("..\\X.TXT", "w"), nullptr);
    make_file("R.TXT", "x");
    pc::dos_stream* in = pc::fopen("R.TXT", "r");
    // Refused by the stream's own mode flag before DOS is asked to write.
    EXPECT_EQ(pc::fputs("no", in), -1) << "not opened for writing";
    pc::fclose(in);
    EXPECT_EQ(pc::fclose(nullptr), -1);
}

TEST_F(streams, printf_writes_to_the_console) {
    // The line feed counts once in the 16, although the console gets a carriage return with it.
    EXPECT_EQ(pc::printf("HALT in %s: %s\n", "main", "x"), 16);
    EXPECT_EQ(pc::screen_cell(0, 0) & 0xFF, 'H');
    EXPECT_EQ(pc::screen_cursor_row(), 1);
    EXPECT_EQ(pc::screen_cursor_column(), 0) << "a text stream: the line feed came with a carriage return";
}

}  // namespace
