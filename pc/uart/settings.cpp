// PC_COM1 .. PC_COM4: which backend each serial port gets.
#include <cstdio>
#include <string>

#include "pc/settings.h"
#include "pc/uart/uart.h"
#include "pc/uart/backend.h"

namespace pc {
namespace {

constexpr std::string_view tty_prefix = "tty:";

std::string variable(int com) { return "PC_COM" + std::to_string(com); }

std::string value_of(const uart_port_setting& setting) {
    switch (setting.kind) {
    case uart_backend_kind::none: return "none";
    case uart_backend_kind::pty: return "pty";
    case uart_backend_kind::loop: return "loop";
    case uart_backend_kind::tty: break;
    }
    return std::string(tty_prefix) + setting.device;
}

uart_port_setting parse(int com, bool serves_ports) {
    std::string name = variable(com);
    // The terminal server serves COM1 to COM3; COM4 is off unless asked
    // for, and so is every port of the programs that use none.
    std::string value = setting(name.c_str(), serves_ports && com <= 3 ? "pty" : "none");
    uart_port_setting port;
    if (value == "pty")
        port.kind = uart_backend_kind::pty;
    else if (value == "loop")
        port.kind = uart_backend_kind::loop;
    else if (value == "none")
        port.kind = uart_backend_kind::none;
    else if (value.starts_with(tty_prefix) && value.size() > tty_prefix.size()) {
        port.kind = uart_backend_kind::tty;
        port.device = value.substr(tty_prefix.size());
    } else {
        bad_setting(name.c_str(), value, "expected pty, tty:DEVICE, loop or none");
    }
    return port;
}

std::unique_ptr<uart_backend> build(int com, const uart_port_setting& setting) {
    std::string error;
    std::unique_ptr<uart_backend> backend;
    switch (setting.kind) {
    case uart_backend_kind::none: return nullptr;
    case uart_backend_kind::loop: return make_uart_loop_backend();
    case uart_backend_kind::pty: backend = make_uart_pty_backend(error); break;
    case uart_backend_kind::tty: backend = make_uart_tty_backend(setting.device, error); break;
    }
    if (!backend)
        bad_setting(variable(com).c_str(), value_of(setting), error.c_str());
    return backend;
}

// The path first, so that a script can take the word after "COMn: ", then
// how a terminal program attaches to it.
void announce_pty(int com, const std::string& path) {
    std::fprintf(stderr, "COM%d: %s  (attach: picocom -b 9600 %s, or screen %s 9600)\n", com, path.c_str(),
                 path.c_str(), path.c_str());
}

}  // namespace

uart_port_settings uart_settings_from_environment(const std::string& program) {
    const bool serves_ports = program == "cordwell";
    uart_port_settings settings;
    for (int com = 1; com <= uart_port_count; ++com)
        settings[size_t(com - 1)] = parse(com, serves_ports);
    return settings;
}

void uart_reset(const uart_port_settings& settings) {
    // Every backend is built before any is attached, so a device that does
    // not open stops the machine before a pseudo-terminal is announced.
    std::array<std::unique_ptr<uart_backend>, uart_port_count> backends;
    for (int com = 1; com <= uart_port_count; ++com)
        backends[size_t(com - 1)] = build(com, settings[size_t(com - 1)]);
    for (int com = 1; com <= uart_port_count; ++com) {
        std::unique_ptr<uart_backend>& backend = backends[size_t(com - 1)];
        if (backend && settings[size_t(com - 1)].kind == uart_backend_kind::pty)
            announce_pty(com, backend->description());
        uart_attach(com, std::move(backend));
    }
}

}  // namespace pc
