#pragma once
// Capture of the card's frames to a pcap file (the classic format that
// Wireshark and tshark read), one record per frame sent or received.
#include <cstdint>
#include <cstdio>
#include <string>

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

private:
    std::FILE* file_ = nullptr;
};

}  // namespace pc
