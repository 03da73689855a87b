#pragma once
// Checks the network settings that outside input may set (configuration
// file, BOOTP/DHCP replies): every table within its size and every text
// within its buffer.
namespace fuzz {

// Reports a finding (and aborts) when a setting lies outside its storage.
void check_settings();

}  // namespace fuzz
