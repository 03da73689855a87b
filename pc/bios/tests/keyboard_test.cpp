// The key script: its syntax, and keys pressed when the program has been
// waiting long enough on the platform clock.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "pc/bios/bios.h"
#include "pc/clock.h"
#include "pc/dos/dos.h"
#include "pc/bios/keyboard.h"
#include "pc/machine.h"
#include "pc/rtl/rtl.h"
#include "pc/terminal.h"

namespace {

// One millisecond in the nanoseconds that now_ns() counts.
constexpr uint64_t ms = 1000000;

class keyboard : public ::testing::Test {
protected:
    void SetUp() override { pc::reset_machine(); }
    void TearDown() override { pc::reset_machine(); }
    // Resets the machine a second time after SetUp(), because a script goes in through the options
    // of a reset. Call it before anything the test wants to keep.
    static void use_script(const char* text) {
        pc::machine_options options;
        options.keys = text;
        pc::reset_machine(options);
    }
};

TEST_F(keyboard, a_script_of_characters_and_named_keys_parses_to_keys) {
    pc::key_script script;
    std::string error;
    ASSERT_TRUE(pc::parse_key_script("aZ <ENTER><f1><Esc><ctrl-c><lt><gt><wait:250><up><break>", script, error)) << error;
    // Each key is the scan code in the high byte and the character in the low byte, so Z has the
    // scan code of z but the character 0x5A. The wait makes no step of its own: it is stored in
    // the step of the key after it, <up> at index 9. The break step carries no key and holds 0.
    const uint16_t keys[] = {0x1E61, 0x2C5A, 0x3920, pc::key_enter, pc::key_f1, pc::key_escape,
                             0x2E03, 0x333C, 0x343E, pc::key_up, 0};
    ASSERT_EQ(script.steps.size(), std::size(keys));
    for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(script.steps[i].key, keys[i]) << i;
    EXPECT_EQ(script.steps[9].wait_ms, 250u);
    EXPECT_EQ(script.steps[8].wait_ms, 0u);
    EXPECT_EQ(script.steps[10].what, pc::key_script_step::kind::ctrl_break);
    EXPECT_FALSE(script.repeat_last);
    // The same script object is parsed into again; one step afterwards shows that the earlier
    // eleven were replaced, not added to.
    ASSERT_TRUE(pc::parse_key_script("auto:1500", script, error));
    ASSERT_EQ(script.steps.size(), 1u);
    EXPECT_EQ(script.steps[0].key, pc::key_enter);
    EXPECT_EQ(script.steps[0].wait_ms, 1500u);
    EXPECT_TRUE(script.repeat_last);
    EXPECT_TRUE(pc::parse_key_script("", script, error));
    EXPECT_TRUE(script.steps.empty());
}

TEST_F(keyboard, bad_scripts_are_refused_saying_why) {
    // The messages are compared whole, so any change of wording must be made here too. Positions
    // count from 1: in "ab<enter" the open bracket is at 3. A wait belongs to the key after it, so
    // one at the end is refused.
    struct bad {
        const char* script;
        const char* why;
    } const cases[] = {
        {"<bogus>", "unknown key <bogus>"},
        {"ab<enter", "unterminated <name> at position 3"},
        {"a>b", "\">\" outside a named key (write <gt>)"},
        {"auto:", "auto: needs a number of milliseconds from 1 to 999999999"},
        {"auto:0", "auto: needs a number of milliseconds from 1 to 999999999"},
        {"auto:12x", "auto: needs a number of milliseconds from 1 to 999999999"},
        {"<wait:x>a", "<wait:MS> needs a number of milliseconds"},
        {"<wait:9999999999>a", "<wait:MS> needs a number of milliseconds"},
        {"a<wait:5>", "<wait:MS> at the end, with no key after it"},
        {"<ctrl-1>", "unknown key <ctrl-1>"},
    };
    for (const bad& c : cases) {
        pc::key_script script;
        std::string error;
        EXPECT_FALSE(pc::parse_key_script(c.script, script, error)) << c.script;
        EXPECT_EQ(error, c.why) << c.script;
    }
}

TEST_F(keyboard, a_bad_pc_keys_setting_stops_the_program_before_it_starts) {
    setenv("PC_KEYS", "<nope>", 1);
    // EXPECT_EXIT runs the call in a child process, which inherits the variable, and matches the
    // pattern against its standard error. The variable must be unset afterwards, or later tests in
    // this process would see it.
    EXPECT_EXIT(pc::options_from_settings(), ::testing::ExitedWithCode(2), "PC_KEYS=<nope>: unknown key <nope>");
    unsetenv("PC_KEYS");
}

TEST_F(keyboard, scripted_keys_come_when_the_program_has_waited_long_enough) {
    use_script("x<wait:1000>y");
    const uint64_t start = pc::now_ns();
    EXPECT_EQ(pc::bioskey(0) & 0xFF, 'x');
    EXPECT_LT(pc::now_ns() - start, 100 * ms) << "a key without a wait comes at once";
    // The clock is read again here because the second key's wait is measured from when the program
    // starts waiting for it, not from the start of the script.
    const uint64_t waiting = pc::now_ns();
    EXPECT_EQ(pc::getch(), 'y');
    const uint64_t waited = pc::now_ns() - waiting;
    EXPECT_GE(waited, 1000 * ms);
    EXPECT_LT(waited, 1100 * ms);
    EXPECT_EQ(pc::bioskey(1), 0) << "the script is used up";
}

TEST_F(keyboard, polling_counts_as_waiting) {
    use_script("<wait:300>q");
    const uint64_t start = pc::now_ns();
    int polls = 0;
    while (!pc::kbhit()) {
        ++polls;
        // Each empty poll lets 50 ms pass, so 300 ms takes about six polls; the check below asks
        // for at least five.
        pc::delay(50);
    }
    EXPECT_GE(pc::now_ns() - start, 300 * ms);
    EXPECT_LT(pc::now_ns() - start, 400 * ms);
    EXPECT_GE(polls, 5);
    EXPECT_EQ(pc::getch(), 'q');
}

TEST_F(keyboard, auto_presses_enter_each_time_the_program_has_waited) {
    use_script("auto:500");
    for (int i = 0; i < 3; ++i) {
        // Timing each round separately shows that a key press starts the wait afresh; otherwise
        // the second and third Enter would come at once.
        const uint64_t start = pc::now_ns();
        EXPECT_EQ(pc::getch(), '\r');
        EXPECT_GE(pc::now_ns() - start, 500 * ms);
        EXPECT_LT(pc::now_ns() - start, 600 * ms);
    }
}

TEST_F(keyboard, extended_keys_read_as_0_then_their_scan_code) {
    // A key without a character has 0 in its low byte, so getch() needs two calls for it: 0, then
    // the scan code, 0x3B for F1 and 0x4B for the left arrow. The plain 'a' takes one.
    use_script("<f1><left>a");
    EXPECT_EQ(pc::getch(), 0);
    EXPECT_TRUE(pc::kbhit()) << "the second half is waiting";
    EXPECT_EQ(pc::getch(), 0x3B);
    EXPECT_EQ(pc::getch(), 0);
    EXPECT_EQ(pc::getch(), 0x4B);
    EXPECT_EQ(pc::getch(), 'a');
}

// At namespace scope because the handler is a plain function without captures.
int breaks_seen = 0;

TEST_F(keyboard, a_scripted_break_reaches_the_programs_handler) {
    use_script("<wait:200><break>z");
    breaks_seen = 0;
    // The unary plus turns the lambda into a function pointer. Returning nonzero lets the program
    // carry on, so the same getch() goes on waiting and returns the 'z' after the break.
    pc::ctrlbrk(+[] {
        ++breaks_seen;
        return 1;
    });
    EXPECT_EQ(pc::getch(), 'z');
    EXPECT_EQ(breaks_seen, 1);
}

TEST_F(keyboard, delay_waits_on_the_virtual_clock) {
    const uint64_t start = pc::now_ns();
    pc::delay(2500);
    EXPECT_GE(pc::now_ns() - start, 2500 * ms);
    // Allows an overshoot of one timer tick, about 55 ms.
    EXPECT_LT(pc::now_ns() - start, 2500 * ms + 55 * ms);
    pc::disable();
    const uint64_t off = pc::now_ns();
    // No interrupt can be delivered to end the wait here, so delay() must finish by the clock
    // alone.
    pc::delay(10);  // with interrupts off nothing else can happen meanwhile
    EXPECT_GE(pc::now_ns() - off, 10 * ms);
    pc::enable();
}

TEST_F(keyboard, keys_typed_on_the_host_terminal_arrive_decoded) {
    // Standard input becomes a pseudo-terminal whose other end types.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const int saved_stdin = dup(STDIN_FILENO);
    // Has to come before keyboard_attach_host(), which is to find the pseudo-terminal as standard
    // input.
    dup2(slave, STDIN_FILENO);
    pc::keyboard_attach_host();
    struct termios mode;
    tcgetattr(slave, &mode);
    EXPECT_FALSE(mode.c_lflag & (ICANON | ECHO)) << "raw mode";
    // In order: a, the cursor-up sequence, F1 in its ESC O form, F5 as ESC [15~, Enter, DEL as
    // backspace and a bare ESC. The bare ESC stands last because with bytes after it, it could be
    // the start of a sequence.
    const char typed[] = "a\x1b[A\x1bOP\x1b[15~\r\x7f\x1b";
    ASSERT_EQ(write(master, typed, sizeof typed - 1), ssize_t(sizeof typed - 1));
    const uint16_t expected[] = {0x1E61, pc::key_up, pc::key_f1, 0x3F00, pc::key_enter, pc::key_backspace,
                                 pc::key_escape};
    for (uint16_t key : expected) EXPECT_EQ(pc::bioskey(0), key);
    pc::terminal_restore();
    tcgetattr(slave, &mode);
    EXPECT_TRUE(mode.c_lflag & ICANON) << "restored";
    // Must come before the real standard input is put back, or the watch would go on with the test
    // runner's own input.
    pc::reset_machine();  // drops the watch on standard input
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    close(slave);
    close(master);
}

}  // namespace
