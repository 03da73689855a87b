#pragma once
// The machine: reads the settings, builds the devices, runs the start-up
// routines and the program's main, and the exit routines after it.
#include <cstdint>
#include <string>

#include "pc/cpu.h"
#include "pc/uart/uart.h"
#include "pc/nic/nic.h"

// Each program defines its main under this name; pc/main.cpp's main() runs
// it on the machine.
extern int program_main(int argc, char** argv);

namespace pc {

// Reads every machine setting (a bad one exits with status 2 before
// anything is built), builds the machine and runs the program on it;
// returns its exit status.
int run_program(int argc, char** argv, int (*program_main)(int, char**));

// Rebuilds every device to its power-on state, as tests need between cases.
// Tests run on the virtual clock unless they ask otherwise. Each device's
// settings have a field here whose default suits tests; run_program fills
// them from the environment.
struct machine_options {
    bool virtual_clock = true;
    uint32_t heap_bytes = 655360;
    idle_mode idle = idle_mode::halt;
    std::string drive_c;  // host directory of drive C:; empty: the current directory
    std::string keys;     // the key script (PC_KEYS syntax, see pc/keyboard.h)
    uart_port_settings com_ports{};  // PC_COM1..4; tests: every port absent
    nic_options net;  // tests: no network unless they ask for one
};
void reset_machine(const machine_options& options = {});

// The options the settings in the environment ask for (a bad setting exits
// with status 2).
machine_options options_from_settings();

}  // namespace pc
