// The DOS path of a requested file, and the names it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "terminal/web/server.h"

namespace {

// The directory may be null, for a path without one in front, and the extension may be null, for a
// name without a "." added.
struct path_case {
    const char* directory;
    std::string name;
    const char* extension;
    const char* path;  // null: refused
};

TEST(web_path, builds_dos_paths_and_refuses_names_that_leave_the_directory) {
    // The 9 are 4 for "web\", 4 for ".htm" and 1 for the terminator. The case with one more "n" is
    // refused, not shortened.
    const std::string longest(web_path_size - 9, 'n');  // "web\" + name + ".htm" fills the buffer
    // "/", "\" and "." parts fall away, but a part that is exactly ".." refuses the whole name,
    // even where it would lead back inside. "/c:d:x" loses everything up to its last colon; a
    // colon further in, or in the extension, is refused.
    const path_case cases[] = {
        {"web", "/index", "sht", "web\\index.sht"},
        {"web", "/logo", "gif", "web\\logo.gif"},
        {"web", "/sub/page", "htm", "web\\sub\\page.htm"},
        {"web", "///x", "htm", "web\\x.htm"},
        {nullptr, "/x", "htm", "x.htm"},
        {"web", "/x", nullptr, "web\\x"},
        // ".." inside a name is a name.
        {"web", "/a.", "htm", "web\\a..htm"},
        {"web", "/../x", "htm", nullptr},
        {"web", "/a/../../x", "htm", nullptr},
        {"web", "/a/..", nullptr, nullptr},
        {"web", "..", "htm", nullptr},
        {"web", "/a\\..\\x", "htm", nullptr},       // a "\" in the request counts too
        {"web", "/a..b", "htm", "web\\a..b.htm"},
        {"web", "/x.y", "htm", "web\\x.y.htm"},
        {"web", "/./x", "htm", "web\\x.htm"},
        {"web", "/././x", "htm", "web\\x.htm"},
        // A drive in front is dropped: the name stays inside the directory.
        {"web", "/c:/autoexec", "bat", "web\\autoexec.bat"},
        {"web", "/c:d:x", "htm", "web\\x.htm"},
        {"web", "/a/c:x", "htm", nullptr},
        {"web", "/x", "h:m", nullptr},
        {"web", "/x", "../../y", nullptr},
        {"web", "/x", "a\\b", nullptr},
        {"web", "/" + longest + "n", "htm", nullptr},
        {"web", std::string(300, '/') + "x", "htm", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " ." + (c.extension ? c.extension : "(none)"));
        // The 16 bytes past the allowed size are filled with "#" to show any write beyond it.
        char out[web_path_size + 16];
        std::memset(out, '#', sizeof out);
        const int ok = web_path(c.directory, c.name.c_str(), c.extension, out);
        if (c.path) {
            EXPECT_EQ(ok, 1);
            EXPECT_STREQ(out, c.path);
        } else {
            EXPECT_EQ(ok, 0);
            // A refused name also leaves an empty string, so nothing of a half-built path stays
            // behind.
            EXPECT_STREQ(out, "");
        }
        for (size_t i = web_path_size; i < sizeof out; ++i) ASSERT_EQ(out[i], '#') << "written past the buffer";
    }
}

TEST(web_path, the_longest_name_that_fits_is_taken) {
    // ".ht" is one shorter than ".htm", so the name may be one longer: 4 + 3 + 1 make 8. The same
    // name with "htm" is then one character too many.
    const std::string name(web_path_size - 8, 'n');
    char out[web_path_size];
    ASSERT_EQ(web_path("web", ("/" + name).c_str(), "ht", out), 1);
    EXPECT_EQ(std::string(out), "web\\" + name + ".ht");
    EXPECT_EQ(web_path("web", ("/" + name).c_str(), "htm", out), 0);
}

}  // namespace
