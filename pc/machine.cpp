// Building the machine and running a program on it.
#include "pc/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <errno.h>

#include "pc/bios/bios.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos/dos.h"
#include "pc/fault.h"
#include "pc/host.h"
#include "pc/bios/keyboard.h"
#include "pc/memory.h"
#include "pc/nic/nic.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/ports.h"
#include "pc/rtl/rtl.h"
#include "pc/bios/screen.h"
#include "pc/settings.h"
#include "pc/uart/uart.h"

namespace pc {

// Every machine setting is read here, before anything is built, so that a
// bad one stops the program before it starts. Each device's owner adds the
// lines for its settings:
//   services: PC_DRIVE_C, PC_HEAP (options.heap_bytes), PC_KEYS
//   uart:     PC_COM1 .. PC_COM4
//   link:     PC_NET, PC_HOSTFWD, PC_TFTP, PC_PCAP
//   graphics: PC_DISPLAY, PC_SNAPSHOTS, PC_ADAPTER
machine_options options_from_settings() {
    machine_options options;
    options.virtual_clock = setting_choice("PC_CLOCK", "real", {"real", "virtual"}) == 1;
    options.idle = setting_choice("PC_IDLE", "halt", {"halt", "spin"}) == 1 ? idle_mode::spin : idle_mode::halt;
    options.heap_bytes = uint32_t(setting_number("PC_HEAP", 655360, 4096, 1u << 30));
    options.drive_c = setting("PC_DRIVE_C", "");
    if (!options.drive_c.empty()) {
        struct stat st;
        if (stat(options.drive_c.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            bad_setting("PC_DRIVE_C", options.drive_c, "not a directory");
    }
    options.keys = setting("PC_KEYS", "");
    key_script script;
    std::string error;
    if (!parse_key_script(options.keys, script, error)) bad_setting("PC_KEYS", options.keys, error.c_str());
    options.com_ports = uart_settings_from_environment(program_invocation_short_name);
    options.net = nic_options_from_settings(program_invocation_short_name);
    return options;
}

// Every device back to power-on, in the order they depend on one another:
// the clock and the host watches first (devices arm events and watch
// descriptors as they are built), then memory, the port space and the CPU,
// then the devices. Each device's owner adds its reset here:
//   services: bios_reset(), dos, rtl (options.heap_bytes), screen, keyboard
//   uart:     the four COM ports
//   link:     the packet driver and its backend
//   graphics: the framebuffer and its window
void reset_machine(const machine_options& options) {
    // The card's backend lets go of its descriptors and events while they
    // are still its own.
    nic_stop();
    set_clock_kind(options.virtual_clock ? clock_kind::virtual_time : clock_kind::real);
    host_reset();
    memory_reset();
    ports_reset();
    cpu_reset();
    set_idle_mode(options.idle);
    pic_reset();
    pit_reset();
    bios_reset();  // clears the BIOS data area: before the devices that fill it
    screen_reset();
    conio_reset();
    keyboard_reset();
    key_script script;
    std::string error;
    if (!parse_key_script(options.keys, script, error)) machine_fault("key script: %s", error.c_str());
    keyboard_set_script(script);
    heap_reset(options.heap_bytes);
    clear_exit_routines();
    dos_reset();
    char here[PATH_MAX];
    std::string drive = options.drive_c.empty() ? (getcwd(here, sizeof here) ? here : ".") : options.drive_c;
    if (!dos_mount_drive_c(drive, error)) machine_fault("drive C: on %s: %s", drive.c_str(), error.c_str());
    uart_reset(options.com_ports);
    nic_start(options.net);
}

// The run-time library's start-up routines run before program_main; the
// process entry (pc/main.cpp) ends through pc::exit, which runs the exit
// routines.
int run_program(int argc, char** argv, int (*main_routine)(int, char**)) {
    const machine_options options = options_from_settings();
    reset_machine(options);
    screen_attach_host();
    keyboard_attach_host();
    dos_set_program(argc > 0 ? argv[0] : nullptr);
    run_startup_routines();
    return main_routine(argc, argv);
}

}  // namespace pc
