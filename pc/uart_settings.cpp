// PC_COM1 .. PC_COM4: which backend each serial port gets at machine start.
#include <array>
#include <cstdio>
#include <string>

#include "settings.h"
#include "uart.h"
#include "uart_backend.h"

namespace pc {
namespace {

enum class backend_kind { none, pty, tty, loop };

struct port_choice {
    std::string name;   // "PC_COM1"
    std::string value;  // as given, for messages
    backend_kind kind = backend_kind::none;
    std::string device;  // tty only
};

constexpr const char* tty_prefix = "tty:";

port_choice parse_choice(int com) {
    port_choice choice;
    choice.name = "PC_COM" + std::to_string(com);
    // The programs serve COM1 to COM3; COM4 is off unless asked for.
    choice.value = setting(choice.name.c_str(), com <= 3 ? "pty" : "none");
    const std::string& value = choice.value;
    if (value == "pty")
        choice.kind = backend_kind::pty;
    else if (value == "loop")
        choice.kind = backend_kind::loop;
    else if (value == "none")
        choice.kind = backend_kind::none;
    else if (value.starts_with(tty_prefix) && value.size() > std::char_traits<char>::length(tty_prefix)) {
        choice.kind = backend_kind::tty;
        choice.device = value.substr(std::char_traits<char>::length(tty_prefix));
    } else {
        bad_setting(choice.name.c_str(), value, "expected pty, tty:DEVICE, loop or none");
    }
    return choice;
}

std::unique_ptr<uart_backend> build(const port_choice& choice) {
    std::string error;
    std::unique_ptr<uart_backend> backend;
    switch (choice.kind) {
    case backend_kind::none: return nullptr;
    case backend_kind::loop: return make_uart_loop_backend();
    case backend_kind::pty: backend = make_uart_pty_backend(error); break;
    case backend_kind::tty: backend = make_uart_tty_backend(choice.device, error); break;
    }
    if (!backend)
        bad_setting(choice.name.c_str(), choice.value, error.c_str());
    return backend;
}

}  // namespace

void uart_configure_from_settings() {
    // Every value is checked before any port is built, so a bad one stops
    // the machine before a pseudo-terminal path has been announced.
    std::array<port_choice, uart_port_count> choices;
    for (int com = 1; com <= uart_port_count; ++com)
        choices[size_t(com - 1)] = parse_choice(com);
    std::array<std::unique_ptr<uart_backend>, uart_port_count> backends;
    for (size_t index = 0; index < choices.size(); ++index)
        backends[index] = build(choices[index]);
    for (size_t index = 0; index < backends.size(); ++index) {
        int com = int(index) + 1;
        if (backends[index] && choices[index].kind == backend_kind::pty)
            std::fprintf(stderr, "COM%d: %s\n", com, backends[index]->description().c_str());
        uart_attach(com, std::move(backends[index]));
    }
}

}  // namespace pc
