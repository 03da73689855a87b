#pragma once
// Catches what the stack writes through the BIOS teletype (INT 10h,
// AH = 0Eh) so tests can compare the exact message bytes, or passes it to
// stderr for a death test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "pc/cpu.h"

struct teletype_capture {
    static inline std::string text;
    static inline pc::native_entry entry;

    static void routine(pc::registers& regs) {
        if (regs.ah() != 0x0E) return;
        EXPECT_EQ(regs.bl(), 1) << "teletype colour";
        text += char(regs.al());
    }

    // Hooks INT 10h; the machine's next reset takes the hook away again.
    static void install() {
        text.clear();
        pc::make_native_entry(entry, routine);
        pc::set_vector(0x10, &entry);
    }
};

// Copies the teletype to stderr, where a death test's matcher sees what the
// dying program wrote on the screen. Like install(), until the next reset.
inline void teletype_to_stderr() {
    static pc::native_entry entry;
    pc::make_native_entry(entry, [](pc::registers& regs) {
        if (regs.ah() != 0x0E) return;
        const char c = char(regs.al());
        ssize_t ignored = ::write(2, &c, 1);
        (void)ignored;
    });
    pc::set_vector(0x10, &entry);
}
