// DOS file services through INT 21h: create, write, seek, read, truncate,
// rename, delete, attributes and handles; and the Turbo C wrappers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "pc/dos/dos.h"
#include "pc/bios/screen.h"
#include "pc/dos/tests/temporary_drive.h"

namespace {

using dos_files = temporary_drive;

// Runs an INT 21h function that takes its handle in BX, such as close (3Eh), read (3Fh) and write
// (40h). The defaults let a close pass just the handle. The registers come back as the call left
// them: carry tells failure, and AX holds the byte count or the error code.
pc::registers handle_call(uint8_t ah, uint16_t handle, void* buffer = nullptr, uint16_t count = 0, uint8_t al = 0) {
    pc::registers r;
    r.set_ah(ah);
    r.set_al(al);
    r.bx = handle;
    r.cx = count;
    r.ds_dx = buffer;
    pc::int86(0x21, r);
    return r;
}

// Moves the file pointer with function 42h; whence 0 counts from the start, 1 from the current
// position, 2 from the end. On failure AX holds the error code, so the returned value is a
// position only when *error is 0. Callers that pass no error pointer cannot tell the two apart.
uint32_t seek(uint16_t handle, uint8_t whence, int32_t offset, uint16_t* error = nullptr) {
    pc::registers r;
    r.set_ah(0x42);
    r.set_al(whence);
    r.bx = handle;
    // The offset travels as two 16-bit halves in two's complement: -2 becomes CX = FFFFh and DX =
    // FFFEh.
    r.cx = uint16_t(uint32_t(offset) >> 16);
    r.dx = uint16_t(offset);
    pc::int86(0x21, r);
    if (error) *error = r.carry() ? r.ax : 0;
    return uint32_t(r.dx) << 16 | r.ax;
}

TEST_F(dos_files, a_file_written_seeked_and_read_through_int21_round_trips) {
    pc::registers r = dos(0x3C, "DATA.BIN");
    ASSERT_FALSE(r.carry());
    const uint16_t handle = r.ax;
    // Handles 0 to 4 belong to the standard devices, so the first file gets 5 or more.
    EXPECT_GE(handle, 5);
    char data[] = "0123456789";
    r = handle_call(0x40, handle, data, 10);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(r.ax, 10);
    EXPECT_EQ(seek(handle, 0, 3), 3u);
    char buffer[16] = {};
    r = handle_call(0x3F, handle, buffer, 4);
    EXPECT_EQ(r.ax, 4);
    EXPECT_STREQ(buffer, "3456");
    // The read of 4 bytes from offset 3 left the pointer at 7, so 7 - 2 = 5; from the end of the
    // 10 bytes, 10 - 1 = 9.
    EXPECT_EQ(seek(handle, 1, -2), 5u);
    EXPECT_EQ(seek(handle, 2, -1), 9u);
    r = handle_call(0x3F, handle, buffer, 16);
    EXPECT_EQ(r.ax, 1) << "a short read at the end";
    EXPECT_EQ(buffer[0], '9');
    // At the end of the file a read succeeds with a count of 0; carry stays clear, so callers must
    // look at AX.
    r = handle_call(0x3F, handle, buffer, 16);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(r.ax, 0);
    EXPECT_FALSE(handle_call(0x3E, handle).carry());
    EXPECT_EQ(contents("DATA.BIN"), "0123456789");
}

TEST_F(dos_files, writing_zero_bytes_sets_the_end_of_the_file) {
    make_file("LOG.TXT", "long contents");
    pc::registers r = dos(0x3D, "LOG.TXT", 2);
    ASSERT_FALSE(r.carry());
    const uint16_t handle = r.ax;
    seek(handle, 0, 4);
    // A count of 0 in CX cuts the file at the pointer instead of doing nothing. With the pointer
    // at 4, the 13 bytes of "long contents" shrink to "long". No data is transferred, so the
    // buffer may be null.
    EXPECT_FALSE(handle_call(0x40, handle, nullptr, 0).carry());
    handle_call(0x3E, handle);
    EXPECT_EQ(contents("LOG.TXT"), "long");
}

TEST_F(dos_files, creating_an_existing_file_truncates_it_and_create_new_refuses_it) {
    make_file("OLD.TXT", "old");
    pc::registers r = dos(0x5B, "OLD.TXT");
    EXPECT_EQ(error_of(r), pc::dos_error_file_exists);
    // Function 3Ch empties an existing file where 5Bh refuses it. The lower-case spelling must
    // reach OLD.TXT and not make a second host file beside it.
    r = dos(0x3C, "old.txt");
    ASSERT_FALSE(r.carry());
    handle_call(0x3E, r.ax);
    EXPECT_EQ(contents("OLD.TXT"), "");
    EXPECT_FALSE(exists("old.txt")) << "the existing host file was used";
}

TEST_F(dos_files, seeks_outside_the_file_pointer_range_fail) {
    make_file("F", "abc");
    pc::registers r = dos(0x3D, "F", 0);
    uint16_t error;
    // The file was just opened, so the pointer is at 0 and the target would be -10, before the
    // start.
    seek(r.ax, 1, -10, &error);
    EXPECT_EQ(error, pc::dos_error_invalid_function);
    seek(r.ax, 3, 0, &error);
    EXPECT_EQ(error, pc::dos_error_invalid_function);
    EXPECT_EQ(seek(r.ax, 0, 0x7FFFFFFF, &error), 0x7FFFFFFFu) << "beyond the end is allowed";
    EXPECT_EQ(error, 0);
}

TEST_F(dos_files, access_modes_and_handles_are_checked) {
    make_file("R.TXT", "read me");
    pc::registers r = dos(0x3D, "R.TXT", 0);
    const uint16_t reader = r.ax;
    char byte = 'x';
    EXPECT_EQ(error_of(handle_call(0x40, reader, &byte, 1)), pc::dos_error_access_denied);
    r = dos(0x3D, "R.TXT", 1);
    const uint16_t writer = r.ax;
    EXPECT_EQ(error_of(handle_call(0x3F, writer, &byte, 1)), pc::dos_error_access_denied);
    // Access modes are 0 for reading, 1 for writing and 2 for both; 3 does not exist.
    EXPECT_EQ(error_of(dos(0x3D, "R.TXT", 3)), pc::dos_error_invalid_access);
    EXPECT_EQ(error_of(handle_call(0x3F, 19, &byte, 1)), pc::dos_error_invalid_handle);
    EXPECT_EQ(error_of(handle_call(0x3E, 200)), pc::dos_error_invalid_handle);
    // The number was valid until this close; using it afterwards must fail like a handle that was
    // never opened.
    handle_call(0x3E, reader);
    EXPECT_EQ(error_of(handle_call(0x3F, reader, &byte, 1)), pc::dos_error_invalid_handle);
}

TEST_F(dos_files, the_handle_table_runs_out_and_frees_again) {
    make_file("F", "");
    std::vector<uint16_t> handles;
    // Opens the same file until the table is full. The five standard handles occupy slots too,
    // hence the 5 taken off the expected count.
    for (;;) {
        pc::registers r = dos(0x3D, "F", 0);
        if (r.carry()) {
            EXPECT_EQ(r.ax, pc::dos_error_too_many_open_files);
            break;
        }
        handles.push_back(r.ax);
    }
    EXPECT_EQ(handles.size(), size_t(pc::dos_max_handles - 5));
    handle_call(0x3E, handles[3]);
    pc::registers again = dos(0x3D, "F", 0);
    EXPECT_EQ(again.ax, handles[3]) << "the lowest free handle";
}

TEST_F(dos_files, directories_and_special_files_cannot_be_opened_as_files) {
    make_directory("SUB");
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain host open
    // would hang the test here.
    ASSERT_EQ(mkfifo(host("PIPE").c_str(), 0644), 0);
    EXPECT_EQ(error_of(dos(0x3D, "SUB", 0)), pc::dos_error_access_denied);
    EXPECT_EQ(error_of(dos(0x3D, "PIPE", 0)), pc::dos_error_access_denied) << "and without blocking";
    EXPECT_EQ(error_of(dos(0x3C, "SUB")), pc::dos_error_access_denied);
    EXPECT_EQ(error_of(dos(0x41, "SUB")), pc::dos_error_access_denied);
}

TEST_F(dos_files, rename_moves_a_file_and_never_replaces_one) {
    make_directory("BAK");
    make_file("TCP.TMP", "new");
    make_file("TCP.CFG", "old");
    pc::registers r;
    r.set_ah(0x56);
    // Function 56h takes the old name in DS:DX and the new one in ES:DI. The register fields are
    // non-const pointers, hence the casts.
    r.ds_dx = const_cast<char*>("TCP.TMP");
    r.es_di = const_cast<char*>("TCP.CFG");
    pc::int86(0x21, r);
    EXPECT_EQ(error_of(r), pc::dos_error_access_denied);
    // The order matters: moving the old TCP.CFG away frees its name for the rename that follows,
    // which would otherwise be refused like the one above.
    EXPECT_EQ(pc::rename("TCP.CFG", "BAK\\TCP.BAK"), 0);
    EXPECT_EQ(pc::rename("tcp.tmp", "TCP.CFG"), 0);
    EXPECT_EQ(contents("TCP.CFG"), "new");
    EXPECT_EQ(contents("BAK/TCP.BAK"), "old");
    EXPECT_FALSE(exists("TCP.TMP"));
    EXPECT_EQ(pc::rename("MISSING", "X"), -1);
    EXPECT_EQ(pc::dos_last_error(), pc::dos_error_file_not_found);
    EXPECT_EQ(pc::rename("TCP.CFG", "..\\ESCAPE"), -1);
    EXPECT_EQ(pc::dos_last_error(), pc::dos_error_path_not_found);
}

TEST_F(dos_files, delete_removes_files_but_not_read_only_ones) {
    make_file("GONE.TXT", "x");
    make_file("KEEP.TXT", "x");
    EXPECT_EQ(pc::unlink("gone.txt"), 0);
    EXPECT_FALSE(exists("GONE.TXT"));
    EXPECT_EQ(pc::unlink("GONE.TXT"), -1);
    EXPECT_EQ(pc::dos_last_error(), pc::dos_error_file_not_found);
    EXPECT_EQ(pc::_chmod("KEEP.TXT", 1, pc::fa_rdonly), pc::fa_rdonly);
    // With 0 as second argument _chmod reads the attributes, with 1 it sets them. The mask is
    // there because other bits, such as archive, may be set as well.
    EXPECT_EQ(pc::_chmod("KEEP.TXT", 0) & pc::fa_rdonly, pc::fa_rdonly);
    EXPECT_EQ(pc::unlink("KEEP.TXT"), -1);
    EXPECT_EQ(pc::dos_last_error(), pc::dos_error_access_denied);
    EXPECT_EQ(pc::open("KEEP.TXT", pc::o_wronly), -1) << "read-only for DOS even to root";
    EXPECT_EQ(pc::access("KEEP.TXT", 2), -1);
    EXPECT_EQ(pc::access("KEEP.TXT", 0), 0);
    // Clearing the attribute is what makes the delete below succeed.
    EXPECT_EQ(pc::_chmod("KEEP.TXT", 1, 0), 0);
    EXPECT_EQ(pc::unlink("KEEP.TXT"), 0);
}

TEST_F(dos_files, turbo_c_open_flags_create_truncate_append_and_refuse_existing) {
    int h = pc::open("NEW.TXT", pc::o_wronly | pc::o_creat | pc::o_binary);
    ASSERT_GE(h, 5);
    EXPECT_EQ(pc::write(h, "hello", 5), 5);
    pc::close(h);
    EXPECT_EQ(pc::open("NEW.TXT", pc::o_rdwr | pc::o_creat | pc::o_excl), -1);
    EXPECT_EQ(pc::dos_last_error(), pc::dos_error_file_exists);
    h = pc::open("NEW.TXT", pc::o_wronly | pc::o_append);
    // Append mode overrides this seek: the write still lands at the end, giving "hello world" and
    // not " world" over the start.
    pc::lseek(h, 0, SEEK_SET);
    EXPECT_EQ(pc::write(h, " world", 6), 6);
    pc::close(h);
    EXPECT_EQ(contents("NEW.TXT"), "hello world");
    h = pc::open("NEW.TXT", pc::o_rdwr | pc::o_trunc);
    EXPECT_EQ(pc::filelength(h), 0);
    pc::close(h);
    EXPECT_EQ(pc::open("NOPE.TXT", pc::o_rdonly), -1);
    EXPECT_EQ(pc::dos_last_error(), pc::dos_error_file_not_found);
}

TEST_F(dos_files, large_reads_and_writes_go_through_in_pieces) {
    // CX can carry at most 65535 bytes per call, so 200000 bytes need at least four calls. The
    // different last byte shows that the final piece arrives at the right place.
    std::string big(200000, 'q');
    big[199999] = 'e';
    int h = pc::creat("BIG.DAT", pc::s_iwrite);
    EXPECT_EQ(pc::write(h, big.data(), unsigned(big.size())), 200000);
    EXPECT_EQ(pc::filelength(h), 200000);
    pc::lseek(h, 0, SEEK_SET);
    std::string back(200000, 0);
    // The handle from creat must be readable too, although it was asked for with s_iwrite.
    EXPECT_EQ(pc::read(h, back.data(), 200000), 200000);
    EXPECT_EQ(back, big);
    pc::close(h);
}

TEST_F(dos_files, standard_output_goes_to_the_console) {
    EXPECT_EQ(pc::write(1, "hi", 2), 2);
    // The low byte of a cell is the character; the mask drops the colour attribute above it. The
    // arguments are column, then row.
    EXPECT_EQ(pc::screen_cell(0, 0) & 0xFF, 'h');
    EXPECT_EQ(pc::screen_cell(1, 0) & 0xFF, 'i');
    EXPECT_EQ(pc::screen_cursor_column(), 2);
}

}  // namespace
