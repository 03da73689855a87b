// DOS console input and output: reads keys through the BIOS (INT 16h),
// writes through the BIOS teletype (INT 10h), and notices Ctrl-Break at the
// status and input calls.
#include "pc/dos/dos.h"
#include "pc/dos/services.h"
#include "pc/bios/screen.h"

namespace pc::dos_services {
namespace {

// The scan code of an extended key whose 0 has been returned already.
int pending_scan = -1;

bool bios_key_waiting() {
    registers r;
    r.set_ah(0x01);
    int86(0x16, r);
    return !(r.flags & flag_zero);
}

// One character of input: waits (halting the CPU) until a key comes; an
// extended key gives 0 now and its scan code at the next call.
uint8_t read_key(bool notice_break) {
    if (pending_scan >= 0) {
        uint8_t scan = uint8_t(pending_scan);
        pending_scan = -1;
        return scan;
    }
    for (;;) {
        if (notice_break) check_break();
        if (bios_key_waiting()) {
            registers r;
            r.set_ah(0x00);
            int86(0x16, r);
            if (r.al() == 0 || r.al() == 0xE0) {
                pending_scan = r.ah();
                return 0;
            }
            return r.al();
        }
        // DOS waits with interrupts on: timer ticks and the keyboard go on.
        screen_refresh();
        enable();
        halt();
    }
}

}  // namespace

void console_write(uint8_t ch) {
    registers r;
    r.set_ah(0x0E);
    r.set_al(ch);
    r.bx = 0x0007;
    int86(0x10, r);
}

void reset_console() { pending_scan = -1; }

bool console_call(registers& r) {
    switch (r.ah()) {
    case 0x01:  // input with echo
        r.set_al(read_key(true));
        console_write(r.al());
        return true;
    case 0x02:  // output
        console_write(r.dl());
        return true;
    case 0x06:  // direct console I/O: DL = FFh reads without waiting
        if (r.dl() != 0xFF) {
            console_write(r.dl());
            return true;
        }
        if (pending_scan >= 0 || bios_key_waiting()) {
            r.set_al(read_key(false));
            r.flags &= uint16_t(~flag_zero);
        } else {
            r.set_al(0);
            r.flags |= flag_zero;
        }
        return true;
    case 0x07:  // input without echo or break check
        r.set_al(read_key(false));
        return true;
    case 0x08:  // input without echo
        r.set_al(read_key(true));
        return true;
    case 0x09: {  // output up to "$"
        const char* text = static_cast<const char*>(r.ds_dx);
        for (unsigned i = 0; text && i < 0xFFFF && text[i] != '$'; ++i) console_write(uint8_t(text[i]));
        return true;
    }
    case 0x0B:  // input status
        check_break();
        r.set_al(pending_scan >= 0 || bios_key_waiting() ? 0xFF : 0x00);
        return true;
    default: return false;
    }
}

}  // namespace pc::dos_services
