// The two 8259s through their ports: masks, priority, end of interrupt,
// cascade, register reads and the initialisation sequence.
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/ports.h"

namespace {

// Interrupts are off, so a request stays in the chips until a test calls pic_acknowledge() as the
// CPU would. That call returns the vector and puts the line in service; an EOI then has to free
// it.
class pic : public ::testing::Test {
protected:
    void SetUp() override {
        pc::reset_machine();
        // Every line open, so each test sees priority alone.
        pc::outportb(pc::pic_master_mask, 0x00);
        pc::outportb(pc::pic_slave_mask, 0x00);
        pc::disable();  // the tests play the CPU's part themselves
    }
    // Names no line: the chip ends the most urgent one it has in service.
    static void eoi_master() { pc::outportb(pc::pic_master_command, pc::pic_eoi); }
    static void eoi_slave() { pc::outportb(pc::pic_slave_command, pc::pic_eoi); }
};

TEST_F(pic, power_on_state_is_the_bios_programming) {
    // Undoes the open masks of SetUp, so that the values read are those of the reset.
    pc::reset_machine();
    EXPECT_EQ(pc::inportb(pc::pic_master_mask), 0xF8);
    EXPECT_EQ(pc::inportb(pc::pic_slave_mask), 0xFF);
    EXPECT_FALSE(pc::pic_pending());
}

TEST_F(pic, masked_line_is_requested_but_not_pending_until_unmasked) {
    pc::outportb(pc::pic_master_mask, 0x10);
    pc::raise_irq(4);
    EXPECT_EQ(pc::pic_request_bits(false), 0x10);
    EXPECT_FALSE(pc::pic_pending());
    // -1 means there was nothing to acknowledge.
    EXPECT_EQ(pc::pic_acknowledge(), -1);
    pc::outportb(pc::pic_master_mask, 0x00);
    EXPECT_TRUE(pc::pic_pending());
    EXPECT_EQ(pc::pic_acknowledge(), 0x0C);
}

TEST_F(pic, slave_mask_blocks_only_its_own_line) {
    pc::outportb(pc::pic_slave_mask, 0x08);  // line 11
    pc::raise_irq(11);
    EXPECT_FALSE(pc::pic_pending());
    pc::raise_irq(12);
    EXPECT_EQ(pc::pic_acknowledge(), 0x74);
}

TEST_F(pic, acknowledge_takes_requests_in_fixed_priority_order) {
    // Raised in a scrambled order; served 0 first, the slave's lines in the
    // place of master line 2.
    for (int line : {7, 12, 3, 0, 8, 15, 1, 5})
        pc::raise_irq(line);
    const int expected[] = {0x08, 0x09, 0x70, 0x74, 0x77, 0x0B, 0x0D, 0x0F};
    for (int vector : expected) {
        EXPECT_EQ(pc::pic_acknowledge(), vector);
        // A slave line is in service on both chips and needs an EOI to each; with only one, the
        // next acknowledge would be held back.
        if (vector >= 0x70)
            eoi_slave();
        eoi_master();
    }
    EXPECT_EQ(pc::pic_acknowledge(), -1);
}

TEST_F(pic, in_service_line_holds_back_itself_and_lower_lines_until_eoi) {
    pc::raise_irq(3);
    EXPECT_EQ(pc::pic_acknowledge(), 0x0B);
    EXPECT_EQ(pc::pic_in_service_bits(false), 0x08);
    // A new request on a line in service is remembered, and is served after the EOI further down.
    pc::raise_irq(3);
    pc::raise_irq(5);
    EXPECT_FALSE(pc::pic_pending());
    pc::raise_irq(1);  // more urgent: nests
    EXPECT_EQ(pc::pic_acknowledge(), 0x09);
    // Bits 1 and 3: the nested line joins the interrupted one.
    EXPECT_EQ(pc::pic_in_service_bits(false), 0x0A);
    eoi_master();  // ends line 1, the most urgent in service
    EXPECT_EQ(pc::pic_in_service_bits(false), 0x08);
    EXPECT_FALSE(pc::pic_pending());
    eoi_master();
    EXPECT_EQ(pc::pic_acknowledge(), 0x0B);
    eoi_master();
    EXPECT_EQ(pc::pic_acknowledge(), 0x0D);
}

TEST_F(pic, specific_eoi_ends_the_named_line) {
    pc::raise_irq(3);
    pc::pic_acknowledge();
    pc::raise_irq(1);
    pc::pic_acknowledge();
    pc::outportb(pc::pic_master_command, pc::pic_specific_eoi | 3);
    EXPECT_EQ(pc::pic_in_service_bits(false), 0x02);
}

TEST_F(pic, cascade_puts_master_line_2_in_service_with_the_slave_line) {
    pc::raise_irq(10);
    EXPECT_EQ(pc::pic_request_bits(false), 0x04);  // the slave asks through IR2
    EXPECT_EQ(pc::pic_acknowledge(), 0x72);
    EXPECT_EQ(pc::pic_in_service_bits(true), 0x04);
    EXPECT_EQ(pc::pic_in_service_bits(false), 0x04);
    // Fully nested: while a slave line is served, even a more urgent slave
    // line waits, but master lines above 2 get through.
    pc::raise_irq(8);
    EXPECT_FALSE(pc::pic_pending());
    pc::raise_irq(1);
    EXPECT_EQ(pc::pic_acknowledge(), 0x09);
    eoi_master();
    eoi_slave();
    eoi_master();
    EXPECT_EQ(pc::pic_acknowledge(), 0x70);
}

TEST_F(pic, master_line_below_the_cascade_waits_for_a_slave_interrupt) {
    pc::raise_irq(9);
    pc::raise_irq(4);
    EXPECT_EQ(pc::pic_acknowledge(), 0x71);
    EXPECT_FALSE(pc::pic_pending());
    eoi_slave();
    EXPECT_FALSE(pc::pic_pending());  // the master still serves line 2
    eoi_master();
    EXPECT_EQ(pc::pic_acknowledge(), 0x0C);
}

TEST_F(pic, ocw3_selects_irr_or_isr_for_the_command_port) {
    pc::raise_irq(4);
    pc::raise_irq(6);
    pc::pic_acknowledge();
    EXPECT_EQ(pc::inportb(pc::pic_master_command), 0x40);  // IRR after reset
    pc::outportb(pc::pic_master_command, pc::pic_ocw3_read_isr);
    EXPECT_EQ(pc::inportb(pc::pic_master_command), 0x10);
    pc::outportb(pc::pic_master_command, pc::pic_ocw3_read_irr);
    EXPECT_EQ(pc::inportb(pc::pic_master_command), 0x40);
}

TEST_F(pic, initialisation_sequence_sets_vector_base_and_clears_masks) {
    // After this command the next writes to the mask port are taken as ICW2, ICW3 and ICW4 in that
    // order, the last because pic_icw1_icw4 announces it. Only then does the port mean the mask
    // again.
    pc::outportb(pc::pic_master_command, pc::pic_icw1 | pc::pic_icw1_icw4);
    pc::outportb(pc::pic_master_mask, 0x50);  // ICW2: vector base
    pc::outportb(pc::pic_master_mask, 0x04);  // ICW3: slave on line 2
    pc::outportb(pc::pic_master_mask, 0x01);  // ICW4: 8086 mode
    EXPECT_EQ(pc::inportb(pc::pic_master_mask), 0x00);
    pc::outportb(pc::pic_master_mask, 0xFE);  // OCW1 again after the sequence
    EXPECT_EQ(pc::inportb(pc::pic_master_mask), 0xFE);
    pc::raise_irq(0);
    EXPECT_EQ(pc::pic_acknowledge(), 0x50);
}

TEST_F(pic, auto_eoi_leaves_nothing_in_service) {
    pc::outportb(pc::pic_master_command, pc::pic_icw1 | pc::pic_icw1_icw4);
    pc::outportb(pc::pic_master_mask, 0x08);
    pc::outportb(pc::pic_master_mask, 0x04);
    pc::outportb(pc::pic_master_mask, pc::pic_icw4_auto_eoi | 0x01);
    pc::raise_irq(5);
    EXPECT_EQ(pc::pic_acknowledge(), 0x0D);
    // The acknowledge itself ended the interrupt, so a handler would have no EOI to send.
    EXPECT_EQ(pc::pic_in_service_bits(false), 0x00);
}

TEST_F(pic, request_lowered_before_acknowledge_is_gone) {
    pc::raise_irq(6);
    pc::lower_irq(6);
    EXPECT_FALSE(pc::pic_pending());
    EXPECT_EQ(pc::pic_request_bits(false), 0x00);
}

TEST_F(pic, line_2_is_redirected_to_line_9) {
    // Input 2 of the master is taken by the slave, so the request appears on the slave's input 1:
    // bit 0x02, vector 0x70 + 1.
    pc::raise_irq(2);
    EXPECT_EQ(pc::pic_request_bits(true), 0x02);
    EXPECT_EQ(pc::pic_acknowledge(), 0x71);
}

TEST_F(pic, acknowledge_hook_runs_after_the_line_is_in_service) {
    // Static so that the lambda can write to it without a capture.
    static uint8_t seen_in_service;
    pc::on_irq_acknowledge(
        11, [](void*) { seen_in_service = pc::pic_in_service_bits(true); }, nullptr);
    pc::raise_irq(11);
    pc::pic_acknowledge();
    EXPECT_EQ(seen_in_service, 0x08);
}

}  // namespace
