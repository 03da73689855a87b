// Ctrl-Break and critical errors: the host's SIGINT sets the break flag;
// DOS acts on it at the next console status or input call by running the
// INT 23h handler. The program's handler (ctrlbrk) decides whether the
// program goes on. INT 24h answers for failing disk operations.
#include <signal.h>
#include <unistd.h>

#include "pc/dos/dos.h"
#include "pc/dos/services.h"
#include "pc/rtl/rtl.h"
#include "pc/terminal.h"

namespace pc {
namespace {

volatile sig_atomic_t break_pending = 0;
// Breaks the program has not looked at. A program that never asks DOS for
// the console status would make Ctrl-C useless; the third unnoticed one
// ends the process from the signal handler.
volatile sig_atomic_t unnoticed_breaks = 0;
constexpr int breaks_before_forced_exit = 3;

void on_sigint(int) {
    break_pending = 1;
    wake_from_signal();
    unnoticed_breaks = unnoticed_breaks + 1;
    if (unnoticed_breaks < breaks_before_forced_exit) return;
    terminal_restore();
    static const char message[] = "\r\nstopped: Ctrl-C pressed three times without the program noticing\r\n";
    ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(dos_break_exit_status);
}

// DOS's own INT 23h: end the program (CF set on return means "terminate").
void default_break(registers& r) { r.flags |= flag_carry; }
native_entry default_break_entry;

// The run-time library's INT 23h that asks the program's handler.
int (*program_break_handler)() = nullptr;
void program_break(registers& r) {
    bool go_on = program_break_handler && program_break_handler() != 0;
    if (go_on)
        r.flags &= uint16_t(~flag_carry);
    else
        r.flags |= flag_carry;
}
native_entry program_break_entry;

// DOS's own INT 24h without a user to ask: fail the call.
void default_critical(registers& r) { r.set_al(critical_fail); }
native_entry default_critical_entry;

}  // namespace

void dos_raise_break() { break_pending = 1; }
bool dos_break_pending() { return break_pending != 0; }

void ctrlbrk(int (*handler)()) {
    program_break_handler = handler;
    make_native_entry(program_break_entry, program_break);
    setvect(0x23, &program_break_entry);
}

namespace dos_services {

void reset_break() {
    make_native_entry(default_break_entry, default_break);
    make_native_entry(default_critical_entry, default_critical);
    set_vector(0x23, &default_break_entry);
    set_vector(0x24, &default_critical_entry);
    program_break_handler = nullptr;
    break_pending = 0;
    unnoticed_breaks = 0;
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

bool check_break() {
    if (!break_pending) return false;
    break_pending = 0;
    unnoticed_breaks = 0;
    registers r;
    call_interrupt(get_vector(0x23), r);
    if (r.carry()) pc::exit(dos_break_exit_status);
    return true;
}

critical_answer critical_error(bool writing, uint16_t error_code) {
    registers r;
    // AH bits 1-2 = 3: the failure was in the data area of the disk.
    r.set_ah(uint8_t((writing ? critical_writing : 0) | 0x03 << 1 | critical_allows_fail | critical_allows_retry |
                     critical_allows_ignore));
    r.set_al(2);
    r.di = error_code;
    call_interrupt(get_vector(0x24), r);
    switch (r.al()) {
    case critical_ignore: return critical_answer::ignore;
    case critical_retry: return critical_answer::retry;
    case critical_abort: pc::exit(dos_abort_exit_status);
    default: return critical_answer::fail;
    }
}

}  // namespace dos_services
}  // namespace pc
