#pragma once
// The web server's tests: a station on the sim network with drive C: on a
// fresh temporary directory (the page files go below it), web workers
// started on the kernel, and clients that send a request and collect the
// whole answer.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/tests/socket_station.h"
#include "pc/dos/dos.h"
#include "terminal/web/server.h"

namespace web_test {

using tcp_peer::sim_peer;

class web_station : public tcp_peer::socket_station {
protected:
    void SetUp() override {
        web_workers_forget();
        socket_station::SetUp();
        char pattern[] = "/tmp/web_drive_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::string error;
        ASSERT_TRUE(pc::dos_mount_drive_c(root, error)) << error;
        // Every client is its own peer; the sim wire hands each frame to all.
        pc::nic_sim_on_send([this](const pc::frame_bytes& frame) {
            for (auto& client : clients) client->on_frame(frame);
        });
    }
    void TearDown() override {
        socket_station::TearDown();
        web_workers_forget();
        std::filesystem::remove_all(root);
    }

    // Writes a host file below drive C: ("web/index.sht").
    void write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path path = std::filesystem::path(root) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(std::filesystem::path(root) / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void start_workers(web_handler handler, int count = 1) {
        for (int i = 0; i < count; ++i)
            rt_newthread(web_worker, reinterpret_cast<uintptr_t>(handler), 2048, 64, "httpd worker");
        NET_TEST_SLEEP(10);
    }

    // A client connected to port 80 (not yet sending).
    sim_peer& connect() {
        auto client = std::make_unique<sim_peer>();
        client->port = uint16_t(5000 + clients.size());
        client->iss = 100000u * uint32_t(clients.size() + 1);
        client->station_port = web_port;
        clients.push_back(std::move(client));
        sim_peer& c = *clients.back();
        c.connect();
        return c;
    }

    // Sends `request` on a fresh connection and returns all the server sent
    // until it closed; "" when it never did.
    std::string fetch(const std::string& request, int seconds = 10) {
        sim_peer& c = connect();
        if (!wait_for([&] { return c.established; }, seconds)) return "(not accepted)";
        NET_TEST_SLEEP(10);
        c.send_text(request.c_str());
        if (!wait_for([&] { return c.fin_received; }, seconds)) return "(not closed)";
        c.close();
        NET_TEST_SLEEP(50);
        return text(c);
    }

    static std::string text(const sim_peer& c) { return std::string(c.received.begin(), c.received.end()); }

    // What follows the status and date lines.
    static std::string after_date_lines(const std::string& answer) {
        const auto at = answer.find("Last-Modified: ");
        if (at == std::string::npos) return "(no date lines)";
        return answer.substr(answer.find("\r\n", at) + 2);
    }

    std::string root;
    std::vector<std::unique_ptr<sim_peer>> clients;
};

// `text` against a pattern in which "?" stands for any one character and
// "*" for any run of them (line ends included).
inline bool like(const std::string& text, const std::string& pattern, size_t t = 0, size_t p = 0) {
    for (; p < pattern.size(); ++p, ++t) {
        if (pattern[p] == '*') {
            for (size_t from = t; from <= text.size(); ++from)
                if (like(text, pattern, from, p + 1)) return true;
            return false;
        }
        if (t >= text.size() || (pattern[p] != '?' && pattern[p] != text[t])) return false;
    }
    return t == text.size();
}

// 63 letters from "A" to "Q".
inline bool is_ticket(const std::string& text) {
    if (text.size() != 63) return false;
    for (char c : text)
        if (c < 'A' || c > 'Q') return false;
    return true;
}

}  // namespace web_test
