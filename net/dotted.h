#pragma once
// Dotted-decimal IPv4 addresses in text, as the configuration file and the
// gateway table write them.

#include <cstdint>

// 1 when every character is a decimal digit, '.', ' ', '[' or ']' (an empty
// text counts as dotted), else 0.
int ip_is_dotted(const char* text);

// Reads four decimal parts separated by '.', each taken modulo 256, the first
// in the most significant byte. A leading '[' is skipped, blanks may lead a
// part, and a part ends at its first non-digit. A missing '.' before the
// second, third or fourth part gives 0.
uint32_t ip_from_text(const char* text);

// ip_from_text when the text is dotted, else 0.
uint32_t ip_from_dotted(const char* text);
