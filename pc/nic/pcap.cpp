// pcap file writer: a 24-byte file header, then a 16-byte record header and
// the frame bytes for each frame, all in the host's byte order, which the
// magic number tells readers.
#include "pc/nic/pcap.h"

#include <ctime>

namespace pc {

namespace {

constexpr uint32_t pcap_magic_microseconds = 0xA1B2C3D4;
constexpr uint16_t pcap_version_major = 2;
constexpr uint16_t pcap_version_minor = 4;
constexpr uint32_t pcap_snap_length = 65535;

struct file_header {
    uint32_t magic;
    uint16_t version_major, version_minor;
    int32_t zone_offset;
    uint32_t timestamp_accuracy;
    uint32_t snap_length;
    uint32_t linktype;
};
// The struct is written to the file as it lies in memory, so any padding would shift the fields
// for readers.
static_assert(sizeof(file_header) == 24);

struct record_header {
    uint32_t seconds, microseconds;
    uint32_t captured_length, original_length;
};
static_assert(sizeof(record_header) == 16);

}  // namespace

bool pcap_writer::open(const std::string& path, uint32_t linktype) {
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    const file_header header{pcap_magic_microseconds, pcap_version_major, pcap_version_minor, 0, 0,
                             pcap_snap_length, linktype};
    // The flush makes a write error show up here instead of at the first frame.
    if (std::fwrite(&header, sizeof header, 1, file_) != 1 || std::fflush(file_) != 0) {
        close();
        return false;
    }
    return true;
}

void pcap_writer::put_record(const timespec& when, const uint8_t* frame, int length) {
    // A longer frame is cut, but its true size is kept: 70000 bytes give a captured length of
    // 65535 and an original length of 70000.
    const uint32_t captured = uint32_t(length) < pcap_snap_length ? uint32_t(length) : pcap_snap_length;
    const record_header record{uint32_t(when.tv_sec), uint32_t(when.tv_nsec / 1000), captured, uint32_t(length)};
    // During a send the record is kept in exactly its file form, so end_send() can write all held
    // records as one block.
    if (sending_ > 0) {
        const auto* header = reinterpret_cast<const uint8_t*>(&record);
        held_.insert(held_.end(), header, header + sizeof record);
        held_.insert(held_.end(), frame, frame + captured);
        return;
    }
    std::fwrite(&record, sizeof record, 1, file_);
    std::fwrite(frame, 1, captured, file_);
    std::fflush(file_);
}

void pcap_writer::write(const uint8_t* frame, int length) {
    if (!file_ || length < 0) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    put_record(now, frame, length);
}

void pcap_writer::begin_send() {
    if (!file_) return;
    // Only the outermost send takes the time; sends nested in it share that stamp.
    if (sending_++ == 0) clock_gettime(CLOCK_REALTIME, &send_began_);
}

void pcap_writer::end_send(const uint8_t* frame, int length) {
    // An end without a matching begin is ignored, as happens when close() reset the count in
    // between.
    if (!file_ || sending_ == 0) return;
    // The count drops before put_record() is called. At the outer end it is 0, so the sent frame
    // goes straight to the file, ahead of the held records; at a nested end it is still positive,
    // so the frame joins them.
    if (--sending_ > 0) {
        // A send from inside another one: it follows the outer frame.
        if (frame && length >= 0) put_record(send_began_, frame, length);
        return;
    }
    if (frame && length >= 0) put_record(send_began_, frame, length);
    if (!held_.empty()) {
        std::fwrite(held_.data(), 1, held_.size(), file_);
        std::fflush(file_);
        held_.clear();
    }
}

void pcap_writer::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    sending_ = 0;
    held_.clear();
}

}  // namespace pc
