// One line of a directory listing, in fixed columns, from a DOS find
// record: name, extension, size or <DIR>, date and a 12-hour time.
#include <cstdio>
#include <cstring>

#include "terminal/ftpd/session.h"

namespace {

// Writes `value` right-aligned so that its last digit lands in column
// `last`, using at most `width` columns (a longer number keeps its first
// digits).
void put_right(char* line, int last, int width, unsigned long value) {
    char digits[12];
    int n = std::snprintf(digits, sizeof digits, "%lu", value);
    if (n > width) n = width;
    std::memcpy(line + last - n + 1, digits, size_t(n));
}

void put_two_digits(char* line, int column, unsigned value) {
    line[column] = char('0' + value / 10 % 10);
    line[column + 1] = char('0' + value % 10);
}

}  // namespace

void ftpd_list_line(const pc::ffblk* record, char* out) {
    char line[ftp_list_line_size];
    std::memset(line, ' ', sizeof line);
    const char* name = record->ff_name;
    const size_t name_length = strnlen(name, sizeof record->ff_name);
    if (name_length > 0 && name[0] == '.') {
        std::memcpy(line, name, name_length < 2 ? name_length : 2);
    } else {
        const char* dot = static_cast<const char*>(std::memchr(name, '.', name_length));
        const size_t base = dot ? size_t(dot - name) : name_length;
        std::memcpy(line, name, base < 8 ? base : 8);
        if (dot) {
            const size_t extension = name_length - base - 1;
            std::memcpy(line + 9, dot + 1, extension < 3 ? extension : 3);
        }
    }
    if (record->ff_attrib & pc::fa_direc)
        std::memcpy(line + 16, " <DIR>", 6);
    else
        put_right(line, 23, 8, record->ff_fsize);

    const unsigned day = record->ff_fdate & 0x1F;
    const unsigned month = (record->ff_fdate >> 5) & 0x0F;
    const unsigned year = 1980u + (record->ff_fdate >> 9);
    put_right(line, 29, 2, month);
    line[30] = '-';
    put_right(line, 32, 2, day);
    line[33] = '-';
    put_right(line, 37, 4, year);

    const unsigned hour = record->ff_ftime >> 11;
    const unsigned minutes = (record->ff_ftime >> 5) & 0x3F;
    const unsigned shown = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
    put_right(line, 41, 2, shown);
    line[42] = ':';
    put_two_digits(line, 43, minutes);
    std::memcpy(line + 45, hour > 12 ? " pm\r\n" : " am\r\n", 5);
    line[50] = '\0';
    std::memcpy(out, line, sizeof line);
}
