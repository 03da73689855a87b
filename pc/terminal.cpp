// Host terminal raw mode and its restoration on every exit path.
#include "pc/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace pc {
namespace {

// Everything the restore path touches is plain static data, so a signal
// handler can use it.
struct termios saved_mode;
volatile sig_atomic_t raw_fd = -1;  // the terminal in raw mode, -1 when none
char restore_text[64];
volatile sig_atomic_t restore_text_length = 0;

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int fatal_signal_count = sizeof fatal_signals / sizeof fatal_signals[0];
struct sigaction previous_actions[fatal_signal_count];
bool handlers_installed = false;
std::terminate_handler previous_terminate = nullptr;

bool is_fault(int signal_number) {
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
           signal_number == SIGILL;
}

void on_fatal_signal(int signal_number, siginfo_t* info, void*) {
    int saved_errno = errno;
    terminal_restore();
    for (int i = 0; i < fatal_signal_count; ++i) {
        if (fatal_signals[i] != signal_number) continue;
        sigaction(signal_number, &previous_actions[i], nullptr);
    }
    // A fault re-executes the faulting instruction on return and reaches
    // the previous handler (the default, or a sanitizer's) with its real
    // context; a signal that was sent (kill, raise) is sent again, to be
    // delivered on return.
    bool sent = info == nullptr || info->si_code <= 0;
    if (sent || !is_fault(signal_number)) raise(signal_number);
    errno = saved_errno;
}

void on_terminate() {
    terminal_restore();
    if (previous_terminate) previous_terminate();
    std::abort();
}

void install_handlers() {
    if (handlers_installed) return;
    handlers_installed = true;
    std::atexit(terminal_restore);
    previous_terminate = std::set_terminate(on_terminate);
    for (int i = 0; i < fatal_signal_count; ++i) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        sigaction(fatal_signals[i], &action, &previous_actions[i]);
    }
}

void write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= size_t(n);
    }
}

}  // namespace

bool terminal_enter_raw(int fd) {
    if (raw_fd >= 0) return true;
    struct termios mode;
    if (!isatty(fd) || tcgetattr(fd, &mode) != 0) return false;
    saved_mode = mode;
    install_handlers();
    cfmakeraw(&mode);
    // Keep Ctrl-C (and Ctrl-\) as signals: that is how a break reaches DOS
    // and how a stuck program can still be stopped. Ctrl-Z is a key: a
    // program stopped with the terminal raw would leave the shell unusable.
    mode.c_lflag |= ISIG;
    mode.c_cc[VSUSP] = _POSIX_VDISABLE;
    mode.c_oflag |= OPOST | ONLCR;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &mode) != 0) return false;
    raw_fd = fd;
    return true;
}

bool terminal_is_raw() { return raw_fd >= 0; }

void terminal_set_restore_text(const char* text) {
    size_t length = std::strlen(text);
    if (length >= sizeof restore_text) length = sizeof restore_text - 1;
    restore_text_length = 0;
    std::memcpy(restore_text, text, length);
    restore_text_length = sig_atomic_t(length);
    install_handlers();
}

void terminal_restore() {
    int fd = raw_fd;
    if (fd >= 0) {
        raw_fd = -1;
        tcsetattr(fd, TCSANOW, &saved_mode);
    }
    int length = restore_text_length;
    if (length > 0) {
        restore_text_length = 0;
        write_all(STDOUT_FILENO, restore_text, size_t(length));
    }
}

}  // namespace pc

#ifdef PC_SANITIZED
// AddressSanitizer keeps SIGSEGV to itself unless told otherwise; the
// terminal must be put back before its report, as in the plain build, and
// the fault then still reaches its handler.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }
#endif
