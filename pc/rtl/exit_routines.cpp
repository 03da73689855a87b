// Start-up and exit routines by priority, and the run-time library's exit.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pc/rtl/rtl.h"
#include "pc/bios/screen.h"
#include "pc/terminal.h"

namespace pc {
namespace {

struct routine_entry {
    void (*routine)();
    uint8_t priority;
    uint64_t order;  // when it was added
};

// Function-local statics: programs add start-up routines from static
// initialisers in other files, before this file's globals may exist.
std::vector<routine_entry>& startup_list() {
    static std::vector<routine_entry> list;
    return list;
}
std::vector<routine_entry>& exit_list() {
    static std::vector<routine_entry> list;
    return list;
}
uint64_t next_order = 0;

}  // namespace

void add_exit_routine(void (*routine)(), uint8_t priority) {
    if (routine) exit_list().push_back({routine, priority, next_order++});
}

void add_startup_routine(void (*routine)(), uint8_t priority) {
    if (routine) startup_list().push_back({routine, priority, next_order++});
}

void run_startup_routines() {
    // A routine may add others; each runs once, in priority order among
    // those not yet run.
    std::vector<bool> done;
    for (;;) {
        auto& list = startup_list();
        done.resize(list.size(), false);
        size_t best = list.size();
        for (size_t i = 0; i < list.size(); ++i) {
            if (done[i]) continue;
            if (best == list.size() || list[i].priority < list[best].priority) best = i;
        }
        if (best == list.size()) return;
        done[best] = true;
        list[best].routine();
    }
}

void clear_exit_routines() { exit_list().clear(); }

void exit(int status) {
    // Each routine is taken off the list before it runs, so an exit routine
    // that calls exit() again continues with the rest instead of looping.
    auto& list = exit_list();
    while (!list.empty()) {
        size_t best = 0;
        for (size_t i = 1; i < list.size(); ++i) {
            const routine_entry& a = list[i];
            const routine_entry& b = list[best];
            if (a.priority > b.priority || (a.priority == b.priority && a.order > b.order)) best = i;
        }
        void (*routine)() = list[best].routine;
        list.erase(list.begin() + long(best));
        routine();
    }
    screen_shutdown();
    terminal_restore();
    std::fflush(nullptr);
    std::exit(status);
}

}  // namespace pc
