// Transfers against the scripted client: STOR and RETR byte for byte, the
// listing, the data connection's address, ABOR, a transfer the client ends
// early, a data connection that fails or ends at once, a client that leaves
// mid-transfer, and paths that would leave the drive.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/time.h>

#include <ctime>

#include "terminal/ftpd/tests/ftp_station.h"

namespace {

using namespace ftp_test;

// The helpers store(), fetch() and list() run one whole transfer each: they prepare the data peer,
// send PORT and the command, collect the replies from the 150 on, and wait until the service is
// back at its commands. Tests of broken transfers take the same steps by hand, so that they can
// withhold acknowledgements, refuse the connection or drop a client at a chosen moment. A failed
// helper returns text in angle brackets in place of a reply, which makes the caller's comparison
// fail and names the step. Results are read from three places: the replies, the bytes at the data
// peer, and the files on the host's side of the drive.
constexpr const char* opening = "150 Openning data connection\r\n";
constexpr const char* done = "250 Done\r\n";

class ftpd_transfer : public ftp_station {
protected:
    // STOR of `content` as NAME; the replies from the 150 on.
    std::string store(const std::string& name, const bytes& content) {
        // The peer must be ready before the command goes out, since the service opens the
        // connection itself.
        expect_data_connection();
        if (say(port_command) != "200 Port command successful\r\n") return "<PORT refused>";
        // Sent without say(), whose sentinel would have to be answered while the transfer is still
        // running.
        send_line("STOR " + name);
        std::string replies = wait_reply("150");
        if (!wait_for([&] { return data.established; })) return replies + "<no data connection>";
        // Closing the connection is what marks the end of the file; there is no length sent ahead.
        if (!send_data_and_close(content)) return replies + "<data not taken>";
        replies += wait_reply("250");
        finish_data();
        return replies;
    }
    // RETR of NAME; the replies from the 150 on, the bytes in `got`.
    std::string fetch(const std::string& name, bytes& got) {
        expect_data_connection();
        if (say(port_command) != "200 Port command successful\r\n") return "<PORT refused>";
        send_line("RETR " + name);
        std::string replies = wait_reply("150");
        // A refused command has no 150, so wait_reply() returns its own bracketed text with what
        // did arrive, and there is no data to wait for.
        if (replies != opening) return replies;
        // The service's close marks the end of the file, so the bytes are complete from here on.
        if (!wait_for([&] { return data.fin_received; }, 30)) return replies + "<no end of data>";
        replies += wait_reply("250");
        got = data.received;
        finish_data();
        return replies;
    }
    // Works as fetch() does, with the whole command line given by the caller and the data returned
    // as text.
    std::string list(const std::string& command, std::string& listing) {
        expect_data_connection();
        if (say(port_command) != "200 Port command successful\r\n") return "<PORT refused>";
        send_line(command);
        std::string replies = wait_reply("150");
        if (replies != opening) return replies;
        if (!wait_for([&] { return data.fin_received; }, 30)) return replies + "<no end of listing>";
        replies += wait_reply("250");
        listing.assign(data.received.begin(), data.received.end());
        finish_data();
        return replies;
    }
    // The data connection's end closes its side too, and the service is
    // ready for the next command once the connection is gone.
    void finish_data() {
        if (!data.fin_received) wait_for([&] { return data.fin_received; });
        data.close();
        // Without this wait the next command could arrive while the old data connection is still
        // being closed. The result is not checked here; a service that stays behind shows up in
        // the caller's next step.
        wait_for([] { return ftp_session->state == ftp_state_commands; });
    }
};

TEST_F(ftpd_transfer, stor_then_retr_comes_back_byte_for_byte_in_either_type) {
    log_in();
    // ASCII type must not convert anything either: the same bytes are expected on the drive and
    // back at the client.
    for (const char* type : {"TYPE I", "TYPE A"}) {
        ASSERT_NE(say(type), "");
        // The sizes lie around the default 512-byte buffer: empty, one byte, one short of full,
        // full, one over, and several buffers with a remainder (5000 = 9 * 512 + 392).
        for (size_t size : {0, 1, 511, 512, 513, 5000}) {
            SCOPED_TRACE(std::string(type) + " " + std::to_string(size) + " bytes");
            const bytes content = station::sequence(size, uint8_t(size));
            EXPECT_EQ(store("ROUND.BIN", content), std::string(opening) + done);
            EXPECT_EQ(contents("ROUND.BIN"), content);
            bytes got;
            EXPECT_EQ(fetch("ROUND.BIN", got), std::string(opening) + done);
            EXPECT_EQ(got, content);
        }
    }
}

TEST_F(ftpd_transfer, stor_replaces_an_existing_file) {
    log_in();
    // Much longer than its replacement, so a file overwritten without being cut would keep its old
    // tail.
    make_file("OLD.TXT", station::sequence(3000));
    const bytes shorter = {'n', 'e', 'w'};
    EXPECT_EQ(store("OLD.TXT", shorter), std::string(opening) + done);
    EXPECT_EQ(contents("OLD.TXT"), shorter);
}

TEST_F(ftpd_transfer, the_data_connection_goes_to_the_control_peer_whatever_port_names) {
    log_in();
    make_file("A.TXT", {'a'});
    expect_data_connection();
    // A third host's address: the service must not connect there.
    ASSERT_EQ(say("PORT 192,0,2,9,19,137"), "200 Port command successful\r\n");
    // PORT supplies just the port number, 19 * 256 + 137 = 5001. The address in it is accepted in
    // the reply but not used for the connection.
    send_line("RETR A.TXT");
    ASSERT_EQ(wait_reply("150"), opening);
    ASSERT_TRUE(wait_for([&] { return data.fin_received; }));
    // data_syn_to holds the destination of the connection request as seen on the wire, so this
    // does not depend on what the service has stored.
    EXPECT_EQ(data_syn_to, station::peer_ip);
    EXPECT_EQ(wait_reply("250"), done);
    EXPECT_EQ(data.received, bytes{'a'});
}

class ftpd_transfer_big_buffer : public ftpd_transfer {
protected:
    // Runs between the install and the start of the thread, the time when a buffer size can still
    // take effect. The base version is called first because it sets the password that log_in()
    // needs.
    void configure() override {
        ftpd_transfer::configure();
        ftpd_config_hook("FTPD.BUFSIZ", "4096");
    }
};

TEST_F(ftpd_transfer_big_buffer, a_buffer_larger_than_the_send_buffer_moves_the_file_whole) {
    log_in();
    ASSERT_EQ(ftpd_bufsiz, 4096);
    // 20000 bytes are four full buffers of 4096 and a last one of 3616. A buffer that the
    // connection takes in parts must be continued where it stopped, or bytes would be lost or
    // repeated.
    const bytes content = station::sequence(20000, 3);
    make_file("BIG.BIN", content);
    bytes got;
    EXPECT_EQ(fetch("BIG.BIN", got), std::string(opening) + done);
    EXPECT_EQ(got, content);
}

std::time_t local_time(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // Lets the library decide whether summer time applied on that date; a fixed value could move
    // the hour in some time zones.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

void set_mtime(const std::string& path, std::time_t when) {
    // Access and modification time are both set; the listing shows the modification time.
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

TEST_F(ftpd_transfer, list_shows_one_fixed_column_line_per_entry) {
    log_in();
    make_file("AUTOEXEC.BAT", bytes(1234, 'x'));
    // Set after the content is written, because writing would renew it.
    set_mtime(host("AUTOEXEC.BAT"), local_time(1998, 1, 15, 0, 5));
    ASSERT_EQ(mkdir(host("DOS").c_str(), 0755), 0);
    set_mtime(host("DOS"), local_time(1999, 12, 31, 13, 5));
    std::string listing;
    ASSERT_EQ(list("LIST", listing), std::string(opening) + done);
    EXPECT_EQ(listing,
              "AUTOEXEC BAT        1234     1-15-1998  12:05 am\r\n"
              "DOS              <DIR>      12-31-1999   1:05 pm\r\n");
}

TEST_F(ftpd_transfer, list_of_a_directory_shows_its_contents_and_nlist_lists_the_same) {
    log_in();
    ASSERT_EQ(mkdir(host("SUB").c_str(), 0755), 0);
    make_file("SUB/ONE.TXT", {1});
    make_file("SUB/TWO.TXT", {1, 2});
    make_file("TOP.DAT", {1});
    // A directory name alone lists what is in it, a pattern picks from it, and names match in
    // either case. NLIST gives the same full lines as LIST, not bare names.
    for (const char* command : {"LIST SUB", "NLIST SUB", "LIST SUB\\*.TXT", "LIST sub\\two.txt"}) {
        SCOPED_TRACE(command);
        std::string listing;
        ASSERT_EQ(list(command, listing), std::string(opening) + done);
        // Naming one file must leave ONE.TXT out; the other three commands show both files.
        const bool only_two = std::string(command).ends_with("two.txt");
        EXPECT_EQ(listing.find("ONE      TXT") != std::string::npos, !only_two) << listing;
        EXPECT_NE(listing.find("TWO      TXT           2"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("TOP"), std::string::npos) << listing;
    }
}

TEST_F(ftpd_transfer, a_listing_that_finds_nothing_is_refused_before_any_connection) {
    log_in();
    ASSERT_EQ(say(port_command), "200 Port command successful\r\n");
    // say() fits here because no transfer starts. The pattern is looked up before a connection is
    // opened, so there is no 150 before the 550.
    EXPECT_EQ(say("LIST NOSUCH.*"), "550 File or directory not found\r\n");
    // A trailing space gives an empty pattern, which finds nothing.
    EXPECT_EQ(say("LIST "), "550 File or directory not found\r\n");
    EXPECT_EQ(ftp_session->state, ftp_state_commands);
}

TEST_F(ftpd_transfer, a_long_listing_waits_for_room_and_loses_no_line) {
    log_in();
    // 120 entries of 50 characters make 6000 bytes, many times the 512-byte buffer. Names from
    // F1000 to F1119 have equal length, so their order is the same by text and by number.
    for (int i = 0; i < 120; ++i) make_file("F" + std::to_string(1000 + i) + ".TXT", {1});
    std::string listing;
    ASSERT_EQ(list("LIST", listing), std::string(opening) + done);
    EXPECT_EQ(listing.size(), 120u * 50u);
    EXPECT_EQ(listing.substr(0, 16), "F1000    TXT    ");
    // The last line starts at 119 * 50 = 5950; finding F1119 there shows that no line before it
    // was lost or doubled.
    EXPECT_EQ(listing.substr(119 * 50, 16), "F1119    TXT    ");
}

TEST_F(ftpd_transfer, abor_during_a_retr_resets_the_data_connection_and_both_replies_follow) {
    log_in();
    make_file("SLOW.BIN", station::sequence(100000));
    expect_data_connection();
    data.acknowledge = false;  // the transfer stalls once the window is full
    ASSERT_EQ(say(port_command), "200 Port command successful\r\n");
    send_line("RETR SLOW.BIN");
    ASSERT_EQ(wait_reply("150"), opening);
    // Waits until data has arrived, so ABOR meets a transfer in progress and not a connection
    // still being opened.
    ASSERT_TRUE(wait_for([&] { return data.received.size() > 0; }));
    send_line("ABOR");
    // The 426 ends the transfer and the 226 answers ABOR itself; the order matters to a client
    // that pairs replies with commands.
    EXPECT_EQ(wait_reply("226"), "426 Aborting at user's request\r\n226 ABOR command successful\r\n");
    EXPECT_TRUE(data.reset_received);
    ASSERT_TRUE(wait_for([] { return ftp_session->state == ftp_state_commands; }));
    // Zero means no file is open, so the aborted transfer has given up its handle.
    EXPECT_EQ(ftp_session->file, 0);
    EXPECT_EQ(say("NOOP"), "");
}

// A file or a listing the client did not get whole never ends with "250":
// the data connection reset or closed by the client while data is still to
// be sent or acknowledged ends it with a 426 reply, and the service takes
// the next command.
struct early_end_case {
    const char* name;
    const char* command;
    size_t bytes_out;  // received by the client when it ends the connection
    // Takes the peer as an argument so that the table can hold plain functions that capture
    // nothing.
    void (*end)(sim_peer& data);
};

TEST_F(ftpd_transfer, a_transfer_the_client_ends_early_is_answered_426_not_done) {
    log_in();
    make_file("SLOW.BIN", station::sequence(100000));
    make_file("SMALL.BIN", station::sequence(100, 5));
    for (int i = 0; i < 120; ++i) make_file("F" + std::to_string(1000 + i) + ".TXT", {1});
    const early_end_case cases[] = {
        {"RETR, reset", "RETR SLOW.BIN", 1, [](sim_peer& d) { d.reset(); }},
        {"RETR, closed by the client", "RETR SLOW.BIN", 1, [](sim_peer& d) { d.close(); }},
        {"LIST, reset", "LIST", 1, [](sim_peer& d) { d.reset(); }},
        {"LIST, closed by the client", "LIST", 1, [](sim_peer& d) { d.close(); }},
        // Every byte went out, none was acknowledged.
        {"RETR of a small file, reset before its acknowledgement", "RETR SMALL.BIN", 100,
         [](sim_peer& d) { d.reset(); }},
        // Another thread's poll takes the reset in before the service's
        // next step sees the connection.
        {"RETR of a small file, reset and taken in at once", "RETR SMALL.BIN", 100, [](sim_peer& d) {
             d.reset();
             net_poll(nullptr);
         }},
    };
    for (const early_end_case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_data_connection();
        data.acknowledge = false;  // the transfer stalls once the window is full
        ASSERT_EQ(say(port_command), "200 Port command successful\r\n");
        send_line(c.command);
        ASSERT_EQ(wait_reply("150"), opening);
        ASSERT_TRUE(wait_for([&] { return data.received.size() >= c.bytes_out; }));
        // say() returns any text that came before the sentinel's answer, so the empty result
        // proves two things: no final reply was sent yet, and commands are still read during a
        // transfer.
        EXPECT_EQ(say("NOOP"), "") << "a final reply before the client had everything";
        c.end(data);
        // Switched back on after the end, so that the peer can take part in what is left of the
        // close; the next round turns it off again.
        data.acknowledge = true;
        // wait_reply() returns everything up to the 426, so a "250" sent before it would show in
        // the comparison.
        EXPECT_EQ(wait_reply("426"), "426 Connection closed; transfer aborted\r\n");
        ASSERT_TRUE(wait_for([] { return ftp_session->state == ftp_state_commands; }));
        EXPECT_EQ(ftp_session->file, 0);
    }
    EXPECT_EQ(say("TYPE I"), "200 Binary mode\r\n");
}

TEST_F(ftpd_transfer, done_follows_the_acknowledgement_of_the_last_byte) {
    log_in();
    const bytes content = station::sequence(100, 6);
    make_file("SMALL.BIN", content);
    expect_data_connection();
    data.acknowledge = false;
    ASSERT_EQ(say(port_command), "200 Port command successful\r\n");
    send_line("RETR SMALL.BIN");
    ASSERT_EQ(wait_reply("150"), opening);
    ASSERT_TRUE(wait_for([&] { return data.received.size() == content.size(); }));
    // All 100 bytes have arrived but none is acknowledged, so there must be no "250" yet.
    EXPECT_EQ(say("NOOP"), "");
    EXPECT_FALSE(data.fin_received) << "the data connection closed before the client acknowledged";
    data.acknowledge = true;
    // Changing the flag sends nothing by itself; this sends the acknowledgement held back until
    // now.
    data.ack();
    EXPECT_EQ(wait_reply("250"), done);
    finish_data();
    EXPECT_EQ(data.received, content);
}

TEST_F(ftpd_transfer, a_refused_data_connection_ends_the_transfer_with_a_reply) {
    log_in();
    make_file("A.TXT", {'a'});
    expect_data_connection();
    data.refuse = true;
    ASSERT_EQ(say(port_command), "200 Port command successful\r\n");
    send_line("RETR A.TXT");
    // The 150 goes out before the connection is tried, so the failure comes as a second reply and
    // the client sees both.
    EXPECT_EQ(wait_reply("425"), std::string(opening) + "425 Can't open data connection\r\n");
    ASSERT_TRUE(wait_for([] { return ftp_session->state == ftp_state_commands; }));
    EXPECT_EQ(ftp_session->file, 0);
}

TEST_F(ftpd_transfer, a_store_whose_connection_closes_at_once_still_ends_with_done) {
    log_in();
    expect_data_connection();
    ASSERT_EQ(say(port_command), "200 Port command successful\r\n");
    // The client closes as soon as it has answered the connection request,
    // before the service's next step can see the connection open.
    bool closed = false;
    // Replaces the observer that expect_data_connection() set, so data_acked and data_syn_to are
    // not kept up to date in this test.
    data.observer = [&](const tcp_peer::seen& s) {
        // The first plain acknowledgement after the handshake sets off the close, while that frame
        // is still being handled. The flag keeps later acknowledgements from closing again.
        if (data.established && !closed && s.has(tcp_ack) && !s.has(tcp_syn)) {
            closed = true;
            data.close();
        }
    };
    send_line("STOR EMPTY.TXT");
    // A connection that is already closing when the service looks must count as opened and ended,
    // not as failed: the client gets "250" and an empty file, not 425.
    EXPECT_EQ(wait_reply("250"), std::string(opening) + done);
    EXPECT_TRUE(exists("EMPTY.TXT"));
    EXPECT_TRUE(contents("EMPTY.TXT").empty());
}

int open_descriptors() {
    // The count includes the two dot entries and the descriptor opendir() itself uses. They are
    // the same in each call, so two counts can be compared although neither is the exact number.
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

TEST_F(ftpd_transfer, a_client_that_vanishes_mid_retr_leaves_no_file_open_and_the_next_is_served) {
    make_file("SLOW.BIN", station::sequence(100000));
    // Taken after the file is made and before the first login. Three rounds follow, so a
    // descriptor left open in each would add up.
    const int before = open_descriptors();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        log_in();
        expect_data_connection();
        data.acknowledge = false;
        ASSERT_EQ(say(port_command), "200 Port command successful\r\n");
        send_line("RETR SLOW.BIN");
        ASSERT_EQ(wait_reply("150"), opening);
        ASSERT_TRUE(wait_for([&] { return data.received.size() > 0; }));
        peer.reset();  // the client is gone
        // Losing the control connection must also end the data connection, which would otherwise
        // stay stalled on the unacknowledged data.
        ASSERT_TRUE(wait_for([&] { return data.reset_received; }));
        ASSERT_TRUE(wait_for([] { return ftp_session->state == ftp_state_listening; }));
    }
    EXPECT_EQ(open_descriptors(), before);
    // A full transfer afterwards shows that the service is usable again and not just listening.
    log_in();
    bytes got;
    data.acknowledge = true;
    EXPECT_EQ(fetch("SLOW.BIN", got), std::string(opening) + done);
    EXPECT_EQ(got.size(), 100000u);
}

TEST_F(ftpd_transfer, a_client_that_vanishes_mid_stor_keeps_what_was_written) {
    log_in();
    expect_data_connection();
    ASSERT_EQ(say(port_command), "200 Port command successful\r\n");
    send_line("STOR PART.BIN");
    ASSERT_EQ(wait_reply("150"), opening);
    ASSERT_TRUE(wait_for([&] { return data.established; }));
    // 1500 bytes are two buffers of 512 and 476 more, so the last part does not fill a buffer and
    // must still reach the file.
    const bytes first = station::sequence(1500, 9);
    for (size_t at = 0; at < first.size(); at += 500) {
        // data_acked equals snd_nxt when the station has acknowledged all that was sent, so there
        // is one piece on the way at a time.
        ASSERT_TRUE(wait_for([&] { return data_acked == data.snd_nxt; }));
        data.send_data(bytes(first.begin() + long(at), first.begin() + long(at + 500)));
    }
    ASSERT_TRUE(wait_for([&] { return data_acked == data.snd_nxt; }));
    // An acknowledgement means the stack has the bytes, not that they are on the drive. The reset
    // has to wait for the file itself, or the expected content would depend on timing.
    ASSERT_TRUE(wait_for([&] { return contents("PART.BIN").size() == first.size(); }));
    peer.reset();
    ASSERT_TRUE(wait_for([] { return ftp_session->state == ftp_state_listening; }));
    EXPECT_EQ(contents("PART.BIN"), first);
    EXPECT_TRUE(data.reset_received);
}

TEST_F(ftpd_transfer, paths_that_would_leave_the_drive_are_refused) {
    log_in();
    // Given first, so that each transfer is refused for its path and not with 425. One PORT serves
    // them all, because a refused command does not use it up.
    ASSERT_EQ(say(port_command), "200 Port command successful\r\n");
    // The file lies next to the drive's directory, not in it, so a single step up with "..\" would
    // reach it. It really exists, and a refusal therefore cannot come from a missing file.
    const std::string outside = root + "-outside.txt";
    host_files::write_file(outside, {'s', 'e', 'c', 'r', 'e', 't'});
    const std::string name = outside.substr(outside.rfind('/') + 1);
    const std::string climb = "..\\" + name;
    EXPECT_EQ(say("RETR " + climb), "550 Could not open file '" + climb + "' for reading\r\n");
    EXPECT_EQ(say("RETR /etc/passwd"), "550 Could not open file '/etc/passwd' for reading\r\n");
    EXPECT_EQ(say("RETR C:\\..\\..\\etc\\passwd"), "550 Could not open file 'C:\\..\\..\\etc\\passwd' for reading\r\n");
    EXPECT_EQ(say("RETR D:\\FILE.TXT"), "550 Could not open file 'D:\\FILE.TXT' for reading\r\n");
    EXPECT_EQ(say("STOR ..\\ESCAPE.TXT"), "550 Could not create file '..\\ESCAPE.TXT'.\r\n");
    EXPECT_EQ(say("DELE " + climb), "550 Not Deleted - \"" + climb + "\"\r\n");
    EXPECT_EQ(say("LIST ..\\*.*"), "550 File or directory not found\r\n");
    // The replies could be right and the harm done all the same, so the host's side is checked
    // too: the outside file is still there and no new one was made.
    EXPECT_TRUE(host_files::file_exists(outside));
    EXPECT_FALSE(host_files::file_exists(root + "/../ESCAPE.TXT"));
    ::remove(outside.c_str());
}

// The process's own memory file fails reads and writes at address 0 with
// EIO: a disk error as DOS reports it to the critical-error handler.
TEST_F(ftpd_transfer, a_disk_error_ends_the_transfer_with_its_550_reply) {
    const int probe = ::open("/proc/self/mem", O_RDWR);
    if (probe < 0) GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    ::close(probe);
    std::string error;
    // Mounted in place of the temporary directory, so that the DOS name MEM finds the process's
    // memory file.
    ASSERT_TRUE(pc::dos_drive::mount("/proc/" + std::to_string(getpid()), error)) << error;
    log_in();
    expect_data_connection();
    ASSERT_EQ(say(port_command), "200 Port command successful\r\n");
    send_line("RETR MEM");
    // Opening succeeds and the first read fails, so the 550 follows the 150 and no data is sent.
    EXPECT_EQ(wait_reply("550"), std::string(opening) + "550 Error while trying to read file\r\n");
    EXPECT_TRUE(data.received.empty());
    finish_data();
    ASSERT_EQ(ftp_session->file, 0);

    // The second half needs a fresh peer, as the first connection is used up.
    expect_data_connection();
    ASSERT_EQ(say(port_command), "200 Port command successful\r\n");
    send_line("STOR MEM");
    ASSERT_EQ(wait_reply("150"), opening);
    ASSERT_TRUE(wait_for([&] { return data.established; }));
    // Three bytes are enough: the write fails when they are handed to the file, without a full
    // buffer.
    data.send_data({1, 2, 3});
    // The 150 was already taken by the earlier wait, so the 550 stands alone here.
    EXPECT_EQ(wait_reply("550"), "550 Error incurred while writing file\r\n");
    EXPECT_EQ(ftp_session->file, 0);
}

TEST_F(ftpd_transfer, retr_of_a_missing_file_or_a_directory_is_refused) {
    log_in();
    ASSERT_EQ(mkdir(host("DIR").c_str(), 0755), 0);
    ASSERT_EQ(say(port_command), "200 Port command successful\r\n");
    EXPECT_EQ(say("RETR NOSUCH.TXT"), "550 Could not open file 'NOSUCH.TXT' for reading\r\n");
    // A directory exists but cannot be opened as a file, for reading or for writing; it gets the
    // same reply as a missing name.
    EXPECT_EQ(say("RETR DIR"), "550 Could not open file 'DIR' for reading\r\n");
    EXPECT_EQ(say("STOR DIR"), "550 Could not create file 'DIR'.\r\n");
    // Refusals leave the session waiting for commands, with no transfer half begun.
    EXPECT_EQ(ftp_session->state, ftp_state_commands);
}

}  // namespace
