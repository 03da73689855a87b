#pragma once
// What the reading and the rewriting of the settings file share.

// ini_lock held for the length of a scope, made first if need be.
struct ini_locked {
    ini_locked();
    ~ini_locked();
    ini_locked(const ini_locked&) = delete;
    ini_locked& operator=(const ini_locked&) = delete;
};

#include <cstdint>

// A trimmed line that starts with "#" or ";".
bool ini_is_comment(const char* line);

// Text as a decimal number: optional sign, digits, stops at anything else,
// 0 without digits; too many digits wrap at 32 bits.
int32_t ini_decimal(const char* text);
