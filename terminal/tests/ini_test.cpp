// The settings file: reading one key of one section, the rewrite that
// replaces or adds one, its backup, and the rewrites that must not happen.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <string>

#include "terminal/ini.h"
#include "terminal/ini_internal.h"
#include "terminal/tests/cordwell_machine.h"

namespace {

using cordwell_test::machine;

// ---- The line rules -------------------------------------------------------

struct trim_case {
    const char* text;
    const char* trimmed;
};

// Trimming happens inside the caller's buffer. The returned pointer must equal the buffer itself,
// so leading white space has to go by moving the text down, not by returning a later address.
TEST(IniTrim, RemovesEveryKindOfWhiteSpaceAtBothEndsOnly) {
    const trim_case cases[] = {
        {"", ""},           {"   ", ""},          {"a", "a"},
        {" \t\v\f\r\na b \t\r\n", "a b"},           {"x = y", "x = y"},
        {"\ttab first", "tab first"},
    };
    for (const trim_case& c : cases) {
        char buffer[64];
        // The buffer is writable because ini_trim changes the text in place. A new row must stay
        // below 64 characters.
        std::strcpy(buffer, c.text);
        EXPECT_EQ(ini_trim(buffer), buffer);
        EXPECT_STREQ(buffer, c.trimmed) << "from '" << c.text << "'";
    }
}

struct line_case {
    const char* line;     // trimmed, as the reader hands it on
    const char* section;  // what ini_section_name finds, or null
    const char* key;      // what ini_key_value leaves in the line, or null when no entry
    const char* value;
};

// Each row goes to both parsers, so a header is also shown not to be an entry and the other way
// round. "[x=y" is the sharp case: it has an "=" but starts with "[", so both must return null.
TEST(IniLines, HeadersAndEntriesAreTakenApartAsTheFormatSays) {
    const line_case cases[] = {
        {"[com1]", "com1", nullptr, nullptr},
        {"[ Settings ] trailing words", "Settings", nullptr, nullptr},
        {"[a]b]", "a", nullptr, nullptr},
        {"[com1", nullptr, nullptr, nullptr},           // no "]": neither header nor entry
        {"[x=y", nullptr, nullptr, nullptr},            // a "[" line is never an entry
        {"speed = 9600", nullptr, "speed", "9600"},
        {"password=a=b", nullptr, "password", "a=b"},   // the first "=" splits
        {"key =", nullptr, "key", ""},
        {"= value", nullptr, "", "value"},
        {"no equals sign", nullptr, nullptr, nullptr},
    };
    for (const line_case& c : cases) {
        // Two copies are needed because parsing cuts the text. After ini_key_value on
        // "password=a=b" the buffer itself reads "password" and the result points to "a=b", so a
        // second parser given the same buffer would no longer see the whole line.
        char header[64], entry[64];
        std::strcpy(header, c.line);
        std::strcpy(entry, c.line);
        const char* section = ini_section_name(header);
        const char* value = ini_key_value(entry);
        if (c.section)
            EXPECT_STREQ(section, c.section) << c.line;
        else
            EXPECT_EQ(section, nullptr) << c.line;
        if (c.value) {
            EXPECT_STREQ(value, c.value) << c.line;
            EXPECT_STREQ(entry, c.key) << c.line;
        } else {
            EXPECT_EQ(value, nullptr) << c.line;
        }
    }
}

TEST(IniNames, CompareWithoutRegardToAsciiCaseOnly) {
    EXPECT_TRUE(ini_same_name("COM1", "com1"));
    EXPECT_TRUE(ini_same_name("Email.Notify", "email.notify"));
    EXPECT_FALSE(ini_same_name("com1", "com10"));
    EXPECT_FALSE(ini_same_name("com", "com1"));
    // The two bytes differ by 0x20, just as "A" and "a" do. A comparison that folds by that bit
    // without first checking for an ASCII letter would wrongly call them equal.
    EXPECT_FALSE(ini_same_name("\xC9", "\xE9"));  // Latin-1 letters are not folded
}

TEST(IniNumbers, ReadAsAtolDoes) {
    // Values too large for 32 bits wrap instead of stopping at the maximum: 4294967295 is 2^32 - 1
    // and comes out as -1, and 2147483648 is 2^31 and comes out as INT32_MIN. Reading stops at the
    // first character that is no digit, so "12abc" gives 12 and "abc" gives 0.
    const std::pair<const char*, int32_t> cases[] = {
        {"9600", 9600}, {"-12", -12}, {"+7", 7}, {"12abc", 12}, {"abc", 0},
        {"", 0}, {"4294967295", -1}, {"2147483648", INT32_MIN},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ini_decimal(text), value) << text;
}

struct name_case {
    std::string name;
    const char* extension;
    const char* changed;  // null: refused
};

TEST(IniFileNames, ExtensionsChangeInTheLastComponentAndLongNamesAreRefused) {
    const std::string long_name(75, 'A');
    name_case cases[] = {
        {"TCP.CFG", ".TMP", "TCP.TMP"},
        {"TCP.CFG", "BAK", "TCP.BAK"},
        {"tcp.cfg", ".CFG", "tcp.CFG"},
        {"NOEXT", ".BAK", "NOEXT.BAK"},
        {"C:\\DIR.X\\TCP", ".TMP", "C:\\DIR.X\\TCP.TMP"},
        {"C:\\DIR.X\\TCP.CFG", ".TMP", "C:\\DIR.X\\TCP.TMP"},
        {"DIR.X/TCP", ".TMP", "DIR.X/TCP.TMP"},
        {long_name + ".CFG", ".TMP", nullptr},       // filled in below
        {long_name + "AAAAA.CFG", ".TMP", nullptr},  // 84 characters do not fit in 81 bytes
    };
    const std::string fitting = long_name + ".TMP";  // 79 characters fit
    // The index is the row's position counted from 0, so a row inserted above it means changing
    // the 7. The row keeps only a pointer into `fitting`, which therefore has to live until the
    // loop is done.
    cases[7].changed = fitting.c_str();
    for (const name_case& c : cases) {
        // The buffer starts with text in it, so that the empty string expected on refusal proves
        // the function cleared it and did not merely leave it alone.
        char out[ini_temp_name_buffer] = "unchanged";
        const int fits = file_change_ext(c.name.c_str(), c.extension, out, sizeof out);
        if (c.changed) {
            EXPECT_EQ(fits, 1) << c.name;
            EXPECT_STREQ(out, c.changed) << c.name;
        } else {
            EXPECT_EQ(fits, 0) << c.name;
            EXPECT_STREQ(out, "") << c.name;
        }
    }
    // With no extension the result points at the terminator, not to null, so it can be read as an
    // empty string. The dot in "A.B" belongs to a directory and does not count.
    EXPECT_STREQ(file_ext_pos("C:\\A.B\\NAME"), "");
    EXPECT_STREQ(file_ext_pos("TCP.CFG"), ".CFG");
}

// ---- Reading --------------------------------------------------------------

class Settings : public machine {
protected:
    int32_t number(const char* section, const char* key, int32_t fallback = -99) {
        return ini_get_number("TCP.CFG", section, key, fallback);
    }
    // Reads one value as a std::string, with "(default)" standing for a key that was not found, so
    // that the tables can compare plain text.
    std::string text(const char* section, const char* key) {
        static const char fallback[] = "(default)";
        char* value = ini_get_string("TCP.CFG", section, key, fallback);
        // The pointers are compared, not the texts: the default comes back as the very pointer
        // passed in. It is a static array and must not reach kfree, while a value that was found
        // is a heap copy which this helper has to free.
        if (value == fallback) return fallback;
        std::string copy = value ? value : "(null)";
        kfree(value);
        return copy;
    }
    // Lets the tests pass string literals. ini_put_string cuts its value at a line break in place,
    // so it needs a writable copy; the longest value passed here has 503 characters, well within
    // the buffer.
    int put(const char* section, const char* key, const char* value) {
        char buffer[2048];
        std::strcpy(buffer, value);
        return ini_put_string("TCP.CFG", section, key, buffer);
    }
};

struct read_case {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    const char* found;  // "(default)" when not found
};

// Every row runs as a test of its own, with SetUp building a new machine and an empty temporary
// drive, so no settings file or backup carries over from one row to the next.
class Reading : public Settings, public ::testing::WithParamInterface<read_case> {};

TEST_P(Reading, FindsTheFirstEntryOfTheWantedSectionOnly) {
    write_file("TCP.CFG", GetParam().file);
    EXPECT_EQ(text(GetParam().section, GetParam().key), GetParam().found);
}

// The "#" makes the first 511 characters a comment. Text appended to it starts the next read,
// which is how "speed=3" counts as an entry in PiecesOfALongLine although it stands in the middle
// of a line of the file.
const std::string long_line = "#" + std::string(510, 'x');  // one whole read

// A duplicate section does not end the search. In InALaterDuplicate the first [com1] has only irq,
// so the reader goes on to the second one and finds 3. In UnclosedHeaderChangesNothing "[com1" is
// no header, so speed=7 still belongs to com2. The last argument names each test after its row, so
// row names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reading,
    ::testing::Values(
        read_case{"CaseOfHeaderAndKey", "[COM1]\nSpeed = 2400\n", "com1", "speed", "2400"},
        read_case{"OnlyInTheWantedSection", "[com1]\nspeed=1\n[com2]\nspeed=2\n", "com2", "speed", "2"},
        read_case{"NotInAnother", "[com1]\nspeed=1\n", "com2", "speed", "(default)"},
        read_case{"BeforeTheFirstHeader", "speed=5\n[com1]\nirq=4\n", "com1", "speed", "(default)"},
        read_case{"FirstOfDuplicateSections", "[com1]\nspeed=1\n[com2]\n[com1]\nspeed=3\n", "com1", "speed", "1"},
        read_case{"InALaterDuplicate", "[com1]\nirq=4\n[com2]\nspeed=2\n[com1]\nspeed=3\n", "com1", "speed", "3"},
        read_case{"FirstOfDuplicateKeys", "[com1]\nspeed=1\nspeed=2\n", "com1", "speed", "1"},
        read_case{"CommentsAreSkipped", "[com1]\n#speed=1\n;speed=2\n  speed=3\n", "com1", "speed", "3"},
        read_case{"UnclosedHeaderChangesNothing", "[com2]\n[com1\nspeed=7\n", "com2", "speed", "7"},
        read_case{"ValueWithEquals", "[settings]\npassword = a=b \n", "settings", "password", "a=b"},
        read_case{"EmptyValue", "[settings]\nuserid =\n", "settings", "userid", ""},
        read_case{"HeaderTrimmedAndCutAtBracket", "[  com1 ] ; serial\nspeed=9\n", "com1", "speed", "9"},
        read_case{"DosLineEnds", "[com1]\r\nspeed=9600\r\n", "com1", "speed", "9600"},
        read_case{"LastLineWithoutLineEnd", "[com1]\nspeed=19200", "com1", "speed", "19200"},
        read_case{"KeyMustMatchWhole", "[com1]\nspeeds=1\n", "com1", "speed", "(default)"},
        // A line longer than one read is taken in pieces, each a line.
        read_case{"PiecesOfALongLine", "[com1]\n" + long_line + "speed=3\n", "com1", "speed", "3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Settings, AMissingFileOrKeyGivesTheDefaultPointerItself) {
    static const char fallback[] = "";
    // Getting the same pointer back is the caller's way to tell a default, which it must not free,
    // from an allocated value. A null default is returned as null.
    EXPECT_EQ(ini_get_string("TCP.CFG", "settings", "userid", fallback), fallback);
    EXPECT_EQ(ini_get_string("TCP.CFG", "settings", "userid", nullptr), nullptr);
    EXPECT_EQ(number("com1", "speed", 0), 0);
    write_file("TCP.CFG", "[com1]\nspeed=\n");
    EXPECT_EQ(number("com1", "irq", -1), -1);
    // The default stands in for a missing key only. Here the key exists with an empty value, which
    // converts to 0, so the -1 is not used.
    EXPECT_EQ(number("com1", "speed", -1), 0);  // found, but no digits
}

// ---- Rewriting -------------------------------------------------------------

struct write_case {
    const char* name;
    std::string before;  // empty: no file
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

class Writing : public Settings, public ::testing::WithParamInterface<write_case> {};

// Checks the whole outcome of a successful rewrite: the new text, a backup equal byte for byte to
// the old file, no temporary file left, and nothing on the console. A row without an old file must
// not produce a backup either.
TEST_P(Writing, RewritesNormalisedAndKeepsTheOldFileAsBackup) {
    const write_case& c = GetParam();
    if (!c.before.empty()) write_file("TCP.CFG", c.before);
    EXPECT_EQ(put(c.section, c.key, c.value), 1);
    EXPECT_EQ(read_file("TCP.CFG"), c.after);
    EXPECT_FALSE(exists("TCP.TMP"));
    if (!c.before.empty())
        EXPECT_EQ(read_file("TCP.BAK"), c.before);
    else
        EXPECT_FALSE(exists("TCP.BAK"));
    EXPECT_EQ(console(), "");
}

// The expected texts show the normal form: a blank line before each header that was already in the
// file, no spaces around "=", other blank lines dropped. The new entry goes directly under its
// header and the old one is left out, so "userid = bob" ends up after SYSLOG.HOST. A section that
// had to be appended gets no blank line. An overlong line is exempt: its "tail" would be dropped
// as a line of its own, but is copied as part of the long one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Writing,
    ::testing::Values(
        write_case{"NoFileMakesTheSectionAlone", "", "settings", "syslog.host", "loghost",
                   "[settings]\nsyslog.host=loghost\n"},
        write_case{"MissingSectionIsAppended", "[com1]\nspeed=9600\n", "settings", "syslog.host", "loghost",
                   "\n[com1]\nspeed=9600\n[settings]\nsyslog.host=loghost\n"},
        write_case{"EntryGoesUnderTheHeaderAndTheOldOneGoes",
                   "# top comment\n\n  early = 1 \n[Settings]\nuserid = bob\nsyslog.host = old\n\npassword=x\n"
                   "  ; inner comment\n[com1]\nspeed = 9600\nsyslog.host=other section\n",
                   "settings", "SYSLOG.HOST", "new",
                   "# top comment\nearly=1\n\n[Settings]\nSYSLOG.HOST=new\nuserid=bob\npassword=x\n"
                   "; inner comment\n\n[com1]\nspeed=9600\nsyslog.host=other section\n"},
        write_case{"EveryDuplicateSectionGetsTheEntry", "[com1]\nspeed=1\n[com2]\nspeed=2\n[COM1]\nspeed=3\nirq=4\n",
                   "com1", "speed", "9600",
                   "\n[com1]\nspeed=9600\n\n[com2]\nspeed=2\n\n[COM1]\nspeed=9600\nirq=4\n"},
        write_case{"LinesThatCarryNothingAreDropped", "[com1]\njunk line\n[unclosed\n\n\nspeed=1\n", "com1", "irq",
                   "4", "\n[com1]\nirq=4\nspeed=1\n"},
        write_case{"ValueIsCutAtALineBreak", "[settings]\n", "settings", "email.notify", "a@b\r\nRCPT TO:<x>",
                   "\n[settings]\nemail.notify=a@b\n"},
        write_case{"LongLinesAreCopiedAsTheyStand", "[com1]\n" + long_line + "tail\n", "com1", "speed", "1",
                   "\n[com1]\nspeed=1\n" + long_line + "tail\n"},
        write_case{"DosLineEndsBecomeOne", "[com1]\r\nspeed=2400\r\n", "com1", "irq", "3",
                   "\n[com1]\nirq=3\nspeed=2400\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Several keys of one section in one rewrite: TCP.BAK then holds the file
// from before all of them, and a refused key keeps every other one out.
TEST_F(Settings, SeveralKeysGoInOneRewriteOrNoneDo) {
    const std::string before = "[settings]\nsyslog.host=old\nuserid=admin\n[com1]\nspeed=1\n";
    write_file("TCP.CFG", before);
    // These are arrays and not literals because the rewrite shortens them in place: `syslog` holds
    // just "loghost" after the first call, and is used again in that form further down.
    char mail[] = "ops@example.org", syslog[] = "loghost\nsecond line";
    ini_entry entries[] = {{"email.notify", mail}, {"syslog.host", syslog}};
    ASSERT_EQ(ini_put_strings("TCP.CFG", "settings", entries, 2), 1);
    EXPECT_EQ(read_file("TCP.CFG"),
              "\n[settings]\nemail.notify=ops@example.org\nsyslog.host=loghost\nuserid=admin\n\n[com1]\nspeed=1\n");
    EXPECT_EQ(read_file("TCP.BAK"), before);

    char mail_again[] = "ok@example.org", too_long[600];
    std::memset(too_long, 'x', sizeof too_long - 1);
    too_long[sizeof too_long - 1] = '\0';
    // The first entry is good and the second is not: "ftpd.password=" and 599 characters make 613,
    // above the 511 that fit one read. The good one must not be written on its own.
    ini_entry refused[] = {{"email.notify", mail_again}, {"ftpd.password", too_long}};
    const std::string saved = read_file("TCP.CFG");
    EXPECT_EQ(ini_put_strings("TCP.CFG", "settings", refused, 2), 0);
    EXPECT_EQ(read_file("TCP.CFG"), saved);
    // The backup still dates from the first rewrite, so a refused call must give up before it
    // touches TCP.BAK.
    EXPECT_EQ(read_file("TCP.BAK"), before);

    // The section does not exist yet, so both entries have to arrive together under one appended
    // header, with the older section left intact.
    ini_entry fresh[] = {{"a", mail_again}, {"b", syslog}};
    ASSERT_EQ(ini_put_strings("TCP.CFG", "new", fresh, 2), 1);
    EXPECT_EQ(text("new", "a"), "ok@example.org");
    EXPECT_EQ(text("new", "b"), "loghost");
    EXPECT_EQ(text("settings", "email.notify"), "ops@example.org");
}

TEST_F(Settings, TheValueIsCutInTheCallersBufferAndReadsBackAsWritten) {
    char value[] = "host.example\nsecond line";
    // Called directly and not through put(), whose private copy would hide the cut that the next
    // check looks for in the caller's own array.
    ASSERT_EQ(ini_put_string("TCP.CFG", "settings", "syslog.host", value), 1);
    EXPECT_STREQ(value, "host.example");
    EXPECT_EQ(text("settings", "syslog.host"), "host.example");
    // The number is written as unsigned. It is read back as text because reading it as a number
    // would wrap it to -1.
    ASSERT_EQ(ini_put_number("TCP.CFG", "com1", "speed", 4294967295u), 1);
    EXPECT_EQ(text("com1", "speed"), "4294967295");
    EXPECT_EQ(text("settings", "syslog.host"), "host.example");
}

TEST_F(Settings, AnOldBackupThatCannotBeDeletedIsKeptAndTheFileStillReplaced) {
    write_file("TCP.CFG", "[com1]\nspeed=1\n");
    // A directory with a file in it stands where the backup belongs, so it cannot be deleted like
    // an old file. Losing the backup is not a reason to fail: the call still returns 1 and the new
    // settings are in place.
    ASSERT_EQ(mkdir(host("TCP.BAK").c_str(), 0755), 0);
    write_file("TCP.BAK/KEEP", "x");
    EXPECT_EQ(put("com1", "speed", "2"), 1);
    EXPECT_EQ(read_file("TCP.CFG"), "\n[com1]\nspeed=2\n");
    EXPECT_EQ(read_file("TCP.BAK/KEEP"), "x");
}

// Each way a rewrite can fail leaves TCP.CFG as it was, no TCP.TMP behind,
// and a console line.
struct failure_case {
    const char* name;
    std::string section;
    const char* key;
    std::string value;
    const char* why;  // in the console line
};

class Refused : public Settings, public ::testing::WithParamInterface<failure_case> {};

constexpr const char* original = "[settings]\nuserid=admin\n";

// The file must be unchanged and no backup may exist, so a refusal has to come before the old file
// is moved aside. The console line is compared whole, which fixes its wording as well as the
// reason.
TEST_P(Refused, LeavesTheFileAsItWasAndSaysSo) {
    const failure_case& c = GetParam();
    write_file("TCP.CFG", original);
    EXPECT_EQ(put(c.section.c_str(), c.key, c.value.c_str()), 0);
    EXPECT_EQ(read_file("TCP.CFG"), original);
    EXPECT_FALSE(exists("TCP.BAK"));
    EXPECT_FALSE(exists("TCP.TMP"));
    EXPECT_EQ(console(), std::string("Settings not saved, TCP.CFG left as it was: ") + c.why + "\n");
}

// The two length rows are one character over the limit of 511: "password=" and 503 characters make
// 512, and so do 510 characters with their two brackets. The other names would not read back as
// written: "a=b" would become key "a", "#userid" would be skipped as a comment, and "set]tings"
// would end at the bracket.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        failure_case{"EntryTooLongForOneRead", "settings", "password", std::string(503, 'p'), "key and value too long"},
        failure_case{"SectionTooLong", std::string(510, 's'), "key", "v", "section name too long"},
        failure_case{"KeyWithEquals", "settings", "a=b", "v", "bad key"},
        failure_case{"KeyThatIsAComment", "settings", "#userid", "v", "bad key"},
        failure_case{"EmptyKey", "settings", "", "v", "bad key"},
        failure_case{"SectionWithBracket", "set]tings", "userid", "v", "bad section name"},
        failure_case{"EmptySection", "", "userid", "v", "bad section name"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Settings, AnEntryThatJustFitsOneReadIsWrittenAndReadBack) {
    const std::string value(502, 'p');  // "password=" and 502 characters: 511
    ASSERT_EQ(put("settings", "password", value.c_str()), 1);
    EXPECT_EQ(text("settings", "password"), value);
}

TEST_F(Settings, ATemporaryFileThatCannotBeMadeLeavesTheFileAsItWas) {
    write_file("TCP.CFG", original);
    // A non-empty directory under the temporary file's name cannot be cleared away, so the rewrite
    // stops before writing anything. TCP.BAK must not appear, since the old file may only be moved
    // once its replacement is complete.
    ASSERT_EQ(mkdir(host("TCP.TMP").c_str(), 0755), 0);
    write_file("TCP.TMP/KEEP", "x");
    EXPECT_EQ(put("settings", "userid", "other"), 0);
    EXPECT_EQ(read_file("TCP.CFG"), original);
    EXPECT_FALSE(exists("TCP.BAK"));
    EXPECT_EQ(console(), "Settings not saved, TCP.CFG left as it was: cannot delete the old temporary file\n");
}

TEST_F(Settings, ATooLongFileNameIsRefused) {
    // The name has 81 characters and needs 82 bytes with its terminator, one more than the buffer
    // for the temporary name holds.
    const std::string name = std::string(77, 'A') + ".CFG";
    char value[] = "v";
    EXPECT_EQ(ini_put_string(name.c_str(), "s", "k", value), 0);
    EXPECT_EQ(console(), "Settings not saved, " + name + " left as it was: file name too long\n");
}

// A full disk: the host refuses to let any file grow past a few bytes
// while the rewrite runs.
TEST_F(Settings, ADiskThatFillsUpPartWayLeavesTheFileAsItWas) {
    // The file comes to 481 bytes, far above the limit of 100 set below, so the rewrite is sure to
    // hit it. It has to be written before the limit is lowered, or the setup itself would fail.
    std::string big = "[settings]\n";
    for (int i = 0; i < 40; ++i) big += "key" + std::to_string(i) + "=value\n";
    write_file("TCP.CFG", big);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, a write beyond the limit fails
    // with an error instead, which the rewrite sees much as it would see a full disk.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = put("settings", "userid", "other");
    // Limit and signal handler belong to the whole process, so both are put back before the
    // results are checked; otherwise files written by later tests would be cut off too.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file("TCP.CFG"), big);
    EXPECT_FALSE(exists("TCP.TMP"));
    EXPECT_FALSE(exists("TCP.BAK"));
    EXPECT_EQ(console(), "Settings not saved, TCP.CFG left as it was: write error (disk full?)\n");
}

// ---- The lock ---------------------------------------------------------------

void writer_thread(uintptr_t done) {
    char value[] = "from the thread";
    ini_put_string("TCP.CFG", "settings", "userid", value);
    *reinterpret_cast<bool*>(done) = true;
}

TEST_F(Settings, AWriterWaitsWhileAnotherThreadHoldsTheLock) {
    write_file("TCP.CFG", original);
    // The fixture resets ini_lock to null, so the test has to create the lock before it can hold
    // it. It must be held before the thread starts, or the writer could finish first.
    cs_new(&ini_lock);
    cs_enter(ini_lock);
    bool done = false;
    rt_newthread(writer_thread, reinterpret_cast<uintptr_t>(&done), 4096, 0, "writer");
    // The yields give the writer its chance to run up to the lock. Without them the flag would be
    // false merely because the thread had not started, and the check would prove nothing.
    for (int i = 0; i < 5; ++i) xrt_yield();
    EXPECT_FALSE(done);
    EXPECT_EQ(read_file("TCP.CFG"), original);
    cs_exit(ini_lock);
    // The writer needs processor time again to take the released lock and finish. The loop ends as
    // soon as the flag is set, and its bound makes a writer that stays stuck fail the next check
    // instead of hanging the test.
    for (int i = 0; i < 5 && !done; ++i) xrt_yield();
    EXPECT_TRUE(done);
    EXPECT_EQ(text("settings", "userid"), "from the thread");
}

}  // namespace
