// GRAFDEMO run whole and unattended: headless, driven by a key script,
// writing a snapshot at every key wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/graphics/png.h"

namespace {

namespace fs = std::filesystem;

struct run_result {
    int status = -1;  // exit status, or -1 when killed
    std::string output;
};

// Runs a copy of the program with extra settings (an empty value unsets
// the variable); output is stdout and stderr together.
run_result run_grafdemo(const std::string& program, const std::map<std::string, std::string>& settings,
                        int timeout_seconds = 60) {
    std::string log = ::testing::TempDir() + "grafdemo_run_" + std::to_string(getpid()) + ".log";
    pid_t child = fork();
    if (child == 0) {
        // A machine without ports or network: GRAFDEMO needs neither.
        setenv("PC_NET", "none", 1);
        for (const char* port : {"PC_COM1", "PC_COM2", "PC_COM3", "PC_COM4"}) setenv(port, "none", 1);
        setenv("PC_DISPLAY", "headless", 1);
        // An empty value removes the variable.
        for (const auto& [name, value] : settings) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    run_result result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    result.output = text.str();
    fs::remove(log);
    return result;
}

// The keys of a whole run: a plain key at each pause, an extended key at
// some (whose second code must not reach the next pause), and for the
// demonstrations that run until a key is pressed, a key after a while.
std::string whole_run_keys(bool palette_demo) {
    const std::string pause = "x", running = "<wait:150>x";
    std::string keys = pause + "<up>";            // ReportStatus, ColorDemo
    if (palette_demo) keys += running;            // PaletteDemo
    keys += pause + "<wait:300>x";                // PutPixelDemo, PutImageDemo
    keys += pause + pause;                        // Bar3DDemo, BarDemo
    keys += running + running + running;          // RandomBars, ArcDemo, CircleDemo
    keys += pause + "<f1>" + pause + pause + pause;  // PieDemo, LineRelDemo, LineToDemo, LineStyleDemo, UserLineStyleDemo
    for (int font = 0; font < 22; ++font) keys += pause;  // TextDump, TextDemo
    keys += pause + pause + pause;                // CRTModeDemo: graphics, text, pause
    keys += pause + pause;                        // FillStyleDemo, FillPatternDemo
    keys += running;                              // PolyDemo
    keys += pause;                                // SayGoodbye
    return keys;
}

// One at each of the 44 keys (41 pauses, CRTModeDemo's two, one of them in
// text mode, and the finale's), taken as the key is pressed: a
// demonstration that draws until a key comes shows what it drew.
constexpr size_t snapshots_of_a_whole_run = 44;
// The snapshots (from 0) of RandomBars, ArcDemo, CircleDemo and PolyDemo,
// which draw over the whole screen until their key.
constexpr size_t drawn_until_a_key[] = {7, 8, 9, 42};

class grafdemo_run : public ::testing::Test {
protected:
    void SetUp() override {
        directory = ::testing::TempDir() + "grafdemo_" + std::to_string(getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    std::vector<fs::path> snapshots() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(directory + "/snapshots")) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    // The snapshots as pixel lists; fails the test for a file that is not a
    // PNG of a screen.
    std::vector<std::vector<uint32_t>> pictures() const {
        std::vector<std::vector<uint32_t>> all;
        for (const fs::path& file : snapshots()) {
            int width = 0, height = 0;
            std::vector<uint32_t> pixels;
            EXPECT_TRUE(pc::graphics::read_png(file, width, height, pixels)) << file;
            EXPECT_GE(width, 320) << file;
            all.push_back(std::move(pixels));
        }
        return all;
    }

    std::string directory;
};

TEST_F(grafdemo_run, shows_every_demonstration_and_exits_0_after_the_last) {
    run_result run = run_grafdemo(GRAFDEMO_PATH, {{"PC_KEYS", whole_run_keys(true)},
                                                  {"PC_SNAPSHOTS", directory + "/snapshots"}});
    EXPECT_EQ(run.status, 0) << run.output;
    size_t text_mode = run.output.find("Now you are in text mode.");
    EXPECT_NE(text_mode, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Press any key to go back to graphics...", text_mode), std::string::npos) << run.output;
    // Every screen of every demonstration, no two alike.
    auto all = pictures();
    EXPECT_EQ(all.size(), snapshots_of_a_whole_run);
    std::set<std::vector<uint32_t>> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), all.size());
    for (size_t index : drawn_until_a_key) {
        if (index >= all.size()) break;
        size_t lit = 0;
        for (uint32_t pixel : all[index]) lit += pixel != 0;
        EXPECT_GT(lit, all[index].size() / 10) << "snapshot " << index + 1;
    }
    // Kept for a reviewer to look at.
    fs::remove_all(SNAPSHOT_ARCHIVE);
    fs::create_directories(SNAPSHOT_ARCHIVE);
    for (const fs::path& file : snapshots()) fs::copy_file(file, fs::path(SNAPSHOT_ARCHIVE) / file.filename());
}

TEST_F(grafdemo_run, on_cga_skips_the_palette_and_still_runs_to_the_end) {
    run_result run = run_grafdemo(GRAFDEMO_PATH, {{"PC_KEYS", whole_run_keys(false)},
                                                  {"PC_ADAPTER", "cga"},
                                                  {"PC_SNAPSHOTS", directory + "/snapshots"}});
    EXPECT_EQ(run.status, 0) << run.output;
    // PaletteDemo's key is missing; the 320 x 200 colour mode is shown
    // 320 x 240.
    auto files = snapshots();
    EXPECT_EQ(files.size(), snapshots_of_a_whole_run - 1);
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_FALSE(files.empty());
    ASSERT_TRUE(pc::graphics::read_png(files.front(), width, height, pixels));
    EXPECT_EQ(height * 4, width * 3) << width << "x" << height;
}

TEST_F(grafdemo_run, escape_at_a_pause_ends_it_with_status_1) {
    run_result run = run_grafdemo(GRAFDEMO_PATH, {{"PC_KEYS", "x<up><esc>"}});
    EXPECT_EQ(run.status, 1) << run.output;
}

TEST_F(grafdemo_run, control_break_halts_it_through_the_kernel_with_status_3) {
    run_result run = run_grafdemo(GRAFDEMO_PATH, {{"PC_KEYS", "x<break>x"}});
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_NE(run.output.find("user pressed control break"), std::string::npos) << run.output;
}

TEST_F(grafdemo_run, without_its_font_files_reports_the_graphics_error_and_ends_with_status_1) {
    // A copy of the program in a directory of its own, where no fonts are.
    std::string program = directory + "/grafdemo";
    fs::copy_file(GRAFDEMO_PATH, program);
    run_result run = run_grafdemo(program, {{"PC_KEYS", "xxxxxxxxxx"}});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(" Graphics System Error: Font file not found (TRIPLEX.HSF)"), std::string::npos)
        << run.output;
}

TEST_F(grafdemo_run, a_window_asked_for_with_no_display_stops_it_with_status_2_naming_pc_display) {
    run_result run = run_grafdemo(GRAFDEMO_PATH, {{"PC_DISPLAY", "window"},
                                                  {"DISPLAY", ""},
                                                  {"WAYLAND_DISPLAY", ""},
                                                  {"SDL_VIDEODRIVER", ""},
                                                  {"PC_KEYS", "auto:10"}});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("PC_DISPLAY=window: no window can be opened"), std::string::npos) << run.output;
}

TEST_F(grafdemo_run, a_bad_adapter_setting_stops_it_before_it_starts) {
    run_result run = run_grafdemo(GRAFDEMO_PATH, {{"PC_ADAPTER", "svga"}});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("PC_ADAPTER=svga"), std::string::npos) << run.output;
}

}  // namespace
