#pragma once
// What the program writes on its console while a piece of a test runs, as
// the screen's byte stream shows it (a line end CR LF is one line feed).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/bios/screen.h"

class console_capture {
public:
    console_capture() {
        stream_ = open_memstream(&text_, &size_);
        pc::screen_set_output(pc::screen_output::stream, stream_);
    }
    ~console_capture() {
        take();
        std::free(text_);
    }
    console_capture(const console_capture&) = delete;
    console_capture& operator=(const console_capture&) = delete;

    // Everything written so far; the capture ends.
    std::string take() {
        if (stream_) {
            pc::screen_set_output(pc::screen_output::none);
            std::fclose(stream_);
            stream_ = nullptr;
            captured_.assign(text_, size_);
        }
        return captured_;
    }

private:
    std::FILE* stream_ = nullptr;
    char* text_ = nullptr;
    size_t size_ = 0;
    std::string captured_;
};
