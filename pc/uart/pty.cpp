// The pty backend: a pseudo-terminal whose slave the user opens with a
// terminal program (screen, picocom, minicom) as if it were the serial line.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/uart/fd.h"

namespace pc {
namespace {

class uart_pty_backend final : public uart_fd_backend {
public:
    uart_pty_backend(int master, int slave, std::string path)
        : uart_fd_backend(master, path), slave_(slave), path_(std::move(path)) {}

    ~uart_pty_backend() override { ::close(slave_); }

    // The slave carries the line format, so `stty -F` on it shows what the
    // program programmed; the data is not affected.
    void set_line_format(const uart_line_format& format) override { uart_apply_line_format(slave_, format); }

    std::string description() const override { return path_; }

private:
    // Kept open so the master never sees a hang-up while no terminal program
    // is attached, and so the slave keeps its raw settings between users.
    int slave_;
    std::string path_;
};

}  // namespace

std::unique_ptr<uart_backend> make_uart_pty_backend(std::string& error) {
    termios settings{};
    uart_make_raw(settings);
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, &settings, nullptr) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    name[sizeof name - 1] = '\0';
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return std::make_unique<uart_pty_backend>(master, slave, name);
}

}  // namespace pc
