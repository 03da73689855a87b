// Building the machine and running a program on it.
#include "pc/machine.h"

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/host.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/ports.h"
#include "pc/settings.h"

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
    set_clock_kind(options.virtual_clock ? clock_kind::virtual_time : clock_kind::real);
    host_reset();
    memory_reset();
    ports_reset();
    cpu_reset();
    set_idle_mode(options.idle);
    pic_reset();
    pit_reset();
}

// The run-time library's start-up and exit routines (services) join here:
// start-up routines before program_main, exit(status) after it.
int run_program(int argc, char** argv, int (*main_routine)(int, char**)) {
    const machine_options options = options_from_settings();
    reset_machine(options);
    return main_routine(argc, argv);
}

}  // namespace pc
