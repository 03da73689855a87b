#pragma once
// Capture of the card's frames to a pcap file (the classic format that
// Wireshark and tshark read), one record per frame sent or received.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace pc {

inline constexpr uint32_t pcap_linktype_ethernet = 1;  // frames with their Ethernet header
inline constexpr uint32_t pcap_linktype_raw_ip = 101;  // bare IP datagrams, as SLIP carries them

class pcap_writer {
public:
    pcap_writer() = default;
    pcap_writer(const pcap_writer&) = delete;
    pcap_writer& operator=(const pcap_writer&) = delete;
    ~pcap_writer() { close(); }

    // Creates (truncates) the file and writes the file header; false with
    // errno set when the file cannot be written.
    bool open(const std::string& path, uint32_t linktype);
    bool is_open() const { return file_ != nullptr; }
    // Appends one frame stamped with the host's wall-clock time. Each record
    // is flushed so a reader following the file sees every frame at once.
    void write(const uint8_t* frame, int length);
    void close();

    // Around handing a frame to a backend. Frames written in between are
    // answers the backend made while it took the frame (libslirp, the sim
    // peer): they are held back so that, as on a wire, they follow the
    // frame sent. end_send() writes that frame (null when the backend
    // refused it), stamped when the send began, then the held ones.
    void begin_send();
    void end_send(const uint8_t* frame, int length);

private:
    void put_record(const timespec& when, const uint8_t* frame, int length);

    std::FILE* file_ = nullptr;
    int sending_ = 0;               // begin_send() calls not yet ended
    timespec send_began_{};
    std::vector<uint8_t> held_;     // records made while sending
};

}  // namespace pc
