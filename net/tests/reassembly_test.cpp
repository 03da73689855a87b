// Reassembly of fragmented datagrams inside the receive slot of the first
// fragment to arrive.
#include "net/tests/station.h"
#include "pc/bios/bios.h"

namespace {

using namespace station;

// A payload is cut into pieces, each wrapped as an IP fragment by fragment_of and injected by
// deliver, which then asks pkt_received for a result. That call also does the reassembly and
// returns null until the datagram is whole; expect_datagram checks the rebuilt header and data,
// and pkt_free gives the slot back. Many tests end by checking ip_frag_count and free_slots, which
// would reveal a slot or record left behind. Offsets and lengths here are in bytes, and an offset
// must be a multiple of 8, since the header field counts units of 8.
struct piece {
    int offset;
    int length;
    bool more;
};

class Reassembly : public fixture {
protected:
    // A fragment of `payload` as the peer sends it.
    static bytes fragment_of(const bytes& payload, const piece& p, uint16_t id = 0x1234, int options = 0,
                             bool bad_checksum = false) {
        ip_spec spec;
        spec.protocol = ip_proto_udp;
        spec.identification = id;
        // Offset 544 becomes 544 / 8 = 68, with the more-fragments flag in the bits above it.
        spec.fragment = uint16_t((p.more ? ip_flag_more_fragments : 0) | (p.offset / 8));
        spec.options = options;
        spec.bad_checksum = bad_checksum;
        // The piece must lie within `payload`; its end is not checked here.
        bytes part(payload.begin() + p.offset, payload.begin() + p.offset + p.length);
        return make_ip(spec, part);
    }

    // Delivers one frame and lets the link layer choose: the completed
    // datagram, or null while fragments are missing.
    uint8_t* deliver(const bytes& packet) {
        inject_ip(packet);
        uint16_t type = 0;
        // A packet returned here stays in its slot until the test frees it.
        uint8_t* p = pkt_received(&type);
        if (p) {
            EXPECT_EQ(type, pkt_word_ip);
        }
        return p;
    }

    static void expect_datagram(const uint8_t* ip, const bytes& payload, int header = 20) {
        // Stops this helper before a null pointer is read; the calling test goes on.
        ASSERT_NE(ip, nullptr);
        EXPECT_EQ(ip_header_bytes(ip), header);
        // The fragments carried their own lengths, so the total must have been rewritten for the
        // whole datagram, and the header checksum with it.
        EXPECT_EQ(ip_total_bytes(ip), header + int(payload.size()));
        EXPECT_EQ(inet_checksum(ip, uint16_t(header)), 0xFFFF) << "header checksum";
        EXPECT_EQ(wire_get16(ip + 6) & (ip_flag_more_fragments | ip_offset_mask), 0);
        EXPECT_EQ(std::memcmp(ip + header, payload.data(), payload.size()), 0) << "payload";
    }
};

TEST_F(Reassembly, FragmentsInAnyOrderWithDuplicatesAndOverlapsCompleteTheDatagram) {
    const bytes payload = sequence(1000, 3);
    // The completing piece stands last in each list. In the overlapping case bytes 16 to 48 come
    // twice. In the last case 0-8 and 992-1000 leave one hole from 8 to 992; the piece at 400
    // splits it into 8-400 and 416-992, and the last two pieces fill one each.
    const struct {
        const char* name;
        std::vector<piece> pieces;
    } cases[] = {
        {"in order", {{0, 544, true}, {544, 456, false}}},
        {"reverse", {{544, 456, false}, {0, 544, true}}},
        {"middle first", {{400, 400, true}, {800, 200, false}, {0, 400, true}}},
        {"duplicate", {{0, 544, true}, {0, 544, true}, {544, 456, false}}},
        {"duplicate last", {{544, 456, false}, {544, 456, false}, {0, 544, true}}},
        {"overlapping", {{0, 48, true}, {16, 64, true}, {80, 920, false}}},
        {"inside one hole", {{0, 8, true}, {992, 8, false}, {400, 16, true}, {8, 392, true}, {416, 576, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            uint8_t* ip = deliver(fragment_of(payload, c.pieces[i]));
            if (i + 1 < c.pieces.size()) {
                EXPECT_EQ(ip, nullptr) << "after piece " << i;
                continue;
            }
            expect_datagram(ip, payload);
            pkt_free(ip);
        }
        // Checked in each round, so a slot lost in one case is not blamed on the next.
        EXPECT_EQ(ip_frag_count, 0);
        EXPECT_EQ(free_slots(), pkt_slots);
    }
}

TEST_F(Reassembly, TheCompletedDatagramGoesThroughIpInputLikeAnyOther) {
    // A fragmented echo request is answered once whole.
    const bytes icmp = make_icmp(8, 0, {0, 1, 0, 2}, sequence(1200));
    ip_spec spec;
    spec.fragment = ip_flag_more_fragments;
    bytes first = make_ip(spec, bytes(icmp.begin(), icmp.begin() + 800));
    spec.fragment = 800 / 8;
    bytes second = make_ip(spec, bytes(icmp.begin() + 800, icmp.end()));
    inject_ip(second);
    inject_ip(first);
    // poll carries the datagram through IP input to the echo reply, where deliver would have
    // stopped at the link layer.
    poll();
    auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload_length(), int(icmp.size()));
    EXPECT_EQ(frames[0].payload()[0], 0);
    // The first 4 bytes are left out because type and checksum differ in a reply; identifier,
    // sequence number and data must match.
    EXPECT_EQ(std::memcmp(frames[0].payload() + 4, icmp.data() + 4, icmp.size() - 4), 0);
    EXPECT_EQ(free_slots(), pkt_slots);
}

TEST_F(Reassembly, AHeaderWithOptionsIsKeptAndItsChecksumCoversTheOptions) {
    const bytes payload = sequence(600);
    // Four option bytes make the header 24 bytes long. The total to expect is 24 + 600 = 624.
    EXPECT_EQ(deliver(fragment_of(payload, {0, 296, true}, 7, 4)), nullptr);
    // The last fragment carries no options; the total still counts the
    // header that the datagram is built with.
    uint8_t* ip = deliver(fragment_of(payload, {296, 304, false}, 7, 0));
    expect_datagram(ip, payload, 24);
    pkt_free(ip);
}

TEST_F(Reassembly, AFragmentThatWouldEndBeyondItsSlotDropsTheWholeDatagram) {
    const bytes payload = sequence(1700);
    EXPECT_EQ(deliver(fragment_of(payload, {0, 1480, true})), nullptr);
    EXPECT_EQ(ip_frag_count, 1);
    // A slot has 1600 - 14 = 1586 bytes for the packet, so 1566 for data behind a 20-byte header.
    // This fragment would end at 1480 + 200 = 1680.
    EXPECT_EQ(deliver(fragment_of(payload, {1480, 200, false})), nullptr);
    EXPECT_EQ(ip_frag_count, 0);
    EXPECT_EQ(free_slots(), pkt_slots);
    // So is a first arrival whose data would land beyond the slot.
    EXPECT_EQ(deliver(fragment_of(payload, {1520, 180, false}, 6)), nullptr);
    EXPECT_EQ(ip_frag_count, 0);
    EXPECT_EQ(free_slots(), pkt_slots);
    // A first fragment that leaves no room for the record of the hole
    // behind it is refused as well.
    EXPECT_EQ(deliver(fragment_of(payload, {0, 1560, true}, 8, 4)), nullptr);
    EXPECT_EQ(ip_frag_count, 0);
    EXPECT_EQ(free_slots(), pkt_slots);
    // A datagram that just fits its slot completes.
    EXPECT_EQ(deliver(fragment_of(payload, {0, 1480, true}, 9)), nullptr);
    // 1480 + 86 = 1566, the exact limit.
    uint8_t* ip = deliver(fragment_of(payload, {1480, 86, false}, 9));
    expect_datagram(ip, bytes(payload.begin(), payload.begin() + 1566));
    pkt_free(ip);
}

TEST_F(Reassembly, AFifthDatagramIsDroppedWhileFourAreInProgress) {
    const bytes payload = sequence(100);
    for (uint16_t id = 1; id <= 5; ++id) EXPECT_EQ(deliver(fragment_of(payload, {0, 48, true}, id)), nullptr);
    EXPECT_EQ(ip_frag_count, 4);
    EXPECT_EQ(free_slots(), pkt_slots - 4);
    // The four records are still in use, so the rest of datagram 5 is dropped like its beginning.
    EXPECT_EQ(deliver(fragment_of(payload, {48, 52, false}, 5)), nullptr);
    for (uint16_t id = 1; id <= 4; ++id) {
        // The four already begun must complete intact in spite of the refused fifth.
        uint8_t* ip = deliver(fragment_of(payload, {48, 52, false}, id));
        expect_datagram(ip, payload);
        pkt_free(ip);
    }
    EXPECT_EQ(free_slots(), pkt_slots);
}

TEST_F(Reassembly, DamagedAndMisshapenFragmentsAreDroppedAndTheirSlotsFreed) {
    const bytes payload = sequence(100);
    EXPECT_EQ(deliver(fragment_of(payload, {0, 48, true}, 1, 0, true)), nullptr);  // bad header checksum
    EXPECT_EQ(deliver(fragment_of(payload, {0, 44, true}, 2)), nullptr);        // not a multiple of 8
    bytes short_total = fragment_of(payload, {0, 48, true}, 3);
    wire_put16(&short_total[2], 12);  // total below the header
    // The checksum is computed again over the altered header, with its own field zeroed first.
    // Otherwise the fragment would be dropped for a bad checksum and the length check would go
    // untested.
    host_put16(&short_total[10], 0);
    host_put16(&short_total[10], uint16_t(~inet_checksum(short_total.data(), 20)));
    EXPECT_EQ(deliver(short_total), nullptr);
    EXPECT_EQ(ip_frag_count, 0);
    EXPECT_EQ(free_slots(), pkt_slots);
}

TEST_F(Reassembly, AnUnfinishedDatagramIsGivenUpAtItsDeadline) {
    // Starting at 1000 leaves room below the present tick for the past deadline written further
    // down.
    pc::bios_set_tick_count(1000);
    const bytes payload = sequence(100);
    EXPECT_EQ(deliver(fragment_of(payload, {0, 48, true})), nullptr);
    ASSERT_EQ(ip_frag_count, 1);
    // The deadline is the fragment's TTL in seconds (64 here), at least 15.
    EXPECT_EQ(ip_frag_slots[0].deadline, deadline_after_seconds(64));
    // Moves the deadline just into the past instead of running the clock for 64 seconds.
    ip_frag_slots[0].deadline = deadline_after_ticks(0) - 1;
    uint16_t type;
    // No new frame has arrived: asking for a packet is enough to expire the old datagram and free
    // its slot.
    EXPECT_EQ(pkt_received(&type), nullptr);
    EXPECT_EQ(ip_frag_count, 0);
    EXPECT_EQ(free_slots(), pkt_slots);
}

TEST_F(Reassembly, AShortTimeToLiveStillGetsFifteenSeconds) {
    ip_spec spec;
    // 2 seconds is below the minimum, so the deadline comes from the 15. The fixture starts with
    // no datagram in progress, so the record is in entry 0.
    spec.ttl = 2;
    spec.fragment = ip_flag_more_fragments;
    EXPECT_EQ(deliver(make_ip(spec, sequence(48))), nullptr);
    EXPECT_EQ(ip_frag_slots[0].deadline, deadline_after_seconds(15));
}

}  // namespace
