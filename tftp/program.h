#pragma once
// TFTPXFER's main routine: "GET|PUT hostname filename".
#include <cstdint>

// The command word: "put" in any case is an upload, any other word a
// download.
uint16_t tftp_kind_from_word(const char* word);

// Starts the kernel and the stack, runs the transfer the arguments ask for
// and returns the exit status: 0 success, 2 the transfer failed, 3 a usage
// error or a host that cannot be resolved. The stack's start-up ends the
// program itself with 1 (no packet driver) or 3 (BOOTP/DHCP failed).
int tftpxfer_main(int argc, char** argv);
