#pragma once
// DOS calls made from the FTP thread go through the DOS guard, so that no
// other thread enters DOS in the middle of one.
#include "kernel/rtos.h"

template <typename Call>
auto ftpd_dos(Call&& call) {
    dos_enter();
    auto result = call();
    dos_exit();
    return result;
}
