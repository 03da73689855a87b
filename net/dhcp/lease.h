#pragma once
// The DHCP lease as the stack poll sees it.
#include <cstdint>

// Counts the lease down and renews it; 1 once it has run out (then the
// network is disabled for the rest of the run), else 0.
int dhcp_lease_check();
