#pragma once
// The FTP service's unit tests: the station on the sim network with the
// kernel and the stack running, drive C: on a temporary directory, the
// "ftpd" thread serving, and two scripted peers: the client on the control
// connection and the end the service opens its data connections to.
#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "net/config_vars.h"
#include "net/tests/socket_station.h"
#include "pc/dos/drive.h"
#include "terminal/ftpd/ftpd.h"
#include "terminal/ftpd/session.h"
#include "tftp/tests/host_files.h"

namespace ftp_test {

using tcp_peer::sim_peer;
using station::bytes;

inline constexpr uint16_t client_port = 40000;
inline constexpr uint16_t data_port = 5001;  // what PORT names in the tests
inline constexpr const char* password = "letmein";
inline constexpr const char* port_command = "PORT 10,0,0,1,19,137";  // the peer, port 5001

class ftp_station : public tcp_peer::socket_station {
protected:
    void SetUp() override {
        socket_station::SetUp();
        char pattern[] = "/tmp/ftpd-drive-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::string error;
        ASSERT_TRUE(pc::dos_drive::mount(root, error)) << error;
        cfg_user_hook = nullptr;
        ftpd_bufsiz = 0;
        ftpd_install();
        configure();
        rt_newthread(ftpd_thread, 1, 2048, 0, "ftpd");
        pc::nic_sim_on_send([this](const pc::frame_bytes& frame) {
            peer.on_frame(frame);
            data.on_frame(frame);
        });
        ASSERT_TRUE(wait_for([] { return ftp_session->state == ftp_state_listening; }));
    }
    void TearDown() override {
        sim_peer::detach();
        socket_station::TearDown();
        cfg_user_hook = nullptr;
        ftpd_bufsiz = 0;
        ftp_session = nullptr;
        ftpd_buffer = nullptr;
        std::memset(ftpd_password, 0, sizeof ftpd_password);
        nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // The settings the service starts with; a test may change them.
    virtual void configure() { ftpd_config_hook("FTPD.PASSWORD", password); }

    // A new client connects and is greeted.
    void connect_client() {
        ASSERT_TRUE(wait_for([] { return ftp_session->state == ftp_state_listening; }, 10));
        peer = sim_peer{};
        peer.port = uint16_t(client_port + clients++);
        peer.iss = 70000u + 1000u * clients;
        peer.station_port = ftp_control_port;
        seen_upto = 0;
        control_acked = 0;
        control_window = 0;
        peer.observer = [this](const tcp_peer::seen& s) {
            if (s.has(tcp_ack)) {
                control_acked = s.acknowledgement;
                control_window = s.window;
            }
        };
        peer.connect();
        ASSERT_TRUE(wait_for([&] { return text().find("220 Login\r\n") != std::string::npos; }));
        seen_upto = text().size();
    }
    void log_in() {
        connect_client();
        ASSERT_EQ(say("USER maint"), "331 Password required\r\n");
        ASSERT_EQ(say(std::string("PASS ") + password), "230 User logged in\r\n");
    }
    // The data connection's end for the next transfer.
    void expect_data_connection() {
        data = sim_peer{};
        data.port = data_port;
        data.station_port = ftp_data_port;
        data.iss = 900000;
        data.observer = [this](const tcp_peer::seen& s) {
            if (s.has(tcp_syn) && !s.has(tcp_ack)) data_syn_to = s.destination;
            if (s.has(tcp_ack)) data_acked = s.acknowledgement;
        };
        data_syn_to = 0;
        data_acked = 0;
    }

    // Everything the client has received.
    std::string text() const { return std::string(peer.received.begin(), peer.received.end()); }

    // Sends a line and returns what it was answered: the text received
    // before the reply to a sentinel command sent right behind it (so that
    // "no reply at all" shows as "").
    // With a `piece` size the text goes in segments of at most that many
    // bytes, each once the one before is acknowledged and as far as the
    // window allows.
    std::string say(const std::string& line, size_t piece = 0) {
        static const std::string sentinel_reply = "501 Command not understood 'SENTINEL'\r\n";
        const std::string sent = line + "\r\nSENTINEL\r\n";
        if (piece == 0) piece = sent.size();
        for (size_t at = 0; at < sent.size();) {
            if (!wait_for([&] { return control_acked == peer.snd_nxt && control_window > 0; }))
                return "<the service took no more>";
            const size_t n = std::min<size_t>({piece, control_window, sent.size() - at});
            peer.send_text(sent.substr(at, n).c_str());
            at += n;
        }
        size_t at = std::string::npos;
        const bool answered = wait_for([&] { return (at = text().find(sentinel_reply, seen_upto)) != std::string::npos; });
        if (!answered) return "<no answer to the sentinel>";
        const std::string answer = text().substr(seen_upto, at - seen_upto);
        seen_upto = at + sentinel_reply.size();
        return answer;
    }
    // Sends a line without waiting.
    void send_line(const std::string& line) { peer.send_text((line + "\r\n").c_str()); }
    // Waits for a reply line beginning with `start` after what was seen;
    // the replies up to and including it.
    std::string wait_reply(const std::string& start, int seconds = 10) {
        size_t at = std::string::npos;
        const bool found = wait_for(
            [&] {
                const std::string t = text();
                for (size_t i = seen_upto; i < t.size(); i = t.find('\n', i) + 1) {
                    if (t.compare(i, start.size(), start) == 0 && t.find('\n', i) != std::string::npos) {
                        at = t.find('\n', i) + 1;
                        return true;
                    }
                    if (t.find('\n', i) == std::string::npos) break;
                }
                return false;
            },
            seconds);
        if (!found) return "<no " + start + " reply; had: " + text().substr(seen_upto) + ">";
        const std::string replies = text().substr(seen_upto, at - seen_upto);
        seen_upto = at;
        return replies;
    }

    // Sends `content` on the data connection in pieces the station has
    // room for, each once the one before is acknowledged, then closes it.
    bool send_data_and_close(const bytes& content) {
        for (size_t at = 0; at < content.size(); at += 512) {
            if (!wait_for([&] { return data_acked == data.snd_nxt; })) return false;
            const size_t n = std::min<size_t>(512, content.size() - at);
            data.send_data(bytes(content.begin() + long(at), content.begin() + long(at + n)));
        }
        if (!wait_for([&] { return data_acked == data.snd_nxt; })) return false;
        data.close();
        return true;
    }

    std::string host(const std::string& name) const { return root + "/" + name; }
    void make_file(const std::string& name, const bytes& content) const {
        host_files::write_file(host(name), content);
    }
    bytes contents(const std::string& name) const { return host_files::read_file(host(name)); }
    bool exists(const std::string& name) const { return host_files::file_exists(host(name)); }

    std::string root;
    sim_peer data;
    uint32_t data_syn_to = 0;
    uint32_t data_acked = 0;
    uint32_t control_acked = 0;
    uint16_t control_window = 0;
    size_t seen_upto = 0;
    int clients = 0;

private:
    static int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
};

}  // namespace ftp_test
