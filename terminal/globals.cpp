// The program-wide variables of cordwell.h.
#include "terminal/cordwell.h"

#include "pc/memory.h"

// Namespace-scope storage, so every variable starts at zero or null; each port array has
// cordwell_ports + 1 elements, making index cordwell_ports valid.
uint32_t port_speed[cordwell_ports + 1];
int16_t port_irq[cordwell_ports + 1];
uint16_t port_in_use[cordwell_ports + 1];

char* notify_email;
char* syslog_host;
char* web_userid;
char* web_password;

uint32_t byte_count;

const uint16_t* com_base_table() { return static_cast<const uint16_t*>(pc::MK_FP(0x0000, 0x0400)); }
