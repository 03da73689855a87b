// The process entry of every program: the machine runs the program's main.
#include "pc/machine.h"
#include "pc/rtl/rtl.h"

// pc::exit runs the exit routines and restores the terminal on the way out.
int main(int argc, char** argv) { pc::exit(pc::run_program(argc, argv, program_main)); }
