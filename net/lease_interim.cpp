// Until the BOOTP/DHCP client is built the station's address never comes
// from a lease, so no lease can run out. The client's own
// dhcp_lease_check replaces this file.
#include "net/lease.h"

int dhcp_lease_check() { return 0; }
