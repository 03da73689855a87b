// TFTPXFER, the TFTP client, on the emulated PC.
#include "pc/machine.h"
#include "tftp/program.h"

int program_main(int argc, char** argv) { return tftpxfer_main(argc, argv); }
