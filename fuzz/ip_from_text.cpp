// Fuzz target: dotted-decimal addresses in text (ip_from_text and its
// relatives), as the configuration file and the gateway table hand them
// over. The input is read twice: as text, which must parse without reading
// past its end and agree between ip_from_dotted and ip_from_text; and as an
// address with spelling choices (brackets, blanks, leading zeros, what
// follows), written out as text, which must read back as that address.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/dotted.h"

namespace {

[[noreturn]] void finding(const char* what, const std::string& text, uint32_t got, uint32_t want) {
    std::fprintf(stderr, "\nFUZZ FINDING: %s: \"%s\" read as %08x, expected %08x\n", what, text.c_str(), got, want);
    std::abort();
}

// The text exactly as long as the input, so a read past its terminator shows.
void as_text(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const uint32_t parsed = ip_from_text(text.data());
    const uint32_t dotted = ip_from_dotted(text.data());
    const uint32_t want = ip_is_dotted(text.data()) ? parsed : 0;
    if (dotted != want) finding("ip_from_dotted differs from ip_from_text", text.data(), dotted, want);
}

// Spells the address of data[0..3] under the choices in data[4..].
void as_address(const uint8_t* data, size_t size) {
    if (size < 4) return;
    const uint32_t address = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
    const uint8_t choices = size > 4 ? data[4] : 0;
    std::string text;
    if (choices & 0x01) text += '[';
    for (int part = 0; part < 4; ++part) {
        if (part > 0) text += '.';
        const uint8_t spelling = size > size_t(5 + part) ? data[5 + part] : 0;
        text.append(spelling & 0x03, ' ');
        text.append((spelling >> 2) & 0x03, '0');
        unsigned value = (address >> (24 - 8 * part)) & 0xFF;
        // A part may also be written 256 more, which reads the same.
        if (spelling & 0x10) value += 256;
        text += std::to_string(value);
    }
    if (choices & 0x01) text += ']';
    // Whatever follows the fourth part's digits is not read.
    if (choices & 0x02) text += ",10.1.0.0";
    if (choices & 0x04) text += " x";
    const uint32_t parsed = ip_from_text(text.c_str());
    if (parsed != address) finding("a spelled address reads back wrong", text, parsed, address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    as_text(data, size);
    as_address(data, size);
    return 0;
}
