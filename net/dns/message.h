#pragma once
// DNS messages (RFC 1035) as the resolver sends and reads them: the query
// it builds, names packed into labels and unpacked through compression
// pointers, and the walk over a reply's answer records.
//
// Every read of a reply is checked against the bytes that arrived: a name
// that leaves the packet, a compression pointer chain that does not end, a
// name longer than the destination or a record running past the end makes
// the reply unusable, which the resolver treats as no answer.
#include <cstdint>

namespace dns_field {
inline constexpr int identifier = 0;
inline constexpr int flags = 2;
inline constexpr int question_count = 4;
inline constexpr int answer_count = 6;
inline constexpr int authority_count = 8;
inline constexpr int additional_count = 10;
inline constexpr int header = 12;
// Offsets inside a resource record, counted from its type field.
inline constexpr int record_type = 0;
inline constexpr int record_class = 2;
inline constexpr int record_ttl = 4;
inline constexpr int record_data_length = 8;
inline constexpr int record_data = 10;
}  // namespace dns_field

inline constexpr uint16_t dns_flag_response = 0x8000;
inline constexpr uint16_t dns_flags_query = 0x0100;  // standard query, recursion desired
inline constexpr uint16_t dns_rcode_mask = 0x000F;
inline constexpr uint8_t dns_type_address = 1;
inline constexpr uint16_t dns_class_internet = 1;
inline constexpr int dns_max_label = 63;
// A pointer chain longer than this cannot be a real name and is taken for
// a loop.
inline constexpr int dns_max_pointers = 64;
// The query, and the part of a reply that is read.
inline constexpr int dns_packet_size = 524;
// The longest unpacked name the resolver keeps (RFC 1035 allows 255 octets).
inline constexpr int dns_name_size = 256;

// Packs `text` as labels at `destination`, which has room for `room` bytes:
// each dot-separated part becomes a length byte and its characters, and a
// zero byte ends the name (a single trailing dot only marks the text as
// complete). When the text holds no dot and `suffix` is given, the suffix's
// parts follow as further labels. The encoded length including the zero
// byte, or -1 when a part is empty or longer than 63 characters, or the
// name does not fit.
int dns_pack_name(uint8_t* destination, int room, const char* text, const char* suffix);

// Builds the query for `text` (packed as dns_pack_name does with `suffix`)
// asking for `type` in class Internet, with `identifier`, into `packet` of
// `room` bytes. The datagram's length, or -1 when the name cannot be packed
// or does not fit.
int dns_build_query(uint8_t* packet, int room, const char* text, const char* suffix, uint16_t identifier,
                    uint8_t type);

// Unpacks the name at `offset` of the `length`-byte `packet` into
// `destination` (`size` bytes) as dotted text, following compression
// pointers. Returns the bytes the name occupies at `offset`, or -1 when it
// leaves the packet, its pointers loop, or the text does not fit.
int dns_unpack_name(char* destination, int size, const uint8_t* packet, int length, int offset);

// True when the reply of `length` bytes answers the query of
// `query_length` bytes: the same identifier, and one question whose name
// (letter case aside), type and class are the query's. A reply to an
// earlier query, or one made up by a sender that did not see the query,
// fails this.
bool dns_reply_answers(const uint8_t* reply, int length, const uint8_t* query, int query_length);

// Receives an answer record: `record` points at its type field and its
// `data_length` data bytes (from record + dns_field::record_data) lie inside
// the packet. Nonzero when the answer was taken.
using dns_answer_handler = int (*)(void* data, const uint8_t* record, uint16_t data_length, const uint8_t* packet);

// Reads a reply of `length` bytes: a non-zero response code is returned as
// it is; otherwise the first answer record of `type` in class Internet goes
// to `handler`, and 0 is returned when the handler took it. -1 for a reply
// that is not a response, has no answers or no such record, or is malformed.
int dns_parse_reply(const uint8_t* packet, int length, uint8_t type, dns_answer_handler handler, void* data);
