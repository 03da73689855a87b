// One transfer against a scripted server on the sim network, in virtual
// time: downloads and uploads of the sizes where blocks end, the lock-step
// and its resends, the server's errors, and the replies that are refused.
#include "tftp/tests/tftp_station.h"

namespace {

using namespace tftp_test;
using station::sequence;

// The same name serves on both sides: it is what the request asks the server for and the file on
// drive C:, which host(name) turns into a Linux path.
constexpr const char* name = "FILE.BIN";

// Keeps the fixture's default, so the kernel and the stack are already running when a test body
// starts and tftp_transfer can be called directly. A test sets server.file or a script, makes the
// call, and then reads server.received for what went over the wire. Waits pass on the virtual
// clock.
class Transfer : public tftp_station {};

// A resend waits one second on the BIOS tick clock, checked after each
// poll sleep, which lasts two kernel ticks of 55 ms: up to 1.1 seconds.
void expect_a_resend_wait(uint64_t from_ns, uint64_t to_ns) {
    const double gap = double(to_ns - from_ns) / 1e9;
    // The lower bound admits a wait of 18 BIOS ticks, about 0.989 seconds; the upper one leaves a
    // small margin above 1.1.
    EXPECT_GE(gap, 0.98);
    EXPECT_LE(gap, 1.16);
}

// The parameter is the size of the served file in bytes.
class Download : public Transfer, public ::testing::WithParamInterface<size_t> {};

TEST_P(Download, ArrivesByteForByteWithOneAckPerBlockAndTheLastAckOnce) {
    const size_t size = GetParam();
    server.file = sequence(size, 3);
    make_file(name, bytes(2000, 'x'));  // a longer file from before is replaced
    ASSERT_EQ(tftp_transfer(server.ip, tftp_kind_read, name), 0);
    EXPECT_EQ(contents(name), server.file);
    EXPECT_EQ(server.requested_name, name);
    EXPECT_EQ(server.requested_mode, "octet");
    // A single request means that nothing had to be resent.
    const auto requests = server.with_opcode(tftp_op_rrq);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].to_port, tftp_server_port);
    // A file whose size is a multiple of 512 ends with an empty block.
    const size_t blocks = size / 512 + 1;
    const auto acks = server.with_opcode(tftp_op_ack);
    // Size 511 gives one block, 512 gives two with the second empty, and 5000 gives ten. One ACK
    // more would mean a resend or a repeated last ACK.
    ASSERT_EQ(acks.size(), blocks);
    for (size_t i = 0; i < blocks; ++i) {
        EXPECT_EQ(acks[i].block(), i + 1);
        // An ACK is just the opcode and the block number, two bytes each. It goes to the port the
        // server answered from, while the request went to the well-known one.
        EXPECT_EQ(acks[i].packet.size(), 4u);
        EXPECT_EQ(acks[i].to_port, transfer_port);
    }
}

// The sizes sit on and beside the block limits: 0 is a lone empty block, 511 to 513 straddle one
// block, and 1024 is two full blocks and an empty one.
INSTANTIATE_TEST_SUITE_P(Sizes, Download, ::testing::Values(0, 1, 511, 512, 513, 1024, 5000));

class Upload : public Transfer, public ::testing::WithParamInterface<size_t> {};

TEST_P(Upload, ArrivesByteForByteAndEndsWithAShortOrEmptyBlock) {
    const size_t size = GetParam();
    const bytes file = sequence(size, 11);
    make_file(name, file);
    ASSERT_EQ(tftp_transfer(server.ip, tftp_kind_write, name), 0);
    // The server sets this only for a DATA block below 512 bytes, so at sizes 512 and 1024 it
    // proves that the closing empty block was sent.
    EXPECT_TRUE(server.upload_done);
    EXPECT_EQ(server.uploaded, file);
    EXPECT_EQ(server.requested_name, name);
    EXPECT_EQ(server.requested_mode, "octet");
    ASSERT_EQ(server.with_opcode(tftp_op_wrq).size(), 1u);
    const auto data = server.with_opcode(tftp_op_data);
    const size_t blocks = size / 512 + 1;
    ASSERT_EQ(data.size(), blocks);
    for (size_t i = 0; i < blocks; ++i) {
        EXPECT_EQ(data[i].block(), i + 1);
        // Four header bytes plus the data: 513 bytes go as packets of 516 and 5, and 1024 as 516,
        // 516 and 4. The subtraction cannot wrap, because i is at most size / 512.
        EXPECT_EQ(data[i].packet.size(), 4 + std::min<size_t>(512, size - i * 512));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Upload, ::testing::Values(0, 1, 511, 512, 513, 1024, 5000));

TEST_F(Transfer, ARepeatedDataBlockIsAcknowledgedAgainAndLeavesTheFileUnchanged) {
    // 1500 bytes are three blocks: 512, 512 and 476.
    server.file = sequence(1500, 5);
    bool repeated = false;
    server.script = [&](const seen& s) -> std::optional<std::vector<bytes>> {
        // The server missed ACK 2 and sends DATA 2 again.
        if (s.opcode() == tftp_op_ack && s.block() == 2 && !repeated) {
            repeated = true;
            return std::vector<bytes>{server.block_of_file(2)};
        }
        return std::nullopt;
    };
    ASSERT_EQ(tftp_transfer(server.ip, tftp_kind_read, name), 0);
    EXPECT_EQ(contents(name), server.file);
    std::vector<uint16_t> acked;
    for (const seen& s : server.with_opcode(tftp_op_ack)) acked.push_back(s.block());
    // ACK 1, ACK 2, ACK 2 for the repeated block, then ACK 3 for the short last one.
    EXPECT_EQ(acked, (std::vector<uint16_t>{1, 2, 2, 3}));
}

TEST_F(Transfer, AnUploadAnsweredWithAnotherBlocksAckSendsTheCurrentBlockAgain) {
    const bytes file = sequence(1200, 1);
    make_file(name, file);
    bool stale = false;
    server.script = [&](const seen& s) -> std::optional<std::vector<bytes>> {
        // The script answers in the server's place, so the first DATA 2 is never stored. The
        // upload can be complete only if the station sends that block again.
        if (s.opcode() == tftp_op_data && s.block() == 2 && !stale) {
            stale = true;
            return std::vector<bytes>{ack_packet(1)};
        }
        return std::nullopt;
    };
    ASSERT_EQ(tftp_transfer(server.ip, tftp_kind_write, name), 0);
    EXPECT_EQ(server.uploaded, file);
    std::vector<uint16_t> sent;
    for (const seen& s : server.with_opcode(tftp_op_data)) sent.push_back(s.block());
    // 1200 bytes are blocks of 512, 512 and 176; only block 2, which got the old ACK, goes twice.
    EXPECT_EQ(sent, (std::vector<uint16_t>{1, 2, 2, 3}));
}

TEST_F(Transfer, ASilentServerGetsTheRequestSixTimesOneSecondApartAndTheTransferFails) {
    // An empty list is silence. Returning nullopt instead would let the server answer as usual.
    server.script = [](const seen&) { return std::optional<std::vector<bytes>>(std::vector<bytes>{}); };
    EXPECT_EQ(tftp_transfer(server.ip, tftp_kind_read, name), -1);
    // The time is taken right after the call returns, so that it includes the wait after the last
    // send.
    const uint64_t end = pc::now_ns();
    const auto requests = server.with_opcode(tftp_op_rrq);
    ASSERT_EQ(requests.size(), 6u);
    // The transfer gives up one wait after the sixth send.
    const double took = double(end - requests[0].at_ns) / 1e9;
    for (size_t i = 1; i < requests.size(); ++i) expect_a_resend_wait(requests[i - 1].at_ns, requests[i].at_ns);
    // Six waits are measured here, five between the sends and one after the last. Six times the
    // limits for one wait, 0.98 and 1.16, give 5.88 and 6.96 seconds.
    EXPECT_GE(took, 5.9);
    EXPECT_LE(took, 7.0);
    EXPECT_FALSE(exists(name));  // the old file went before the request
}

TEST_F(Transfer, ALostAckIsSentAgainAfterASecondAndTheTransferGoesOn) {
    server.file = sequence(700, 2);
    int dropped = 0;
    server.script = [&](const seen& s) -> std::optional<std::vector<bytes>> {
        // The counter moves only when the packet is ACK 1, because && stops at the first false
        // condition. Counts 0 and 1 are swallowed, and the third ACK 1 gets DATA 2.
        if (s.opcode() == tftp_op_ack && s.block() == 1 && dropped++ < 2) return std::vector<bytes>{};
        return std::nullopt;
    };
    ASSERT_EQ(tftp_transfer(server.ip, tftp_kind_read, name), 0);
    EXPECT_EQ(contents(name), server.file);
    const auto acks = server.with_opcode(tftp_op_ack);
    ASSERT_EQ(acks.size(), 4u);  // ACK 1 three times, then ACK 2
    // Only the two gaps before resends are checked; ACK 2 follows the answer to the third ACK 1
    // and not a timeout.
    expect_a_resend_wait(acks[0].at_ns, acks[1].at_ns);
    expect_a_resend_wait(acks[1].at_ns, acks[2].at_ns);
}

// One row picks the moment of the ERROR. The block number counts only for ACK and DATA; in the
// request rows it is not looked at.
struct server_error_case {
    const char* label;
    uint16_t kind;
    uint8_t after_opcode;  // the station's packet the server answers with ERROR
    uint16_t after_block;
};

class ServerError : public Transfer, public ::testing::WithParamInterface<server_error_case> {};

TEST_P(ServerError, EndsTheTransferAsAFailureWithoutAnswer) {
    const server_error_case& c = GetParam();
    // 2000 bytes make four blocks, so an ERROR after ACK 2 or DATA 1 falls in the middle of the
    // transfer.
    server.file = sequence(2000);
    make_file(name, sequence(2000));
    server.script = [&](const seen& s) -> std::optional<std::vector<bytes>> {
        // Requests carry no block number: block() would read the first two letters of the file
        // name. They are therefore matched by opcode alone, the read and write requests having the
        // two lowest opcodes.
        if (s.opcode() == c.after_opcode && (s.opcode() <= tftp_op_wrq || s.block() == c.after_block))
            return std::vector<bytes>{error_packet(1, "File not found")};
        return std::nullopt;
    };
    EXPECT_EQ(tftp_transfer(server.ip, c.kind, name), -1);
    // Counted once the call has returned, so that anything sent during the sleep shows as a
    // difference.
    const size_t before = server.received.size();
    // Nothing more goes to the server, not even after the resend time.
    xrt_sleep(3000);
    EXPECT_EQ(server.received.size(), before);
    // An ERROR is never answered with another ERROR.
    EXPECT_TRUE(server.with_opcode(tftp_op_error).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerError,
    ::testing::Values(server_error_case{"ToARead", tftp_kind_read, tftp_op_rrq, 0},
                      server_error_case{"InADownload", tftp_kind_read, tftp_op_ack, 2},
                      server_error_case{"ToAWrite", tftp_kind_write, tftp_op_wrq, 0},
                      server_error_case{"InAnUpload", tftp_kind_write, tftp_op_data, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Transfer, AnUnexpectedOpcodeIsAnsweredWithAnErrorAndTheTransferFails) {
    server.script = [&](const seen& s) -> std::optional<std::vector<bytes>> {
        if (s.opcode() == tftp_op_rrq) return std::vector<bytes>{{0, 6, 0, 1, 'x', 0}};  // an option ACK
        // Since the server never reacts to the station's ERROR, every resend of it can be counted.
        return std::vector<bytes>{};  // and silence after it
    };
    EXPECT_EQ(tftp_transfer(server.ip, tftp_kind_read, name), -1);
    const auto errors = server.with_opcode(tftp_op_error);
    // The ERROR goes with the usual resends, to the port that sent the
    // unexpected packet.
    ASSERT_EQ(errors.size(), 6u);
    for (const seen& e : errors) {
        // Opcode 5, error code 0 and an empty message, of which only the closing zero byte
        // remains.
        EXPECT_EQ(e.packet, (bytes{0, 5, 0, 0, 0}));
        EXPECT_EQ(e.to_port, transfer_port);
    }
}

TEST_F(Transfer, OnlyTheSecondByteOfTheOpcodeNamesAPacket) {
    server.file = sequence(100);
    server.script = [&](const seen& s) -> std::optional<std::vector<bytes>> {
        // Only the answer to the request is altered. The file is one short block, so that packet
        // alone decides whether the download succeeds.
        if (s.opcode() != tftp_op_rrq) return std::nullopt;
        bytes data = server.block_of_file(1);
        // The high byte of the opcode is normally zero; the packet must still be taken as DATA
        // because its second byte is unchanged.
        data[0] = 0x7F;
        return std::vector<bytes>{data};
    };
    ASSERT_EQ(tftp_transfer(server.ip, tftp_kind_read, name), 0);
    EXPECT_EQ(contents(name), server.file);
}

struct refused_reply_case {
    const char* label;
    size_t length;  // of the bad reply
};

class RefusedReply : public Transfer, public ::testing::WithParamInterface<refused_reply_case> {};

// The bad reply reaches the transfer socket first; it is thrown away, the
// request goes again after a second and the good reply is taken.
TEST_P(RefusedReply, IsDroppedAndTheRequestSentAgain) {
    server.file = sequence(600, 9);
    int requests = 0;
    server.script = [&](const seen& s) -> std::optional<std::vector<bytes>> {
        // The counter spoils just the first reply; the repeated request gets the real block 1.
        if (s.opcode() == tftp_op_rrq && requests++ == 0) {
            // The lengths are unsigned, so without the condition a length of 2 or 3 would wrap to
            // a huge size. Those two cases start as a bare 4-byte header, which the resize cuts
            // short. The 0xEE filling would show up in the file if a long reply were accepted.
            bytes bad = data_packet(1, bytes(GetParam().length > 4 ? GetParam().length - 4 : 0, 0xEE));
            bad.resize(GetParam().length);
            return std::vector<bytes>{bad};
        }
        return std::nullopt;
    };
    ASSERT_EQ(tftp_transfer(server.ip, tftp_kind_read, name), 0);
    EXPECT_EQ(contents(name), server.file);
    // The first request and one resend: a bad reply costs a wait but does not end the transfer.
    EXPECT_EQ(server.with_opcode(tftp_op_rrq).size(), 2u);
}

// 521 is one byte more than the longest reply that is taken, which the next test pins at 520.
// Lengths 3 and 2 end inside and before the block number.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedReply,
                         ::testing::Values(refused_reply_case{"LongerThanTheBuffer", 521},
                                           refused_reply_case{"OfTheLargestDatagram", 2048},
                                           refused_reply_case{"DataWithoutBlockNumber", 3},
                                           refused_reply_case{"OpcodeOnly", 2}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Transfer, AReplyOfExactlyTheBufferIsTaken) {
    // 520 bytes: a DATA packet with 516 bytes of data, of which the
    // station keeps them all as one more than a full block.
    server.file = sequence(100);
    server.script = [&](const seen& s) -> std::optional<std::vector<bytes>> {
        if (s.opcode() != tftp_op_rrq) return std::nullopt;
        return std::vector<bytes>{data_packet(1, sequence(516, 4))};
    };
    ASSERT_EQ(tftp_transfer(server.ip, tftp_kind_read, name), 0);
    EXPECT_EQ(contents(name), sequence(516, 4));
    // The 516-byte block counts as the last one. The server sends nothing after ACK 1, as 512 is
    // already past its 100-byte file, so a station still waiting for more would have repeated the
    // ACK.
    EXPECT_EQ(server.with_opcode(tftp_op_ack).size(), 1u);
}

// Each case is a first DATA packet whose block number has no place in the file.
struct unplaceable_case {
    const char* label;
    uint16_t block;
};

class UnplaceableBlock : public Transfer, public ::testing::WithParamInterface<unplaceable_case> {};

TEST_P(UnplaceableBlock, FailsTheDownloadAndTellsTheServer) {
    server.script = [&](const seen& s) -> std::optional<std::vector<bytes>> {
        if (s.opcode() == tftp_op_rrq) return std::vector<bytes>{data_packet(GetParam().block, sequence(512))};
        // With the server silent, an ERROR that waited for an answer would be resent and counted
        // more than once.
        return std::vector<bytes>{};
    };
    EXPECT_EQ(tftp_transfer(server.ip, tftp_kind_read, name), -1);
    EXPECT_FALSE(exists(name));
    // The block is not stored, so it must not be acknowledged either.
    EXPECT_TRUE(server.with_opcode(tftp_op_ack).empty());
    const auto errors = server.with_opcode(tftp_op_error);
    ASSERT_EQ(errors.size(), 1u);  // once, without waiting for an answer
    EXPECT_EQ(errors[0].packet, (bytes{0, 5, 0, 0, 0}));
}

// 32769 is the first number above the highest one accepted, which the next test covers; 65535 is
// the largest a 16-bit field holds, and 0 lies before the first block.
INSTANTIATE_TEST_SUITE_P(Blocks, UnplaceableBlock,
                         ::testing::Values(unplaceable_case{"Block32769", 32769}, unplaceable_case{"Block65535", 65535},
                                           unplaceable_case{"Block0", 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Transfer, TheLastPlaceableBlockIsWrittenAt16MegabytesLessOneBlock) {
    server.script = [&](const seen& s) -> std::optional<std::vector<bytes>> {
        // The download starts straight at block 32768, without the ones before it. Its three bytes
        // make it a short block, so it is also the last.
        if (s.opcode() == tftp_op_rrq) return std::vector<bytes>{data_packet(32768, bytes{1, 2, 3})};
        return std::nullopt;
    };
    ASSERT_EQ(tftp_transfer(server.ip, tftp_kind_read, name), 0);
    struct stat st;
    ASSERT_EQ(stat(host(name).c_str(), &st), 0);
    // Block n is written at (n - 1) * 512, here 32767 * 512 = 16776704, and three bytes more give
    // 16776707. The size alone proves the offset, so the file need not be read back.
    EXPECT_EQ(st.st_size, 32767 * 512 + 3);
}

TEST_F(Transfer, ADownloadThatCannotWriteItsFileFailsAndTellsTheServer) {
    server.file = sequence(100);
    server.script = [](const seen& s) -> std::optional<std::vector<bytes>> {
        if (s.opcode() == tftp_op_error) return std::vector<bytes>{};
        return std::nullopt;
    };
    // No directory of that name: the file cannot be created.
    EXPECT_EQ(tftp_transfer(server.ip, tftp_kind_read, "NODIR\\FILE.BIN"), -1);
    // An ACK would tell the server that the block had been stored.
    EXPECT_TRUE(server.with_opcode(tftp_op_ack).empty());
    EXPECT_EQ(server.with_opcode(tftp_op_error).size(), 1u);
}

TEST_F(Transfer, AnUploadOfAMissingFileFailsBeforeAnythingIsSent) {
    EXPECT_EQ(tftp_transfer(server.ip, tftp_kind_write, "NONE.BIN"), -1);
    // The local file is opened before the write request goes out, so the server never learns of
    // the attempt.
    EXPECT_TRUE(server.received.empty());
}

TEST_F(Transfer, AFileThatShrinksDuringAnUploadFailsIt) {
    make_file(name, sequence(1500));
    server.script = [&](const seen& s) -> std::optional<std::vector<bytes>> {
        // The file is cut to 300 bytes while DATA 1 is being answered, and the server still
        // acknowledges that block. Block 2 would start at byte 512, now past the end.
        if (s.opcode() == tftp_op_data && s.block() == 1) make_file(name, sequence(300));
        return std::nullopt;
    };
    EXPECT_EQ(tftp_transfer(server.ip, tftp_kind_write, name), -1);
    std::vector<uint16_t> sent;
    for (const seen& s : server.with_opcode(tftp_op_data)) sent.push_back(s.block());
    // Block 2 is never sent, not even as an empty block, which the server would take for the
    // regular end of the file.
    EXPECT_EQ(sent, (std::vector<uint16_t>{1}));
}

TEST_F(Transfer, ANameTooLongForThePacketFailsBeforeAnythingIsSent) {
    // The request would need 2 + 600 + 1 + 5 + 1 = 609 bytes for the opcode, the name, "octet" and
    // the two closing zeros, more than the 520-byte buffer.
    const std::string long_name(600, 'A');
    EXPECT_EQ(tftp_transfer(server.ip, tftp_kind_read, long_name.c_str()), -1);
    EXPECT_TRUE(server.received.empty());
}

TEST_F(Transfer, TheNameGoesAsTypedAndAnAnswerFromPort69IsFollowed) {
    // libslirp's server answers from its request port.
    server.reply_from_request_port = true;
    server.file = sequence(1100, 8);
    ASSERT_EQ(tftp_transfer(server.ip, tftp_kind_read, "MiXeD.Bin"), 0);
    EXPECT_EQ(server.requested_name, "MiXeD.Bin");
    // The Linux path is case-sensitive, so the local file too must have been created with the name
    // as typed.
    EXPECT_EQ(contents("MiXeD.Bin"), server.file);
    // The station sends to whichever port the reply came from and does not insist on a separate
    // transfer port.
    for (const seen& s : server.with_opcode(tftp_op_ack)) EXPECT_EQ(s.to_port, tftp_server_port);
}

TEST_F(Transfer, AnUploadToAServerAnsweringFromPort69Arrives) {
    server.reply_from_request_port = true;
    const bytes file = sequence(1024, 6);
    make_file(name, file);
    ASSERT_EQ(tftp_transfer(server.ip, tftp_kind_write, name), 0);
    EXPECT_EQ(server.uploaded, file);
    // 1024 bytes take three DATA packets, the last one empty, and all of them must follow the port
    // of the first ACK.
    for (const seen& s : server.with_opcode(tftp_op_data)) EXPECT_EQ(s.to_port, tftp_server_port);
}

TEST_F(Transfer, AServerWhoseAddressIsNotFoundFailsTheTransfer) {
    // Nobody answers ARP for this address.
    EXPECT_EQ(tftp_transfer(0x0A000009, tftp_kind_read, name), -1);
    EXPECT_TRUE(server.received.empty());
}

TEST_F(Transfer, TheSocketsAndTheBufferGoBackToTheHeap) {
    server.file = sequence(700);
    // Taken with the stack already running, so the comparison covers just what the transfer
    // allocates. Its 700 bytes are two blocks, enough to pass through the receive loop more than
    // once.
    const uint32_t free_before = kcorefree();
    ASSERT_EQ(tftp_transfer(server.ip, tftp_kind_read, name), 0);
    EXPECT_EQ(kcorefree(), free_before);
    // An empty list means that no UDP socket was left open.
    EXPECT_EQ(udp_list, nullptr);
}

TEST_F(Transfer, TheStackOfThisProgramHasNetPing) {
    uint32_t stamp = 0;
    EXPECT_EQ(net_ping(server.ip, 0x1234, 64, 0, &stamp), 0);
    // The server counts the echo request but sends no reply, so the result 0 above does not depend
    // on an answer.
    EXPECT_EQ(server.echo_requests, 1);
    EXPECT_NE(stamp, 0u);
}

}  // namespace
