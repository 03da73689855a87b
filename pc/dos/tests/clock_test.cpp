// DOS date and time: set calls keep an offset, the host clock stays, and
// calendar time and local time (with TZ) follow the offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/rtl/rtl.h"

namespace {

// Moves the DOS clock through the Turbo C calls and checks that the host's std::time does not
// follow. SetUp saves TZ, forces UTC0 and resets the machine, so that dates and second counts can
// be compared without a zone shift. A test then sets a date or time and reads it back through
// getdate, gettime or pc::time. TearDown puts TZ back, since the environment outlives the fixture,
// and resets the machine again.
class dos_clock : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // An unset TZ and an empty one are different states, so TearDown needs more than the saved
        // text.
        had_tz = tz != nullptr;
        if (tz) saved_tz = tz;
        setenv("TZ", "UTC0", 1);
        pc::reset_machine();
    }
    void TearDown() override {
        if (had_tz)
            setenv("TZ", saved_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        pc::reset_machine();
    }
    bool had_tz = false;
    std::string saved_tz;
};

TEST_F(dos_clock, a_set_date_is_read_back_and_the_host_clock_is_untouched) {
    // The members run year, day, month: this is 29 February, valid because 2000 is a leap year.
    pc::date wanted{2000, 29, 2};
    ASSERT_EQ(pc::setdate(&wanted), 0);
    pc::date now;
    pc::getdate(&now);
    EXPECT_EQ(now.da_year, 2000);
    EXPECT_EQ(now.da_mon, 2);
    EXPECT_EQ(now.da_day, 29);
    EXPECT_GT(std::time(nullptr), 1700000000) << "the host still lives in its own time";
    // Under UTC0, 951782400 is the start of 29 February 2000. The upper bound is the start of 2
    // March, so whatever the time of day, the result fits even if midnight passes during the test.
    EXPECT_LT(pc::time(nullptr), 951868800 + 86400);
    EXPECT_GE(pc::time(nullptr), 951782400);
}

TEST_F(dos_clock, a_set_time_keeps_the_date_and_runs_on) {
    pc::date before;
    pc::getdate(&before);
    // Seconds well inside the minute, so that a slow machine reading the
    // clock back a few seconds later still sees the same minute.
    struct pc::time wanted{30, 23, 0, 10};  // 23:30:10
    ASSERT_EQ(pc::settime(&wanted), 0);
    // The struct keyword is needed because the function pc::time hides the type of the same name.
    struct pc::time now;
    pc::gettime(&now);
    EXPECT_EQ(now.ti_hour, 23);
    EXPECT_EQ(now.ti_min, 30);
    EXPECT_GE(now.ti_sec, 10);
    EXPECT_LE(now.ti_sec, 20);
    pc::date after;
    pc::getdate(&after);
    EXPECT_EQ(after.da_day, before.da_day);
}

TEST_F(dos_clock, invalid_dates_and_times_are_refused_and_change_nothing) {
    const pc::date bad_dates[] = {{1979, 1, 1}, {2100, 1, 1}, {2001, 29, 2}, {2000, 31, 4}, {2000, 1, 13}, {2000, 0, 1}};
    for (const pc::date& d : bad_dates) EXPECT_EQ(pc::setdate(&d), -1) << d.da_year << "-" << int(d.da_mon);
    // The members run minute, hour, hundredths, seconds. The entries push one field just past its
    // range: hour 24, minute 60, second 60, hundredths 100.
    const struct pc::time bad_times[] = {{0, 24, 0, 0}, {60, 0, 0, 0}, {0, 0, 0, 60}, {0, 0, 100, 0}};
    for (const struct pc::time& t : bad_times) EXPECT_EQ(pc::settime(&t), -1);
    EXPECT_EQ(pc::dos_time_offset(), 0);
}

TEST_F(dos_clock, stime_moves_calendar_time_only) {
    const std::time_t wanted = 915148800;  // 1 January 1999 00:00 UTC
    EXPECT_EQ(pc::stime(&wanted), 0);
    EXPECT_NEAR(double(pc::time(nullptr)), double(wanted), 2.0);
    pc::date now;
    pc::getdate(&now);
    EXPECT_EQ(now.da_year, 1999);
    EXPECT_GT(std::time(nullptr), 1700000000);
}

TEST_F(dos_clock, local_time_and_strftime_honour_tz) {
    setenv("TZ", "EST5EDT", 1);
    const std::time_t winter = 915148800;  // 1999-01-01 00:00 UTC
    std::tm* local = pc::localtime(&winter);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->tm_year, 98);
    EXPECT_EQ(local->tm_hour, 19);
    char text[64];
    ASSERT_GT(pc::strftime(text, sizeof text, "%a, %d %b %Y %X %Z", local), 0u);
    EXPECT_STREQ(text, "Thu, 31 Dec 1998 19:00:00 EST");
    // Midnight UTC is 20:00 the evening before in New York summer time (UTC-4), against 19:00 in
    // winter (UTC-5).
    const std::time_t summer = 930787200;  // 1999-07-01 00:00 UTC
    pc::strftime(text, sizeof text, "%H %Z", pc::localtime(&summer));
    EXPECT_STREQ(text, "20 EDT");
    std::tm copy = *pc::localtime(&winter);
    EXPECT_EQ(pc::mktime(&copy), winter);
}

TEST_F(dos_clock, rand_is_the_classic_generator_in_0_to_32767) {
    pc::srand(1);
    const int first[] = {16838, 5758, 10113, 17515, 31051};
    for (int expected : first) EXPECT_EQ(pc::rand(), expected);
    pc::srand(12345);
    for (int i = 0; i < 10000; ++i) {
        int value = pc::rand();
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 32767);
    }
}

}  // namespace
