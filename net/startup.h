#pragma once
// The stack's start-up from its configuration, as net_start calls it.

// Brings the stack into service once; ends the program with exit status 1
// when the link layer cannot start (or 3 when BOOTP/DHCP was needed and
// failed).
void net_startup_or_exit();
