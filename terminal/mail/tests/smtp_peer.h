#pragma once
// A scripted mail gateway on the sim network for the mail client's tests:
// it accepts the station's connection on port 25, greets, answers every
// command line as a plain SMTP server would unless the test says otherwise,
// keeps the command lines and the raw data lines it received, and can close
// the connection at a chosen command.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/tests/socket_station.h"
#include "terminal/smtp.h"

namespace mail_test {

using tcp_peer::sim_peer;

struct smtp_peer {
    sim_peer tcp;
    std::string greeting = "220 gateway ready\r\n";
    // Replies for command lines, by their first word in lower case ("helo",
    // "mail", "rcpt", "data", "quit"), in place of the usual ones.
    std::map<std::string, std::string> replies;
    // The command (first word, lower case) at which the gateway closes the
    // connection without answering.
    std::optional<std::string> close_at;
    std::string reply_to_message = "250 queued as 1\r\n";

    std::vector<std::string> commands;    // lines outside the data, in order
    std::vector<std::string> data_lines;  // lines of the data, as sent (dot-stuffed)
    std::string unfinished;               // what followed the last CR LF
    bool greeted = false;
    bool in_data = false;
    bool message_complete = false;

    smtp_peer() { tcp.port = smtp_port; }

    void attach() {
        pc::nic_sim_on_send([this](const pc::frame_bytes& frame) { on_frame(frame); });
    }
    static void detach() { sim_peer::detach(); }

    void on_frame(const pc::frame_bytes& frame) {
        const station::sent_frame f{frame};
        if (!f.is_ip(ip_proto_tcp)) return;
        const tcp_peer::seen s = tcp_peer::read_segment(f);
        if (s.destination_port == smtp_port && s.has(tcp_syn) && !s.has(tcp_ack)) {
            tcp.station_port = s.source_port;
        }
        tcp.on_frame(frame);
        if (!tcp.established) return;
        if (!greeted && !s.has(tcp_syn)) {
            // The station's acknowledgement of our SYN: the handshake is over.
            greeted = true;
            if (!greeting.empty()) tcp.send_text(greeting.c_str());
        }
        take_lines();
    }

    // Every CR LF line the station has sent since the last call.
    void take_lines() {
        for (;;) {
            const std::string all(tcp.received.begin() + long(consumed), tcp.received.end());
            const size_t end = all.find("\r\n");
            if (end == std::string::npos) {
                unfinished = all;
                return;
            }
            consumed += end + 2;
            on_line(all.substr(0, end));
        }
    }

    void on_line(const std::string& line) {
        if (in_data) {
            if (line == ".") {
                in_data = false;
                message_complete = true;
                tcp.send_text(reply_to_message.c_str());
            } else {
                data_lines.push_back(line);
            }
            return;
        }
        commands.push_back(line);
        const std::string word = first_word(line);
        if (close_at && *close_at == word) {
            tcp.close();
            return;
        }
        const auto custom = replies.find(word);
        const std::string reply = custom != replies.end() ? custom->second : usual_reply(word);
        if (word == "data" && reply.rfind("354", 0) == 0) in_data = true;
        tcp.send_text(reply.c_str());
        if (word == "quit") tcp.close();
    }

    static std::string first_word(const std::string& line) {
        std::string word = line.substr(0, line.find_first_of(" :"));
        for (char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
        return word;
    }

    static std::string usual_reply(const std::string& word) {
        if (word == "helo" || word == "mail" || word == "rcpt") return "250 ok\r\n";
        if (word == "data") return "354 end data with <CR><LF>.<CR><LF>\r\n";
        if (word == "quit") return "221 bye\r\n";
        return "500 unknown command\r\n";
    }

    size_t consumed = 0;
};

}  // namespace mail_test
