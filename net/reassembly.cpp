// Until reassembly is built, every fragment is dropped: its slot is freed
// and nothing is held, so the receive pool never fills with fragments.
#include "net/reassembly.h"

#include "net/link.h"

uint16_t ip_frag_count = 0;

uint8_t* ip_reassemble(uint8_t* ip_header) {
    pkt_free(ip_header);
    return nullptr;
}

void ip_reassembly_expire() {}
