#pragma once
// Where the stack inside CORDWELL differs from the stack inside TFTPXFER.
// The library is built once per program from the same sources, with
// NET_VARIANT_CORDWELL or NET_VARIANT_TFTPXFER defined; every difference is
// a named constant here so the code reads `if constexpr (...)` and a reader
// finds them all in one place.
#include <cstdint>

#if defined(NET_VARIANT_CORDWELL) == defined(NET_VARIANT_TFTPXFER)
#error "define exactly one of NET_VARIANT_CORDWELL and NET_VARIANT_TFTPXFER"
#endif

namespace net_variant {

#if defined(NET_VARIANT_CORDWELL)
inline constexpr const char* name = "cordwell";
// Receive slots in the link layer's pool (40050 bytes): a server with many
// connections at once needs room for bursts.
inline constexpr uint16_t rx_slots = 25;
#else
inline constexpr const char* name = "tftpxfer";
// One transfer at a time: 10 slots (16020 bytes) are enough.
inline constexpr uint16_t rx_slots = 10;
#endif

}  // namespace net_variant
