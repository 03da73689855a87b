// The telnet receive decoder: what each byte the client sends becomes, in
// every state, as one table of byte sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/telnet.h"

namespace {

constexpr int16_t ayt = telnet_answer_are_you_there;

struct decode_case {
    const char* name;
    std::vector<uint8_t> received;
    std::vector<int16_t> results;  // every non-zero result, in order
    uint16_t final_state;
};

const decode_case cases[] = {
    {"DataPassesAsItIs", {'a', 'b', 0x7F, 0x80, 0xFE}, {'a', 'b', 0x7F, 0x80, 0xFE}, 1},
    {"NulIsDropped", {'a', 0, 'b'}, {'a', 'b'}, 1},
    {"IacIacIsOne255", {255, 255, 'x'}, {255, 'x'}, 1},
    {"InterruptIsCtrlC", {255, 244, 'x'}, {3, 'x'}, 1},
    {"AreYouThereAsksForAnAnswer", {255, 246, 'x'}, {ayt, 'x'}, 1},
    {"OptionRequestsAreSwallowed", {255, 253, 1, 255, 251, 3, 255, 252, 5, 255, 254, 31, 'k'}, {'k'}, 1},
    {"OtherCommandsAreDropped", {255, 241, 'a', 255, 240, 'b', 255, 249, 'c', 255, 245, 'd'}, {'a', 'b', 'c', 'd'}, 1},
    {"IacAloneWaits", {'a', 255}, {'a'}, 255},
    {"OptionCommandWaitsForItsOption", {255, 253}, {}, 253},
    {"TerminalTypeOfferEntersItsState", {255, 251, 24}, {}, 24},
    // Typing after an offer nobody asked for is data, not negotiation.
    {"TypingAfterATerminalTypeOfferPasses", {255, 251, 24, 'l', 's'}, {'l', 's'}, 1},
    {"TerminalTypeStateTakesACommandByte", {255, 253, 24, 255, 246}, {ayt}, 1},
    {"TerminalTypeStateDropsTheByteAfterAnotherCommand", {255, 252, 24, 241, 'z', 'y'}, {'y'}, 1},
    // The subnegotiation's option byte is dropped; its parameters pass.
    {"SubnegotiationParametersPassAsData", {255, 250, 24, 0, 'V', 'T', 255, 240, 'q'}, {'V', 'T', 'q'}, 1},
};

class Decoder : public ::testing::TestWithParam<decode_case> {};

TEST_P(Decoder, TurnsReceivedBytesIntoData) {
    uint16_t state = telnet_state_new;
    std::vector<int16_t> results;
    for (uint8_t byte : GetParam().received)
        if (int16_t r = telnet_decode(&state, byte)) results.push_back(r);
    EXPECT_EQ(results, GetParam().results);
    EXPECT_EQ(state, GetParam().final_state);
}

INSTANTIATE_TEST_SUITE_P(Cases, Decoder, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
