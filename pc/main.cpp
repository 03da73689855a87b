// The process entry of every program: the machine runs the program's main.
#include "pc/machine.h"

int main(int argc, char** argv) { return pc::run_program(argc, argv, program_main); }
