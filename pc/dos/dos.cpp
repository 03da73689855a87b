// The INT 21h handler: dispatch to the service areas, the vector, drive,
// version and terminate functions, and the machine's side of DOS.
#include "pc/dos/dos.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "pc/dos/drive.h"
#include "pc/dos/services.h"
#include "pc/rtl/rtl.h"

namespace pc {
namespace {

using namespace dos_services;

native_entry dos_entry;
std::string program_dos_path;

void dos_interrupt(registers& r) {
    succeed(r);
    if (file_call(r) || find_call(r) || clock_call(r) || console_call(r)) return;
    switch (r.ah()) {
    case 0x19:  // current drive: C:
        r.set_al(2);
        return;
    case 0x25:  // set vector
        set_vector(r.al(), r.ds_dx);
        return;
    case 0x30:  // version: 3.30, as the programs expect of a DOS
        r.ax = 0x1E03;
        r.bx = r.cx = 0;
        return;
    case 0x35:  // get vector
        r.es_bx = const_cast<void*>(get_vector(r.al()));
        return;
    case 0x47:  // current directory of a drive: always the root
        if (r.dl() != 0 && r.dl() != 3) return fail(r, 15);
        if (r.ds_si) static_cast<char*>(r.ds_si)[0] = 0;
        return;
    case 0x4C:  // terminate with a status
        pc::exit(r.al());
    default: fail(r, dos_error_invalid_function);
    }
}

std::string short_program_name(const char* host_path) {
    const char* base = std::strrchr(host_path, '/');
    base = base ? base + 1 : host_path;
    dos_names::fcb_name name;
    std::string dos = dos_names::to_fcb(base, dos_names::name_use::create, name) ? dos_names::from_fcb(name)
                                                                                  : dos_names::make_alias(base, 1);
    if (dos.find('.') == std::string::npos) dos += ".EXE";
    return dos;
}

}  // namespace

far_address getvect(uint8_t number) {
    registers r;
    r.set_ah(0x35);
    r.set_al(number);
    int86(0x21, r);
    return r.es_bx;
}

void setvect(uint8_t number, far_address address) {
    registers r;
    r.set_ah(0x25);
    r.set_al(number);
    r.ds_dx = const_cast<void*>(address);
    int86(0x21, r);
}

void dos_reset() {
    make_native_entry(dos_entry, dos_interrupt);
    set_vector(0x21, &dos_entry);
    reset_files();
    reset_find();
    reset_console();
    reset_break();
    dos_set_time_offset(0);
}

bool dos_mount_drive_c(const std::string& host_directory, std::string& error) {
    return dos_drive::mount(host_directory, error);
}

void dos_set_program(const char* host_argv0) {
    char resolved[PATH_MAX];
    const char* path = host_argv0;
    // A bare name was found on PATH; the kernel knows where it really is.
    if (!path || !std::strchr(path, '/')) path = "/proc/self/exe";
    if (!realpath(path, resolved)) std::strcpy(resolved, host_argv0 ? host_argv0 : "PROGRAM");
    program_dos_path = dos_drive::dos_path_of(resolved);
    if (program_dos_path.empty()) program_dos_path = "C:\\" + short_program_name(resolved);
}

const char* program_path() {
    if (program_dos_path.empty()) dos_set_program(nullptr);
    return program_dos_path.c_str();
}

char* getenv(const char* name) { return name ? std::getenv(name) : nullptr; }

}  // namespace pc
