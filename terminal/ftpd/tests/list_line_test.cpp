// The listing line: fixed columns from a DOS find record, for files,
// directories, the dot entries, long sizes and the 12-hour clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "terminal/ftpd/session.h"

namespace {

// Each row of the table gives a file's name, attributes, size and time together with the exact
// line expected for it. record_of() packs the row into a DOS find record, ftpd_list_line() formats
// that record into a guarded buffer, and the result is compared as a whole. A second test passes a
// record whose name has no terminator, which a row cannot express.
struct list_case {
    const char* name;
    uint8_t attributes;
    uint32_t size;
    int year, month, day, hour, minute;
    const char* line;  // 50 characters: name, size, date, time
};

constexpr uint8_t file = pc::fa_arch;
constexpr uint8_t directory = pc::fa_direc;

// The expected lines are written as four adjacent literals, one for each column: 16 + 12 + 12 + 10
// = 50 characters. The size column holds eight digits, so 4294967295 shows as its first eight,
// 42949672. The dot entries keep their dots in the name column instead of being split at them.
const list_case list_cases[] = {
    {"AUTOEXEC.BAT", file, 1234, 1998, 1, 15, 0, 5,
     "AUTOEXEC BAT    " "    1234    " " 1-15-1998  " "12:05 am\r\n"},
    {"AUTOEXEC.BAT", file, 1234, 1998, 1, 15, 12, 5,
     "AUTOEXEC BAT    " "    1234    " " 1-15-1998  " "12:05 am\r\n"},
    {"AUTOEXEC.BAT", file, 1234, 1998, 1, 15, 13, 5,
     "AUTOEXEC BAT    " "    1234    " " 1-15-1998  " " 1:05 pm\r\n"},
    {"DOS", directory, 0, 1999, 12, 31, 23, 59,
     "DOS             " " <DIR>      " "12-31-1999  " "11:59 pm\r\n"},
    {".", directory, 0, 2001, 3, 5, 9, 0,
     ".               " " <DIR>      " " 3- 5-2001  " " 9:00 am\r\n"},
    {"..", directory, 0, 2001, 3, 5, 10, 7,
     "..              " " <DIR>      " " 3- 5-2001  " "10:07 am\r\n"},
    {"BIG.DAT", file, 4294967295u, 2107, 10, 1, 11, 11,
     "BIG      DAT    " "42949672    " "10- 1-2107  " "11:11 am\r\n"},
    {"README", file, 0, 1980, 1, 1, 0, 0,
     "README          " "       0    " " 1- 1-1980  " "12:00 am\r\n"},
    {"A.B", file, 7, 2024, 6, 9, 12, 30,
     "A        B      " "       7    " " 6- 9-2024  " "12:30 am\r\n"},
    {"LONGNAME.TX", file, 12345678, 2010, 11, 30, 22, 45,
     "LONGNAME TX     " "12345678    " "11-30-2010  " "10:45 pm\r\n"},
};

pc::ffblk record_of(const list_case& c) {
    pc::ffblk r{};
    std::strncpy(r.ff_name, c.name, sizeof r.ff_name - 1);
    r.ff_attrib = c.attributes;
    r.ff_fsize = c.size;
    // DOS packs the date as years since 1980, month and day: 15 January 1998 is 18 << 9 | 1 << 5 |
    // 15 = 9263. Seven bits of year end at 2107, the year of the BIG.DAT row.
    r.ff_fdate = uint16_t((c.year - 1980) << 9 | c.month << 5 | c.day);
    // The low five bits, the seconds, stay zero; 13:05 gives 13 << 11 | 5 << 5 = 26784.
    r.ff_ftime = uint16_t(c.hour << 11 | c.minute << 5);
    return r;
}

TEST(ftpd_list_line, each_field_sits_in_its_columns) {
    for (const list_case& c : list_cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.hour) + ":" + std::to_string(c.minute));
        // Checks the table itself, so a miscounted literal is not taken for a formatting error.
        ASSERT_EQ(std::strlen(c.line), 50u);
        // The eight extra bytes, filled with '#', make a write beyond the line visible.
        char out[ftp_list_line_size + 8];
        std::memset(out, '#', sizeof out);
        const pc::ffblk r = record_of(c);
        ftpd_list_line(&r, out);
        EXPECT_EQ(std::string(out), c.line);
        // Nothing is written past the terminator.
        EXPECT_EQ(out[ftp_list_line_size], '#');
    }
}

TEST(ftpd_list_line, a_name_that_fills_the_record_without_a_terminator_stays_inside_it) {
    pc::ffblk r{};
    std::memset(r.ff_name, 'Z', sizeof r.ff_name);  // a record with no NUL in its name
    r.ff_fsize = 1;
    char out[ftp_list_line_size];
    ftpd_list_line(&r, out);
    // Without a dot there is no extension: eight characters fill the name column, the rest of the
    // name is dropped and the extension stays blank.
    EXPECT_EQ(std::string(out, 16), "ZZZZZZZZ        ");
    EXPECT_EQ(std::strlen(out), 50u);
}

}  // namespace
