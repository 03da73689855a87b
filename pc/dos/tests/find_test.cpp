// DOS find first / find next: which entries a search finds, in what order,
// and the fields of the find record.
#include <sys/stat.h>

#include <ctime>
#include <cstring>

#include "pc/dos/dos.h"
#include "pc/dos/tests/temporary_drive.h"

namespace {

// Builds files on a temporary drive C: and checks what findfirst and findnext report about them.
// The helper search runs a whole search and collects the names in the order found, while
// set_modified gives a file a known time to compare with the packed DOS fields. Tests about single
// fields, interleaved searches or errors drive the find record themselves. A search must begin
// with findfirst, which fills the record that findnext continues from.
class dos_find : public temporary_drive {
protected:
    // Stops at the first nonzero result, so a search that fails and one that finds nothing both
    // give an empty list; tests that care about the reason check dos_last_error themselves.
    std::vector<std::string> search(const char* pattern, int attributes) {
        std::vector<std::string> names;
        pc::ffblk record;
        for (int found = pc::findfirst(pattern, &record, attributes); found == 0; found = pc::findnext(&record))
            names.push_back(record.ff_name);
        return names;
    }
    void set_modified(const std::string& relative, int year, int month, int day, int hour, int minute, int second) {
        std::tm local{};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        // Lets the C library work out whether daylight saving time applied on that date, so that
        // the local hour is kept.
        local.tm_isdst = -1;
        struct timespec times[2];
        // Access and modification time get the same value, with no fraction of a second.
        times[0].tv_sec = times[1].tv_sec = std::mktime(&local);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, host(relative).c_str(), times, 0), 0);
    }
    using names = std::vector<std::string>;
};

TEST_F(dos_find, attributes_choose_which_entries_a_search_finds) {
    make_file("b.txt", "");
    make_file("a.dat", "");
    // A leading dot makes a host file hidden for DOS, and the name does not fit 8.3, so it appears
    // as HIDDEN~1 once fa_hidden is asked for.
    make_file(".hidden", "");
    make_directory("web");
    make_file("ro.txt", "");
    // Read-only files need no attribute in the search: RO.TXT is found even with 0.
    chmod(host("ro.txt").c_str(), 0444);
    EXPECT_EQ(search("*.*", 0), (names{"A.DAT", "B.TXT", "RO.TXT"}));
    EXPECT_EQ(search("*.*", pc::fa_direc), (names{"A.DAT", "B.TXT", "RO.TXT", "WEB"}));
    EXPECT_EQ(search("*.*", pc::fa_hidden | pc::fa_direc), (names{"A.DAT", "B.TXT", "HIDDEN~1", "RO.TXT", "WEB"}));
    EXPECT_EQ(search("*.TXT", 0), (names{"B.TXT", "RO.TXT"}));
    // The '?' covers a single position of the base name and the other seven must be padding, so
    // RO.TXT is left out.
    EXPECT_EQ(search("?.*", 0), (names{"A.DAT", "B.TXT"}));
    EXPECT_EQ(search("*", pc::fa_direc), (names{"WEB"})) << "a bare * matches names without extension";
    EXPECT_EQ(search("*.*", pc::fa_label), names{});
}

TEST_F(dos_find, a_subdirectory_lists_its_dot_entries_first) {
    make_directory("sub");
    make_file("sub/x.txt", "");
    // The dot entries count as directories, so they appear with fa_direc and vanish without it.
    // The root searches of the test above list none.
    EXPECT_EQ(search("SUB\\*.*", pc::fa_direc), (names{".", "..", "X.TXT"}));
    EXPECT_EQ(search("sub/*.*", 0), (names{"X.TXT"}));
}

TEST_F(dos_find, the_record_holds_attribute_packed_date_and_time_size_and_name) {
    make_file("AUTOEXEC.BAT", std::string(1234, 'x'));
    set_modified("AUTOEXEC.BAT", 1998, 1, 15, 13, 5, 42);
    pc::ffblk record;
    // Filled with junk so that a field the search forgets to write shows up as a wrong value and
    // not as a lucky zero.
    std::memset(&record, 0xEE, sizeof record);
    ASSERT_EQ(pc::findfirst("autoexec.bat", &record, 0), 0);
    EXPECT_EQ(record.ff_attrib, pc::fa_arch);
    EXPECT_EQ(record.ff_fsize, 1234u);
    // Years count from 1980: 18 << 9 | 1 << 5 | 15 = 9263.
    EXPECT_EQ(record.ff_fdate, (1998 - 1980) << 9 | 1 << 5 | 15);
    // Seconds are stored in steps of two, so 42 becomes 21.
    EXPECT_EQ(record.ff_ftime, 13 << 11 | 5 << 5 | 21);
    EXPECT_STREQ(record.ff_name, "AUTOEXEC.BAT");
    // The longest 8.3 name has 12 characters, which puts its terminator at index 12.
    EXPECT_EQ(record.ff_name[12], 0);
    EXPECT_EQ(pc::findnext(&record), -1);
    EXPECT_EQ(pc::dos_last_error(), pc::dos_error_no_more_files);
}

TEST_F(dos_find, dates_before_1980_read_as_the_first_dos_date) {
    make_file("OLD.TXT", "");
    set_modified("OLD.TXT", 1975, 6, 1, 12, 0, 0);
    pc::ffblk record;
    ASSERT_EQ(pc::findfirst("OLD.TXT", &record, 0), 0);
    // Year 0, month 1, day 1, that is 1 January 1980: a packed date has no way to hold 1975.
    EXPECT_EQ(record.ff_fdate, 1 << 5 | 1);
}

TEST_F(dos_find, a_directory_named_without_wildcards_is_found_as_itself) {
    make_directory("web");
    pc::ffblk record;
    ASSERT_EQ(pc::findfirst("WEB", &record, pc::fa_direc), 0);
    EXPECT_EQ(record.ff_attrib, pc::fa_direc);
    EXPECT_STREQ(record.ff_name, "WEB");
    EXPECT_EQ(pc::findfirst("WEB", &record, 0), -1) << "not without the directory attribute";
}

TEST_F(dos_find, find_next_continues_after_its_last_name_when_files_come_and_go) {
    for (const char* name : {"a1", "a2", "a3", "a4"}) make_file(name, "");
    pc::ffblk record;
    ASSERT_EQ(pc::findfirst("A*", &record, 0), 0);
    EXPECT_STREQ(record.ff_name, "A1");
    ASSERT_EQ(pc::findnext(&record), 0);
    EXPECT_STREQ(record.ff_name, "A2");
    // A3 would have been next. The search goes on by name order after A2, so it skips the gap and
    // returns A4.
    unlink(host("a3").c_str());
    make_file("a0", "");  // before the cursor: not found in this search
    ASSERT_EQ(pc::findnext(&record), 0);
    EXPECT_STREQ(record.ff_name, "A4");
    EXPECT_EQ(pc::findnext(&record), -1);
}

TEST_F(dos_find, two_searches_run_side_by_side_in_their_own_records) {
    make_directory("d");
    for (const char* name : {"x1", "x2", "d/y1", "d/y2"}) make_file(name, "");
    // The position of a search belongs to its record, so starting the inner one in another
    // directory must not disturb the outer one.
    pc::ffblk outer, inner;
    ASSERT_EQ(pc::findfirst("X*", &outer, 0), 0);
    ASSERT_EQ(pc::findfirst("D\\Y*", &inner, 0), 0);
    ASSERT_EQ(pc::findnext(&outer), 0);
    EXPECT_STREQ(outer.ff_name, "X2");
    ASSERT_EQ(pc::findnext(&inner), 0);
    EXPECT_STREQ(inner.ff_name, "Y2");
}

TEST_F(dos_find, failed_searches_report_the_dos_error) {
    pc::ffblk record;
    EXPECT_EQ(pc::findfirst("*.XYZ", &record, 0), -1);
    // A pattern without a match gives "no more files", not "file not found"; a missing directory
    // is a different error.
    EXPECT_EQ(pc::dos_last_error(), pc::dos_error_no_more_files);
    EXPECT_EQ(pc::findfirst("NODIR\\*.*", &record, 0), -1);
    EXPECT_EQ(pc::dos_last_error(), pc::dos_error_path_not_found);
    // An all-zero record must not pass for a search in progress.
    std::memset(&record, 0, sizeof record);
    EXPECT_EQ(pc::findnext(&record), -1) << "a record no search filled";
}

}  // namespace
