#pragma once
// The parts of the INT 21h handler, one per area, and what they share.
// Each *_call() handles the functions of its area and returns false for a
// function it does not know.
#include <cstdint>

#include "pc/cpu.h"

namespace pc::dos_services {

inline void succeed(registers& r) { r.flags &= uint16_t(~flag_carry); }
inline void fail(registers& r, uint16_t error) {
    r.ax = error;
    r.flags |= flag_carry;
}

bool file_call(registers& r);     // 3Ch-44h, 56h, 5Bh
bool find_call(registers& r);     // 1Ah, 2Fh, 4Eh, 4Fh
bool clock_call(registers& r);    // 2Ah-2Dh
bool console_call(registers& r);  // 01h, 02h, 06h-09h, 0Bh

void reset_files();    // closes every file
void reset_find();     // default transfer area, forgets search directories
void reset_console();  // no extended key half-read
void reset_break();    // vectors 23h and 24h, no break pending, SIGINT caught

// Acts on a pending break: runs the INT 23h handler, which either lets the
// program go on (returns true) or ends it. False when none was pending.
bool check_break();

// Asks the INT 24h handler what to do about a failed disk operation.
enum class critical_answer { ignore, retry, fail };
critical_answer critical_error(bool writing, uint16_t error_code);  // "abort" ends the program

// Console output of DOS (handles 1 and 2, functions 02h/06h/09h).
void console_write(uint8_t ch);

}  // namespace pc::dos_services
