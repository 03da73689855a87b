// The port space and real memory.
#include <gtest/gtest.h>

#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/ports.h"

namespace {

// One byte shared by all the ports claimed for the device; writes shows which of several devices a
// write reached.
struct latch_device {
    uint8_t value = 0;
    int writes = 0;
};

// Odd ports read one more than the stored value, so a test can see that the port number is passed
// on.
uint8_t read_latch(void* device, uint16_t port) { return uint8_t(static_cast<latch_device*>(device)->value + (port & 1)); }

void write_latch(void* device, uint16_t, uint8_t value) {
    auto* latch = static_cast<latch_device*>(device);
    latch->value = value;
    ++latch->writes;
}

class ports : public ::testing::Test {
protected:
    void SetUp() override { pc::reset_machine(); }
};

TEST_F(ports, port_nobody_decodes_reads_ff_and_ignores_writes) {
    pc::outportb(0x2F8, 0x12);
    EXPECT_EQ(pc::inportb(0x2F8), 0xFF);
    EXPECT_EQ(pc::inportb(0xFFFF), 0xFF);
}

TEST_F(ports, claimed_ports_reach_their_device_until_released) {
    latch_device device;
    // Covers 0x3F8 to 0x3FF. The last port is odd and so reads 0x40 + 1, and 0x400 is the first
    // one outside.
    pc::claim_ports(0x3F8, 8, &device, read_latch, write_latch);
    pc::outportb(0x3F8, 0x40);
    EXPECT_EQ(device.writes, 1);
    EXPECT_EQ(pc::inportb(0x3F8), 0x40);
    EXPECT_EQ(pc::inportb(0x3FF), 0x41);
    EXPECT_EQ(pc::inportb(0x400), 0xFF);
    pc::release_ports(0x3F8, 8);
    EXPECT_EQ(pc::inportb(0x3F8), 0xFF);
}

TEST_F(ports, later_claim_replaces_the_earlier_one) {
    latch_device first, second;
    pc::claim_ports(0x2E8, 8, &first, read_latch, write_latch);
    // Takes a single port out of the middle of the first device's range; the first keeps the
    // others, as the write to 0x2E8 shows.
    pc::claim_ports(0x2EC, 1, &second, read_latch, write_latch);
    pc::outportb(0x2EC, 1);
    pc::outportb(0x2E8, 2);
    EXPECT_EQ(second.writes, 1);
    EXPECT_EQ(first.writes, 1);
}

TEST_F(ports, reset_releases_every_claim_but_rebuilds_the_machines_own_chips) {
    latch_device device;
    pc::claim_ports(0x3F8, 8, &device, read_latch, write_latch);
    pc::reset_machine();
    EXPECT_EQ(pc::inportb(0x3F8), 0xFF);
    // The claim is gone, but the PIC answers again with its BIOS mask and not with the 0xFF of an
    // empty port.
    EXPECT_EQ(pc::inportb(pc::pic_master_mask), 0xF8);
}

TEST_F(ports, write_that_unmasks_a_request_delivers_it_before_returning) {
    static int handled;
    // Static for the lambda, which has no captures, and therefore set to 0 by hand.
    handled = 0;
    pc::native_entry entry;
    pc::make_native_entry(entry, [](pc::registers&) { ++handled; });
    pc::set_vector(0x0D, &entry);
    pc::raise_irq(5);
    EXPECT_EQ(handled, 0);
    // 0xD8 is 1101 1000: bit 5 is now clear, and the handler has run by the time the call returns.
    pc::outportb(pc::pic_master_mask, 0xD8);
    EXPECT_EQ(handled, 1);
}

TEST_F(ports, segment_and_offset_name_the_same_byte_as_the_linear_address) {
    // The linear address is segment * 16 + offset: 0x400 + 0x6C = 0x46C.
    EXPECT_EQ(static_cast<uint8_t*>(pc::MK_FP(0x0040, 0x006C)), pc::real_memory(0x46C));
    EXPECT_EQ(static_cast<uint8_t*>(pc::MK_FP(0xB800, 0x0000)), pc::real_memory(0xB8000));
    // 0xFFFF0 + 0xFFFF = 0x10FFEF: the sum goes past 1 MB and does not wrap round to 0.
    EXPECT_EQ(static_cast<uint8_t*>(pc::MK_FP(0xFFFF, 0xFFFF)), pc::real_memory(0x10FFEF));
    *pc::real_memory(0x400) = 0xF8;
    pc::reset_machine();
    // The reset has cleared the byte set before it.
    EXPECT_EQ(*pc::real_memory(0x400), 0);
}

TEST(ports_death, address_beyond_real_memory_stops_the_machine) {
    // The size itself is the first address outside, so the last valid one is 10FFFFh.
    EXPECT_DEATH(pc::real_memory(pc::real_memory_size), "address 110000h is beyond");
}

}  // namespace
