// The BIOS keyboard buffer, the keyboard interrupt, and the host terminal
// and key script that type into it.
#include "pc/bios/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos/dos.h"
#include "pc/host.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/bios/screen.h"
#include "pc/terminal.h"

namespace pc {
namespace {

// The buffer as the BIOS keeps it: head and tail are offsets from 0040:0000
// into a ring of 16 words, one of which always stays empty.
constexpr uint32_t bda_shift_flags = 0x417;
// The head is where the next key is read and the tail where the next one is written; equal offsets
// mean an empty buffer.
constexpr uint32_t bda_buffer_head = 0x41A;
constexpr uint32_t bda_buffer_tail = 0x41C;
constexpr uint16_t buffer_start = 0x1E;
// First offset past the ring, which therefore covers linear addresses 0x41E to 0x43D.
constexpr uint16_t buffer_end = 0x3E;
constexpr int keyboard_irq = 1;

uint16_t load16(uint32_t linear) {
    uint16_t value;
    std::memcpy(&value, real_memory(linear), 2);
    return value;
}

void store16(uint32_t linear, uint16_t value) { std::memcpy(real_memory(linear), &value, 2); }

// Steps by one word and wraps: 0x1E becomes 0x20, while 0x3C would become 0x3E and so returns to
// 0x1E.
uint16_t advance(uint16_t offset) {
    offset = uint16_t(offset + 2);
    return offset == buffer_end ? buffer_start : offset;
}

// Keys typed but not yet taken in by the keyboard interrupt. Nothing typed
// is lost: keys wait here while the BIOS buffer is full.
std::deque<uint16_t> typed;
native_entry keyboard_interrupt_entry;

// Progress through the key script. `next` counts the steps already pressed, and `press` is the
// timer that is armed when a wait begins and presses the step that is due.
struct script_state {
    key_script script;
    size_t next = 0;
    bool waiting = false;        // the program found the buffer empty
    uint64_t waiting_since = 0;  // platform clock
    timer_event press{};
};
script_state scripted;
void (*wait_hook)() = nullptr;
void (*key_hook)() = nullptr;

// A repeating script does not run out, but an empty one has no step even then. Callers check this
// before current_step(), which needs at least one step.
bool script_has_step() {
    return scripted.next < scripted.script.steps.size() ||
           (scripted.script.repeat_last && !scripted.script.steps.empty());
}

// Stays on the last step once `next` has passed it: with the single step of an "auto:" script,
// `next` becomes 1 and step 0 is still returned. On an empty script the subtraction would wrap
// round.
const key_script_step& current_step() {
    size_t last = scripted.script.steps.size() - 1;
    return scripted.script.steps[scripted.next < last ? scripted.next : last];
}

void press_scripted(void*) {
    if (!script_has_step()) return;
    // Taken as a copy, because the key hook that keyboard_type() calls could install another
    // script and free the steps a reference would point into.
    const key_script_step step = current_step();
    if (scripted.next < scripted.script.steps.size()) ++scripted.next;
    if (step.what == key_script_step::kind::ctrl_break) {
        dos_raise_break();
        note_activity();
        // A break does not end the wait: the next step follows on time.
        scripted.waiting = false;
        return;
    }
    keyboard_type(step.key);
}

// Runs on each look at an empty buffer, but only the first of a wait gets past the guard, so a
// program that polls does not keep restarting the clock.
void start_waiting() {
    if (scripted.waiting) return;
    scripted.waiting = true;
    scripted.waiting_since = now_ns();
    if (wait_hook) wait_hook();
    screen_refresh();
    if (script_has_step()) {
        scripted.press.fire = press_scripted;
        // Counted from the start of the wait, in nanoseconds: 250 ms is due 250000000 after
        // waiting_since, and a step without a wait is due at once. The widening comes first
        // because the product would overflow 32 bits from 4295 ms on.
        arm(scripted.press, scripted.waiting_since + uint64_t(current_step().wait_ms) * 1000000);
    }
}

// If a key from elsewhere ends the wait first, the scripted press is called off but its step is
// not used up, as `next` moves only in press_scripted(). The step gets its full time again in the
// next wait.
void stop_waiting() {
    scripted.waiting = false;
    disarm(scripted.press);
}

// INT 09h: moves typed keys into the BIOS buffer while there is room.
void keyboard_interrupt(registers&) {
    while (!typed.empty() && keyboard_buffer_put(typed.front())) typed.pop_front();
    // Sent even when keys are left in `typed`; keyboard_buffer_take() raises the interrupt again
    // once there is room.
    outportb(pic_master_command, pic_eoi);
}

// ---- the host terminal ----

struct escape_key {
    const char* sequence;  // after ESC
    uint16_t key;
};
// Terminals differ in what they send, so one key can have several entries: Home arrives as [H, OH
// or [1~.
constexpr escape_key escape_keys[] = {
    {"[A", 0x4800}, {"[B", 0x5000}, {"[C", 0x4D00}, {"[D", 0x4B00}, {"[H", 0x4700}, {"[F", 0x4F00},
    {"OH", 0x4700}, {"OF", 0x4F00}, {"[1~", 0x4700}, {"[4~", 0x4F00}, {"[2~", 0x5200}, {"[3~", 0x5300},
    {"[5~", 0x4900}, {"[6~", 0x5100}, {"OP", 0x3B00}, {"OQ", 0x3C00}, {"OR", 0x3D00}, {"OS", 0x3E00},
    {"[11~", 0x3B00}, {"[12~", 0x3C00}, {"[13~", 0x3D00}, {"[14~", 0x3E00}, {"[15~", 0x3F00},
    {"[17~", 0x4000}, {"[18~", 0x4100}, {"[19~", 0x4200}, {"[20~", 0x4300}, {"[21~", 0x4400},
    {"[23~", 0x8500}, {"[24~", 0x8600},
};

// Turns the bytes of one read into keys. An escape sequence arrives in one
// read; an ESC at the end of a read is the Esc key itself.
void decode_terminal_bytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        if (b == 0x1B && i + 1 < count) {
            bool matched = false;
            for (const escape_key& e : escape_keys) {
                size_t length = std::strlen(e.sequence);
                // The length test comes first so that memcmp() does not read past the bytes
                // received.
                if (i + 1 + length <= count && std::memcmp(bytes + i + 1, e.sequence, length) == 0) {
                    keyboard_type(e.key);
                    // Skips the sequence, and the loop's own step accounts for the ESC: with ESC [
                    // A at index 0, i becomes 2 here and 3 for the next byte.
                    i += length;
                    matched = true;
                    break;
                }
            }
            // An unknown sequence falls through, so its ESC is typed as the Esc key and the bytes
            // after it as ordinary characters.
            if (matched) continue;
        }
        // Without this a line feed would become Ctrl-J in key_for_character().
        if (b == '\r' || b == '\n')
            keyboard_type(key_enter);
        else if (b == 0x7F)
            keyboard_type(key_backspace);
        else
            keyboard_type(key_for_character(b));
    }
}

void on_terminal_input(void*, int fd, short) {
    uint8_t bytes[64];
    ssize_t n = ::read(fd, bytes, sizeof bytes);
    // EINTR and EAGAIN keep the watch, as input may still come. End of input or another error
    // drops it, since poll would otherwise go on reporting the descriptor.
    if (n > 0) {
        decode_terminal_bytes(bytes, size_t(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        unwatch_fd(fd);  // the terminal is gone; no more keys from it
    }
}

// ---- script parsing ----

struct named_key {
    const char* name;
    uint16_t key;
};
// Names are in lower case because parse_key_script() lowers the text before comparing.
constexpr named_key named_keys[] = {
    {"esc", 0x011B},   {"enter", 0x1C0D}, {"tab", 0x0F09},   {"backspace", 0x0E08}, {"space", 0x3920},
    {"up", 0x4800},    {"down", 0x5000},  {"left", 0x4B00},  {"right", 0x4D00},     {"home", 0x4700},
    {"end", 0x4F00},   {"pgup", 0x4900},  {"pgdn", 0x5100},  {"ins", 0x5200},       {"del", 0x5300},
    {"f1", 0x3B00},    {"f2", 0x3C00},    {"f3", 0x3D00},    {"f4", 0x3E00},        {"f5", 0x3F00},
    {"f6", 0x4000},    {"f7", 0x4100},    {"f8", 0x4200},    {"f9", 0x4300},        {"f10", 0x4400},
    {"f11", 0x8500},   {"f12", 0x8600},   {"lt", 0x333C},    {"gt", 0x343E},
};

// Nine digits at most keep the value within 999999999, so it cannot overflow 32 bits. `out` is
// left alone on failure.
bool parse_milliseconds(const std::string& text, uint32_t& out) {
    if (text.empty() || text.size() > 9) return false;
    uint32_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        value = value * 10 + uint32_t(ch - '0');
    }
    out = value;
    return true;
}

}  // namespace

uint16_t key_for_character(uint8_t ch) {
    // Scan codes of the US layout, by character.
    static const char rows[][14] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    // Each string lines up with the one in `rows`, so a shifted character gets the scan code of
    // its unshifted partner.
    static const char shifted[][14] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    // Scan code of the first key in each row; the others count up from it. 'e' is at index 2 of
    // the second row, so 0x10 + 2 gives the key 0x1265.
    static const uint8_t first_scan[] = {0x02, 0x10, 0x1E, 0x2B};
    if (ch == ' ') return 0x3920;
    if (ch == '\r') return key_enter;
    if (ch == '\t') return key_tab;
    if (ch == 0x1B) return key_escape;
    if (ch == '\b') return key_backspace;
    // A control character takes the scan code of its letter and keeps its own value: 3 looks up
    // 'c', 0x2E63, and returns 0x2E03. Tab, Enter and Backspace are matched above, or they would
    // come out as Ctrl-I, Ctrl-M and Ctrl-H.
    if (ch >= 1 && ch <= 26) return uint16_t(key_for_character(uint8_t('a' + ch - 1)) & 0xFF00) | ch;
    // Has to be ruled out before strchr(), which would find the zero that ends the string.
    if (ch == 0) return 0;
    for (int r = 0; r < 4; ++r) {
        const char* base = rows[r];
        const char* at = std::strchr(base, ch);
        if (!at) {
            base = shifted[r];
            at = std::strchr(base, ch);
        }
        if (at) return uint16_t((first_scan[r] + (at - base)) << 8 | ch);
    }
    // Characters on none of the rows, such as those from 0x80 up, get scan code 0.
    return ch;
}

void keyboard_reset() {
    store16(bda_buffer_head, buffer_start);
    store16(bda_buffer_tail, buffer_start);
    *real_memory(bda_shift_flags) = 0;
    store16(0x480, buffer_start);  // buffer start and end, as AT BIOSes keep them
    store16(0x482, buffer_end);
    typed.clear();
    disarm(scripted.press);
    // The script stays installed but starts again from its first step.
    scripted.next = 0;
    scripted.waiting = false;
    make_native_entry(keyboard_interrupt_entry, keyboard_interrupt);
    set_vector(0x09, &keyboard_interrupt_entry);
}

bool keyboard_buffer_put(uint16_t key) {
    uint16_t tail = load16(bda_buffer_tail);
    uint16_t next = advance(tail);
    // Moving the tail onto the head would make a full buffer look empty, so the key is refused
    // while one word is still free.
    if (next == load16(bda_buffer_head)) return false;
    // The key is stored before the tail moves, so the tail does not cover a word that is not yet
    // written.
    store16(0x400 + tail, key);
    store16(bda_buffer_tail, next);
    note_activity();
    return true;
}

// Leaves `key` untouched when it returns false. This is the one place that starts a wait, and
// keyboard_buffer_take() reaches it through here.
bool keyboard_buffer_peek(uint16_t& key) {
    uint16_t head = load16(bda_buffer_head);
    if (head == load16(bda_buffer_tail)) {
        start_waiting();
        return false;
    }
    key = load16(0x400 + head);
    return true;
}

bool keyboard_buffer_take(uint16_t& key) {
    if (!keyboard_buffer_peek(key)) return false;
    store16(bda_buffer_head, advance(load16(bda_buffer_head)));
    stop_waiting();
    // Keys that found the buffer full come in now that there is room.
    if (!typed.empty()) raise_irq(keyboard_irq);
    return true;
}

uint8_t keyboard_shift_flags() { return *real_memory(bda_shift_flags); }

// The key has to be in the queue before the interrupt is raised, because the handler takes its
// keys from there.
void keyboard_type(uint16_t key) {
    if (key_hook) key_hook();
    typed.push_back(key);
    raise_irq(keyboard_irq);
    note_activity();
}

// On failure `out` may hold the steps parsed so far, so it is meaningful only when the result is
// true.
bool parse_key_script(const std::string& text, key_script& out, std::string& error) {
    out = key_script{};
    if (text.rfind("auto:", 0) == 0) {
        uint32_t ms;
        if (!parse_milliseconds(text.substr(5), ms) || ms == 0) {
            error = "auto: needs a number of milliseconds from 1 to 999999999";
            return false;
        }
        // "auto:500" becomes a single Enter step with a wait of 500 ms, which repeat_last keeps
        // current.
        out.steps.push_back({key_script_step::kind::key, key_enter, ms});
        out.repeat_last = true;
        return true;
    }
    // Wait for the next step, set by <wait:MS> and cleared by the step that uses it:
    // "<wait:500>ab" gives 'a' 500 ms and 'b' none. Of two waits in a row the later one counts.
    uint32_t wait = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t ch = uint8_t(text[i]);
        if (ch != '<') {
            if (ch == '>') {
                error = "\">\" outside a named key (write <gt>)";
                return false;
            }
            out.steps.push_back({key_script_step::kind::key, key_for_character(ch), wait});
            wait = 0;
            continue;
        }
        size_t close = text.find('>', i);
        if (close == std::string::npos) {
            error = "unterminated <name> at position " + std::to_string(i + 1);
            return false;
        }
        std::string name = text.substr(i + 1, close - i - 1);
        for (char& c : name) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // Leaves i on the ">", which the loop then steps past.
        i = close;
        if (name.rfind("wait:", 0) == 0) {
            if (!parse_milliseconds(name.substr(5), wait)) {
                error = "<wait:MS> needs a number of milliseconds";
                return false;
            }
            continue;
        }
        if (name == "break") {
            out.steps.push_back({key_script_step::kind::ctrl_break, 0, wait});
            wait = 0;
            continue;
        }
        // Turns the letter into its control character: "ctrl-c" gives 3, and so the key 0x2E03.
        if (name.size() == 6 && name.rfind("ctrl-", 0) == 0 && name[5] >= 'a' && name[5] <= 'z') {
            out.steps.push_back({key_script_step::kind::key, key_for_character(uint8_t(name[5] - 'a' + 1)), wait});
            wait = 0;
            continue;
        }
        const named_key* found = nullptr;
        for (const named_key& k : named_keys)
            if (name == k.name) found = &k;
        if (!found) {
            error = "unknown key <" + name + ">";
            return false;
        }
        out.steps.push_back({key_script_step::kind::key, found->key, wait});
        wait = 0;
    }
    if (wait != 0) {
        error = "<wait:MS> at the end, with no key after it";
        return false;
    }
    return true;
}

// Calls off a press armed for the old script. With `waiting` cleared, the next look at an empty
// buffer starts a fresh wait and arms the new script's first step.
void keyboard_set_script(const key_script& script) {
    disarm(scripted.press);
    scripted.script = script;
    scripted.next = 0;
    scripted.waiting = false;
}

void keyboard_attach_host() {
    if (!terminal_enter_raw(STDIN_FILENO)) return;
    watch_fd(STDIN_FILENO, POLLIN, on_terminal_input, nullptr);
}

// Null removes a hook, as both are tested before they are called.
void keyboard_set_wait_hook(void (*hook)()) { wait_hook = hook; }
void keyboard_set_key_hook(void (*hook)()) { key_hook = hook; }

}  // namespace pc
