// Start-up: the default settings file, and settings files that cannot be used.
#include "app_fixture.h"

#include "support/test_support.h"
#include "widgets/ImageCanvas.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::run_python;
using testing_support::TempDir;
using testing_support::windows_of;
using testing_support::WorkingDir;
using testing_support::write_file;

namespace {

TEST_F(AppTest, FirstStartWritesTheDefaultsExactlyAsPythonWould) {
    auto ours = read_file(dir->path() / "settings.json");
    auto py = run_python(R"py(
import json, sys
d = {"bg_color": "white", "alpha": "1", "text_font": "Microsoft YaHei", "text_size": 16,
     "arrow_up": "0up.png", "arrow_down": "0down.png", "shortcut": "<Alt-q>",
     "sound_file": "msg.wav", "sound_on": False, "watchlist": "config.xlsx",
     "qrcode": "weixin.png", "restminutes": 5, "workminutes": 30}
sys.stdout.buffer.write(json.dumps(d, indent=1).replace("\n", "\r\n").encode("ascii"))
)py");
    ASSERT_EQ(py.status, 0);
    EXPECT_EQ(ours, py.output);
    EXPECT_EQ(app->settingsfile(), "settings.json");
}

// The program started for real, in `cwd`, with the display of the test run.
struct ProgramRun {
    int status = -1;
    std::string err;
};

std::string program() {
    return (fs::canonical("/proc/self/exe").parent_path() / "picture-chooser").string();
}

// Starts the program in `cwd` with its standard error going to `err_file`; returns its id.
pid_t spawn_program(const fs::path& cwd, const fs::path& err_file, bool with_display = true) {
    pid_t pid = fork();
    if (pid == 0) {
        fs::current_path(cwd);
        freopen(err_file.c_str(), "w", stderr);
        if (!with_display)
            unsetenv("DISPLAY");
        execl(program().c_str(), program().c_str(), nullptr);
        _exit(127);
    }
    return pid;
}

// Runs the program to its end; with a display, answers its message box with Return through
// the X server, as a user would once the box has the focus.
ProgramRun start_program(const fs::path& cwd, bool with_display) {
    TempDir errdir;
    auto err_file = errdir / "stderr";
    const pid_t pid = spawn_program(cwd, err_file, with_display);
    ProgramRun r;
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        if (with_display)
            for (const auto& w : windows_of(pid)) {
                run_program({"/usr/bin/xdotool", "windowfocus", "--sync", w});
                run_program({"/usr/bin/xdotool", "key", "Return"});
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the pace of the polling
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = read_file(err_file);
    return r;
}

struct Broken {
    const char* what;
    std::string bytes;
};

const std::vector<Broken>& broken_files() {
    static const std::vector<Broken> b = {
        {"invalid JSON", "{\"bg_color\": \"white\",,}"},
        {"top level not an object", "[1, 2, 3]"},
        {"key that is no identifier", "{\"1x\": 1}"},
        {"nested deeper than a save can write",
         "{\"a\": " + std::string(10001, '[') + std::string(10001, ']') + "}"},
    };
    return b;
}

TEST(Startup, BrokenSettingsFileEndsStartUpWithTheFileNamedAndLeavesItUntouched) {
    for (const auto& b : broken_files()) {
        SCOPED_TRACE(b.what);
        TempDir dir;
        write_file(dir / "settings.json", b.bytes);
        {
            WorkingDir cwd(dir.path());
            try {
                PictureChooserApp app;
                ADD_FAILURE() << "start-up went on";
            } catch (const settings::Error& e) {
                EXPECT_NE(std::string(e.what()).find("settings.json"), std::string::npos);
            }
        }
        EXPECT_EQ(read_file(dir / "settings.json"), b.bytes);
    }
}

TEST(Startup, TheProgramReportsABrokenFileOnStandardErrorAndExitsNonZero) {
    for (const auto& b : broken_files()) {
        SCOPED_TRACE(b.what);
        TempDir dir;
        write_file(dir / "settings.json", b.bytes);
        ProgramRun r = start_program(dir.path(), true);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("settings.json"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dir / "settings.json"), b.bytes);
    }
}

TEST(Startup, ASettingsFileThatIsAFifoIsRefusedLikeAFolder) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "settings.json").c_str(), 0600), 0);
    testing_support::FifoUnblocker unblock(dir / "settings.json");
    ProgramRun r = start_program(dir.path(), true);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("settings.json"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_fifo(dir / "settings.json"));
}

TEST(Startup, WithoutADisplayTheProgramSaysSoAndExitsNonZero) {
    TempDir dir;
    ProgramRun r = start_program(dir.path(), false);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.err.empty());
}

// The program started for real in `cwd` and left running until its main window has been on
// screen for `on_screen` (or `seconds` pass); then ended. `ended_early` tells whether it ended
// on its own before that; `titles` are those of the windows found by its process id once it
// was shown.
struct ShownRun {
    bool shown = false;
    bool ended_early = false;
    std::string err;
    std::vector<std::string> titles;
};

ShownRun show_program(const fs::path& cwd,
                      std::chrono::milliseconds on_screen = std::chrono::seconds(1),
                      int seconds = 30) {
    TempDir errdir;
    auto err_file = errdir / "stderr";
    const pid_t pid = spawn_program(cwd, err_file);
    ShownRun r;
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::optional<std::chrono::steady_clock::time_point> shown_at;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r.ended_early = true;
            break;
        }
        if (!shown_at)
            for (const auto& w : windows_of(pid)) {
                r.titles.push_back(run_program({"/usr/bin/xdotool", "getwindowname", w}).output);
                shown_at = std::chrono::steady_clock::now();
            }
        // Drawing the controls' text happens once the window is mapped: the program must not
        // end in its first moments on screen.
        if (shown_at && std::chrono::steady_clock::now() - *shown_at >= on_screen) {
            r.shown = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the pace of the polling
    }
    if (!r.ended_early) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    r.err = read_file(err_file);
    return r;
}

// Window managers and tools tie a window to its program by the process id on it.
TEST(Startup, TheMainWindowIsFoundByItsProcessId) {
    TempDir dir;
    ShownRun r = show_program(dir.path(), std::chrono::milliseconds(0));
    ASSERT_TRUE(r.shown) << r.err;
    EXPECT_EQ(r.titles, std::vector<std::string>{"picture-chooser\n"});
}

TEST(Startup, AFontSizeTooLargeToDrawIsBoundedAndTheFileKeepsIt) {
    TempDir dir;
    const std::string file = "{\"text_size\": 5000}";
    write_file(dir / "settings.json", file);
    ShownRun r = show_program(dir.path());
    EXPECT_TRUE(r.shown) << r.err;
    EXPECT_FALSE(r.ended_early) << r.err;
    EXPECT_NE(r.err.find("text_size 5000"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("500"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "settings.json"), file);
}

TEST_F(AppTest, ControlsAreDrawnAtABoundedSizeWhileTheRecordKeepsItsValue) {
    app.reset();
    write_file(dir->path() / "settings.json", "{\"text_size\": -9000}");
    app = std::make_unique<PictureChooserApp>();
    EXPECT_EQ(app->settings().get("text_size"), -9000);
    const auto font = tk::to_list(
        in(), in().call(app->display_convas().controls().rotate_button.path(), "cget", "-font"));
    ASSERT_EQ(font.size(), 2u);
    // At most 500 pixels, and smaller still where the control has less room.
    EXPECT_GE(tk::to_int(in(), font[1]), -500);
    EXPECT_LT(tk::to_int(in(), font[1]), 0);
}

TEST_F(AppTest, AFileWithFewerOrMoreKeysRoundTripsAsLoaded) {
    // Replace the window with one started from a file of our own.
    app.reset();
    write_file(
        dir->path() / "settings.json",
        "{\r\n \"theme\": \"\\u4e2d\",\r\n \"text_size\": 12,\r\n \"bg_color\": \"white\"\r\n}");
    app = std::make_unique<PictureChooserApp>();
    EXPECT_FALSE(app->settings().has("sound_on"));
    EXPECT_FALSE(app->settings().flag("sound_on")); // a missing key reads as its default
    EXPECT_EQ(app->settings().text("theme"), "中");
    app->settings().set("text_size", 20);
    ASSERT_TRUE(settings::save_settings(app->settings(), app->settings0(), app->settingsfile()));
    EXPECT_EQ(
        read_file(dir->path() / "settings.json"),
        "{\r\n \"theme\": \"\\u4e2d\",\r\n \"text_size\": 20,\r\n \"bg_color\": \"white\"\r\n}");
}

} // namespace

namespace {

TEST_F(AppTest, OpacityFromTheSettingsHoldsOnceTheWindowIsShown) {
    app.reset();
    write_file(dir->path() / "settings.json", "{\"alpha\": \"0.5\", \"bg_color\": \"#336699\"}");
    app = std::make_unique<PictureChooserApp>();
    in().update();
    EXPECT_DOUBLE_EQ(std::stod(in().call("wm", "attributes", ".", "-alpha").str()), 0.5);
    EXPECT_EQ(app->root().cget("-background"), "#336699");
}

} // namespace
