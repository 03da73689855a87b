#pragma once
// The kernel's DOS guard for the length of a scope: every DOS and run-time
// library file call a CORDWELL thread makes sits inside one, so that no
// other thread enters DOS meanwhile.
#include "kernel/rtos.h"

struct dos_guard {
    dos_guard() { dos_enter(); }
    ~dos_guard() { dos_exit(); }
    dos_guard(const dos_guard&) = delete;
    dos_guard& operator=(const dos_guard&) = delete;
};

// The result of `call()`, made under the guard.
template <class Call>
auto under_dos_guard(Call call) {
    dos_guard guard;
    return call();
}
