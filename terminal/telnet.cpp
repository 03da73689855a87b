// The telnet layer of a port session: listening, the option offered at
// connect, the receive decoder, writing and closing.
#include "terminal/telnet.h"

#include <cstring>

#include "kernel/rtos.h"
#include "terminal/cordwell.h"

namespace {

constexpr uint32_t listen_poll_ms = 250;
constexpr uint8_t ctrl_c = 3;  // what an interrupt (IAC IP) becomes on the serial line

// The three bytes of an option command; only used at connect time.
uint8_t option_bytes[3];

}  // namespace

int telnet_send_option(telnet_session* ts, uint8_t command, uint8_t option) {
    option_bytes[0] = telnet_iac;
    option_bytes[1] = command;
    option_bytes[2] = option;
    return net_write(&ts->ts_socket, option_bytes, sizeof option_bytes);
}

telnet_session* telnet_listen(uint16_t port) {
    telnet_session* ts = static_cast<telnet_session*>(kcalloc(1, sizeof(telnet_session)));
    if (!ts) return nullptr;
    if (port == 0) port = telnet_default_port;
    for (;;) {
        net_listen_tcp(&ts->ts_socket, port, 0, 0, nullptr, 0);
        for (;;) {
            if (net_is_open(&ts->ts_socket)) {
                ts->ts_connected = 1;
                ts->ts_state = telnet_state_new;
                net_set_mode(&ts->ts_socket, net_mode_send_at_once);  // binary, each write sent at once
                telnet_send_option(ts, telnet_will, telnet_option_echo);
                return ts;
            }
            if (!net_poll(&ts->ts_socket)) break;
            xrt_sleep(listen_poll_ms);
        }
        net_abort(&ts->ts_socket);
    }
}

int16_t telnet_decode(uint16_t* state, uint8_t byte) {
    switch (*state) {
    case telnet_state_new:
    case telnet_state_data:
        *state = telnet_state_data;
        if (byte == telnet_iac) {
            *state = telnet_state_iac;
            return 0;
        }
        return byte;
    case telnet_state_iac:
        *state = telnet_state_data;
        if (byte == telnet_iac) return telnet_iac;
        if (byte == telnet_ip) return ctrl_c;
        if (byte == telnet_ayt) return telnet_answer_are_you_there;
        if (byte >= telnet_sb && byte <= telnet_dont) *state = byte;
        return 0;
    case telnet_will:
    case telnet_wont:
    case telnet_do:
    case telnet_dont:
        // The option byte; no answer is ever sent.
        *state = byte == telnet_option_terminal_type ? telnet_state_terminal_type : telnet_state_data;
        return 0;
    case telnet_state_terminal_type:
        if (byte >= telnet_se) {
            *state = byte;
            return 0;
        }
        // A client that offers TERMINAL-TYPE unasked (as many do at
        // connect) never sends the exchange this state skips: what follows
        // is typed data, and dropping it would lose every keystroke until
        // the client's next telnet command.
        *state = telnet_state_data;
        return byte;
    default:
        // SB's option byte, or a command byte that took a state of its
        // own: dropped. What a subnegotiation carries then passes as data.
        *state = telnet_state_data;
        return 0;
    }
}

int16_t telnet_input(telnet_session* ts) {
    if (ts->ts_state == telnet_state_new) ts->ts_state = telnet_state_data;
    if (!net_ready(&ts->ts_socket)) return 0;
    uint8_t byte;
    if (net_read_some(&ts->ts_socket, &byte, 1) != 1) return 0;
    const int16_t result = telnet_decode(&ts->ts_state, byte);
    if (result == telnet_answer_are_you_there) {
        net_put_line(&ts->ts_socket, "[YES]");  // binary mode: no line end follows
        return 0;
    }
    return result;
}

int16_t telnet_getc(telnet_session* ts) {
    if (!net_poll(&ts->ts_socket)) ts->ts_connected = 0;
    if (!ts->ts_connected) return -1;
    return telnet_input(ts);
}

int telnet_write(telnet_session* ts, const uint8_t* data, int length) {
    if (!ts->ts_connected) return 0;
    net_write(&ts->ts_socket, data, length);
    return net_poll(&ts->ts_socket) ? 1 : 0;
}

int telnet_write_string(telnet_session* ts, const char* text) {
    return telnet_write(ts, reinterpret_cast<const uint8_t*>(text), int(std::strlen(text)));
}

void telnet_close(telnet_session* ts) {
    if (!ts) return;
    net_close(&ts->ts_socket);
    while (net_poll(&ts->ts_socket)) xrt_sleep(listen_poll_ms);
    kfree(ts);
}

void session_send_counted(telnet_session* ts, const char* text) {
    telnet_write_string(ts, text);
    byte_count += uint32_t(std::strlen(text));
}
