// DOS paths on drive C:: drive letters, separators and case, 8.3 aliases of
// long host names, and the refusal of everything that would leave the drive.
#include <unistd.h>

#include "pc/dos/dos.h"
#include "pc/dos/tests/temporary_drive.h"

namespace {

using dos_paths = temporary_drive;

TEST_F(dos_paths, any_spelling_of_a_path_reaches_the_host_file) {
    make_directory("web");
    make_file("web/index.htm", "page");
    make_file("TCP.CFG", "cfg");
    const char* spellings[] = {"C:\\WEB\\INDEX.HTM", "c:\\web\\index.htm", "web/Index.Htm", "\\WEB\\index.HTM",
                               "C:WEB\\INDEX.HTM",   ".\\web\\.\\index.htm", "WEB\\..\\WEB\\INDEX.HTM"};
    for (const char* path : spellings) EXPECT_EQ(read_through_dos(path), "page") << path;
    EXPECT_EQ(read_through_dos("tcp.cfg"), "cfg");
}

// The names of a directory are listed once and kept while the directory
// is unchanged: an entry the host adds behind the program's back (another
// process, here the test) must be found all the same, in the root (whose
// listing is checked through the drive's own descriptor) as below it.
TEST_F(dos_paths, a_file_the_host_adds_after_a_listing_is_found) {
    make_directory("web");
    for (const char* directory : {"", "web/"}) {
        const std::string first = std::string(directory) + "first.htm";
        const std::string later = std::string(directory) + "later.htm";
        make_file(first, "one");
        EXPECT_EQ(read_through_dos(first.c_str()), "one") << first;
        EXPECT_EQ(error_of(dos(0x3D, later.c_str(), 0)), pc::dos_error_file_not_found) << later << " is not there yet";
        // A later change time than the listing saw (the host's clock for
        // file times moves in steps of a few milliseconds).
        usleep(20000);
        make_file(later, "two");
        EXPECT_EQ(read_through_dos(later.c_str()), "two") << later;
    }
}

TEST_F(dos_paths, bad_paths_are_refused_with_the_dos_error) {
    make_directory("sub");
    make_file("sub/f.txt", "x");
    struct bad {
        const char* path;
        uint16_t error;
    } const cases[] = {
        {"A:\\SUB\\F.TXT", 3},       // no such drive
        {"D:F.TXT", 3},
        {"..\\F.TXT", 3},            // above the root
        {"SUB\\..\\..\\F.TXT", 3},
        {"\\..\\SUB\\F.TXT", 3},
        {"NOSUCH\\F.TXT", 3},        // missing directory
        {"SUB\\F.TXT\\G", 3},        // a file used as a directory
        {"SUB\\*.TXT", 3},           // wildcards are for searches
        {"SUB\\\\F.TXT", 3},         // empty component
        {"SUB\\MISSING.TXT", 2},
        {"SUB\\F\x01.TXT", 3},       // control character
    };
    for (const bad& c : cases) EXPECT_EQ(error_of(dos(0x3D, c.path)), c.error) << c.path;
    std::string long_path(200, 'A');
    EXPECT_EQ(error_of(dos(0x3D, long_path.c_str())), 3);
    EXPECT_EQ(error_of(dos(0x3D, nullptr)), 3);
}

TEST_F(dos_paths, symbolic_links_out_of_the_drive_are_refused_and_never_followed) {
    char outside_pattern[] = "/tmp/pc-outside-XXXXXX";
    ASSERT_NE(mkdtemp(outside_pattern), nullptr);
    const std::string outside = outside_pattern;
    std::ofstream(outside + "/secret.txt") << "secret";
    ASSERT_EQ(symlink(outside.c_str(), host("out").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), host("leak.txt").c_str()), 0);
    ASSERT_EQ(symlink("../../etc/passwd", host("rel.txt").c_str()), 0);

    EXPECT_EQ(read_through_dos("OUT\\SECRET.TXT"), "<error 5>");
    EXPECT_EQ(read_through_dos("LEAK.TXT"), "<error 5>");
    EXPECT_EQ(read_through_dos("REL.TXT"), "<error 5>");
    // Creating through a link must not write outside either.
    EXPECT_TRUE(dos(0x3C, "OUT\\NEW.TXT").carry());
    EXPECT_TRUE(dos(0x3C, "LEAK.TXT").carry());
    std::ifstream secret(outside + "/secret.txt");
    std::string text;
    secret >> text;
    EXPECT_EQ(text, "secret");
    EXPECT_NE(access((outside + "/NEW.TXT").c_str(), F_OK), 0);
    // Nor delete or rename the target.
    EXPECT_TRUE(dos(0x41, "OUT\\SECRET.TXT").carry());
    EXPECT_EQ(access((outside + "/secret.txt").c_str(), F_OK), 0);

    unlink((outside + "/secret.txt").c_str());
    rmdir(outside.c_str());
}

TEST_F(dos_paths, links_that_stay_inside_the_drive_work) {
    make_directory("data");
    make_file("data/f.txt", "inside");
    ASSERT_EQ(symlink("data", host("alias").c_str()), 0);
    ASSERT_EQ(symlink("data/f.txt", host("g.txt").c_str()), 0);
    EXPECT_EQ(read_through_dos("ALIAS\\F.TXT"), "inside");
    EXPECT_EQ(read_through_dos("G.TXT"), "inside");
}

TEST_F(dos_paths, long_host_names_get_aliases_that_resolve_back_and_stay_stable) {
    make_file("Long File Name.text", "first");
    make_file("Long File Name 2.text", "second");
    pc::ffblk record;
    std::vector<std::string> names;
    for (int found = pc::findfirst("*.*", &record, 0); found == 0; found = pc::findnext(&record))
        names.push_back(record.ff_name);
    ASSERT_EQ(names, (std::vector<std::string>{"LONGFI~1.TEX", "LONGFI~2.TEX"}));
    // Host names sort "Long File Name 2.text" first, so it took ~1.
    EXPECT_EQ(read_through_dos("LONGFI~1.TEX"), "second");
    EXPECT_EQ(read_through_dos("longfi~2.tex"), "first");
    // A new file with the same stem takes the next free number; the
    // existing aliases do not move.
    make_file("Long File Name 0.text", "zero");
    EXPECT_EQ(read_through_dos("LONGFI~1.TEX"), "second");
    EXPECT_EQ(read_through_dos("LONGFI~2.TEX"), "first");
    EXPECT_EQ(read_through_dos("LONGFI~3.TEX"), "zero");
    // The full host name also works, in any case.
    EXPECT_EQ(read_through_dos("long file name.text"), "first");
}

TEST_F(dos_paths, names_that_differ_only_in_case_get_distinct_dos_names) {
    make_file("A.TXT", "upper");
    make_file("a.txt", "lower");
    EXPECT_EQ(read_through_dos("A.TXT"), "upper");
    EXPECT_EQ(read_through_dos("A~1.TXT"), "lower");
    EXPECT_EQ(read_through_dos("a.txt"), "lower") << "an exact host name wins";
}

TEST_F(dos_paths, new_files_keep_the_programs_spelling_and_long_names_are_cut_to_8_3) {
    pc::registers r = dos(0x3C, "new.dat");
    ASSERT_FALSE(r.carry());
    pc::close(r.ax);
    EXPECT_TRUE(exists("new.dat"));
    r = dos(0x3C, "VERYLONGNAME.TEXT");
    ASSERT_FALSE(r.carry());
    pc::close(r.ax);
    EXPECT_TRUE(exists("VERYLONG.TEX"));
    EXPECT_TRUE(dos(0x3C, "two words.txt").carry());
    EXPECT_TRUE(dos(0x3C, "a.b.c").carry());
}

TEST_F(dos_paths, the_program_path_is_its_dos_path_on_the_drive) {
    make_directory("bin");
    make_file("bin/cordwell", "");
    pc::dos_set_program(host("bin/cordwell").c_str());
    EXPECT_STREQ(pc::program_path(), "C:\\BIN\\CORDWELL");
    pc::dos_set_program("/usr/bin/some-long-program");
    EXPECT_STREQ(pc::program_path(), "C:\\SOME-LON.EXE");
}

TEST_F(dos_paths, a_drive_that_is_not_a_directory_is_refused) {
    std::string error;
    EXPECT_FALSE(pc::dos_mount_drive_c(root + "/missing", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
