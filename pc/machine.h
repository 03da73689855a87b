#pragma once
// The machine: reads the settings, builds the devices, runs the start-up
// routines and the program's main, and the exit routines after it.
#include <cstdint>
#include <string>

namespace pc {

// Runs a program on a freshly built machine; returns its exit status.
int run_program(int argc, char** argv, int (*program_main)(int, char**));

// Rebuilds every device to its power-on state, as tests need between cases.
// Tests run on the virtual clock unless they ask otherwise.
struct machine_options {
    bool virtual_clock = true;
    uint32_t heap_bytes = 655360;
};
void reset_machine(const machine_options& options = {});

}  // namespace pc
