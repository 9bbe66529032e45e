// Finding, creating, loading and saving the settings file.
#include "settings/name.h"
#include "settings/setting.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using settings::Json;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::WorkingDir;
using testing_support::write_file;

namespace {

// A working folder and a stand-in for the program's folder, both empty at first.
struct Folders {
    // The folders come before `wd` because members are built in this order and destroyed in
    // reverse: `work.path()` exists when `wd` is made from it, and `wd` is gone before either
    // folder is.
    TempDir work, program;
    WorkingDir wd{work.path()};
};

// Compared byte for byte with the created file, so key order, CRLF line ends, the one-space indent
// and the missing newline at the end all count. A change to any default has to be repeated here.
const char* const defaults_text = "{\r\n"
                                  " \"bg_color\": \"white\",\r\n"
                                  " \"alpha\": \"1\",\r\n"
                                  " \"text_font\": \"Microsoft YaHei\",\r\n"
                                  " \"text_size\": 16,\r\n"
                                  " \"arrow_up\": \"0up.png\",\r\n"
                                  " \"arrow_down\": \"0down.png\",\r\n"
                                  " \"shortcut\": \"<Alt-q>\",\r\n"
                                  " \"sound_file\": \"msg.wav\",\r\n"
                                  " \"sound_on\": false,\r\n"
                                  " \"watchlist\": \"config.xlsx\",\r\n"
                                  " \"qrcode\": \"weixin.png\",\r\n"
                                  " \"restminutes\": 5,\r\n"
                                  " \"workminutes\": 30\r\n"
                                  "}";

} // namespace

TEST(ProgramName, IsTheRunningExecutable) {
    // Tied to the name the test program is built under; building it under another name breaks this
    // line.
    EXPECT_EQ(settings::name(), "test_settings");
    EXPECT_EQ(&settings::name(), &settings::name()); // worked out once
    EXPECT_TRUE(fs::is_regular_file(settings::program_folder() / settings::name()));
}

// A hit in the working folder comes back as the name was given, a hit in the program's folder as
// the joined path, and a miss as an empty string.
TEST(Path, LooksInTheWorkingFolderThenTheProgramFolder) {
    Folders d;
    write_file(d.program.path() / "only-there.png", "x");
    write_file(d.program.path() / "both.png", "x");
    write_file("both.png", "x");
    // A folder counts as found too: the lookup asks whether the name exists, not whether it is a
    // regular file.
    fs::create_directory("folder");
    EXPECT_EQ(settings::path("both.png", true, d.program.path()), "both.png");
    EXPECT_EQ(settings::path("folder", true, d.program.path()), "folder");
    EXPECT_EQ(settings::path("only-there.png", true, d.program.path()),
              (d.program.path() / "only-there.png").string());
    // Only the base name is looked for in the program's folder.
    EXPECT_EQ(settings::path("sub/dir/only-there.png", true, d.program.path()),
              (d.program.path() / "only-there.png").string());
    // With false as the second argument the program's folder is not consulted, so a file that
    // exists only there is a miss.
    EXPECT_EQ(settings::path("only-there.png", false, d.program.path()), "");
    EXPECT_EQ(settings::path("nowhere.png", true, d.program.path()), "");
    // A name without a base name names no file: never the program's folder itself.
    EXPECT_EQ(settings::path("", true, d.program.path()), "");
    // The trailing slash leaves an empty base name. Joined to the program's folder it would give
    // that folder, which exists and would look like a hit.
    EXPECT_EQ(settings::path("missing/", true, d.program.path()), "");
    // Looking names up creates nothing, not even for those that were missed.
    EXPECT_EQ(names_in(d.work.path()), (std::vector<std::string>{"both.png", "folder"}));
}

// With no file in either folder the defaults go to the working folder under the given name, and
// the program's folder stays empty. The result carries two records with equal values: `settings`
// can be changed, while `settings0` is the read-only snapshot that a save compares against.
TEST(LoadSettings, CreatesTheDefaultFileInTheWorkingFolder) {
    Folders d;
    const auto loaded = settings::load_settings("settings.json", d.program.path());
    EXPECT_EQ(loaded.settingsfile, "settings.json");
    EXPECT_EQ(read_file("settings.json"), defaults_text);
    EXPECT_EQ(loaded.settings.to_object(), settings::s());
    EXPECT_EQ(loaded.settings0.values(), loaded.settings.values());
    EXPECT_FALSE(loaded.settings.read_only());
    EXPECT_TRUE(loaded.settings0.read_only());
    EXPECT_TRUE(fs::is_empty(d.program.path()));
}

TEST(LoadSettings, WithTheRealProgramFolder) {
    // The test program's own folder holds no settings.json, so the defaults are written here.
    ASSERT_FALSE(fs::exists(settings::program_folder() / "settings.json"));
    Folders d;
    // Without a second argument the lookup uses the real program folder. A settings.json lying
    // there would be loaded instead of the defaults being written, hence the check before this
    // call.
    const auto loaded = settings::load_settings("settings.json");
    EXPECT_EQ(loaded.settingsfile, "settings.json");
    EXPECT_EQ(read_file("settings.json"), defaults_text);
}

TEST(LoadSettings, FindsTheFileInTheProgramFolderAndSavesThere) {
    Folders d;
    const fs::path there = d.program.path() / "settings.json";
    write_file(there, R"({"bg_color": "black", "text_size": 12})");
    auto loaded = settings::load_settings("settings.json", d.program.path());
    EXPECT_EQ(loaded.settingsfile, there.string());
    EXPECT_EQ(loaded.settings.get("bg_color"), "black");
    EXPECT_TRUE(fs::is_empty(d.work.path()));

    // The new value must differ from the loaded 12, otherwise the save would write nothing and
    // return false.
    loaded.settings.set("text_size", 20);
    EXPECT_TRUE(settings::save_settings(loaded.settings, loaded.settings0, loaded.settingsfile));
    // A save writes the whole record in its own layout, so the one-line original comes back with
    // CRLF and one-space indents. The full path in `settingsfile` sends it to the program's
    // folder, although the working folder is searched first.
    EXPECT_EQ(read_file(there), "{\r\n \"bg_color\": \"black\",\r\n \"text_size\": 20\r\n}");
    EXPECT_TRUE(fs::is_empty(d.work.path()));
}

// The two files hold different colours, so the value read shows which one was opened, not just
// which path was reported.
TEST(LoadSettings, TheWorkingFolderComesFirst) {
    Folders d;
    write_file(d.program.path() / "settings.json", R"({"bg_color": "black"})");
    write_file("settings.json", R"({"bg_color": "green"})");
    const auto loaded = settings::load_settings("settings.json", d.program.path());
    EXPECT_EQ(loaded.settingsfile, "settings.json");
    EXPECT_EQ(loaded.settings.get("bg_color"), "green");
}

TEST(LoadSettings, ExtraAndMissingKeysSurviveASaveAsTheyWere) {
    Folders d;
    write_file("settings.json",
               R"({"bg_color": "red", "theme": {"name": "dark"}, "text_size": 16})");
    auto loaded = settings::load_settings("settings.json", d.program.path());
    // `has` reports only what the file held, while the typed readers fall back to the defaults.
    // Both are checked before the save, to show that reading a missing key does not add it.
    EXPECT_FALSE(loaded.settings.has("sound_on"));
    EXPECT_FALSE(loaded.settings.flag("sound_on")); // falls back to the default
    EXPECT_EQ(loaded.settings.text("alpha"), "1");

    loaded.settings.set("text_size", 18);
    ASSERT_TRUE(settings::save_settings(loaded.settings, loaded.settings0, loaded.settingsfile));
    // Neither `sound_on` nor `alpha` appears, although both were read above. The unknown `theme`
    // object keeps its place and its content, indented one more space for the deeper level.
    EXPECT_EQ(read_file("settings.json"), "{\r\n"
                                          " \"bg_color\": \"red\",\r\n"
                                          " \"theme\": {\r\n"
                                          "  \"name\": \"dark\"\r\n"
                                          " },\r\n"
                                          " \"text_size\": 18\r\n"
                                          "}");
}

TEST(LoadSettings, NonAsciiIsSavedAsEscapesAndReadsBack) {
    Folders d;
    write_file("settings.json", "{\"text_font\": \"\xe5\xae\x8b\xe4\xbd\x93\", \"x\": 1}");
    auto loaded = settings::load_settings("settings.json", d.program.path());
    EXPECT_EQ(loaded.settings.text("text_font"), "\xe5\xae\x8b\xe4\xbd\x93");
    loaded.settings.set("text_font", "\xe4\xb8\xad"); // 中
    ASSERT_TRUE(settings::save_settings(loaded.settings, loaded.settings0, loaded.settingsfile));
    const std::string bytes = read_file("settings.json");
    // The raw string looks for the six ASCII characters of the escape, not for the character
    // itself. The bytes e4 b8 ad carry the bits 0100, 111000 and 101101, which together make 4e2d.
    EXPECT_NE(bytes.find(R"("text_font": "\u4e2d")"), std::string::npos) << bytes;
    const auto again = settings::load_settings("settings.json", d.program.path());
    EXPECT_EQ(again.settings.text("text_font"), "\xe4\xb8\xad");
}

TEST(LoadSettings, BrokenFilesFailNamingTheFileAndStayUntouched) {
    // Each entry pairs a label for the failure message with the exact bytes of the file. The lone
    // byte e9 is not UTF-8, because it opens a three-byte sequence and a quote follows. The "digit
    // key" file also holds a valid key, so one bad key is enough to refuse the whole file.
    const std::pair<const char*, std::string> cases[] = {
        {"invalid JSON", "{\"bg_color\": }"},
        {"empty", ""},
        {"not UTF-8", "{\"bg_color\": \"\xe9\"}"},
        {"array", "[1, 2]"},
        {"string", "\"white\""},
        {"digit key", "{\"bg_color\": \"red\", \"1x\": 1}"},
        {"underscore key", "{\"_a\": 1}"},
        // Loading it would make every later save of the settings fail.
        {"nested deeper than a save can write",
         "{\"a\": " + std::string(10001, '[') + std::string(10001, ']') + "}"},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        // Fresh folders for each case, so that nothing left by one can be found by the next.
        Folders d;
        write_file("settings.json", bytes);
        try {
            settings::load_settings("settings.json", d.program.path());
            ADD_FAILURE() << "no error";
        } catch (const settings::Error& e) {
            EXPECT_EQ(e.file(), "settings.json");
            // Searching backwards from position 0 can match only at the very start, so this checks
            // that the message begins with the file's name.
            EXPECT_EQ(std::string(e.what()).rfind("settings.json: ", 0), 0u) << e.what();
        }
        // A file that cannot be loaded is not replaced by the defaults: the user's bytes stay as
        // they were, with no other file beside them.
        EXPECT_EQ(read_file("settings.json"), bytes);
        EXPECT_EQ(names_in(d.work.path()), std::vector<std::string>{"settings.json"});
    }
}

TEST(LoadSettings, UnreadableFileFailsAndStaysUntouched) {
    Folders d;
    fs::create_directory("settings.json"); // exists, but cannot be read as a file
    try {
        settings::load_settings("settings.json", d.program.path());
        ADD_FAILURE() << "no error";
    } catch (const settings::Error& e) {
        // The settings' form "<file>: <action>: <reason>", the parts kept apart.
        EXPECT_EQ(std::string(e.what()), "settings.json: cannot read: is a folder, not a file");
        EXPECT_EQ(e.file(), "settings.json");
        EXPECT_EQ(e.action(), "cannot read");
        EXPECT_EQ(e.reason(), "is a folder, not a file");
    }
    EXPECT_TRUE(fs::is_directory("settings.json"));
    EXPECT_TRUE(fs::is_empty("settings.json"));
}

TEST(LoadSettings, DefaultFileThatCannotBeCreatedFails) {
    Folders d;
    try {
        // The file is in neither folder, so the load tries to create the defaults at this path.
        // The parent folder does not exist and is not made, so the creation fails.
        settings::load_settings("no-such-folder/settings.json", d.program.path());
        ADD_FAILURE() << "no error";
    } catch (const settings::Error& e) {
        EXPECT_EQ(e.file(), "no-such-folder/settings.json");
    }
    EXPECT_TRUE(fs::is_empty(d.work.path()));
}

TEST(SaveSettings, WritesOnlyWhenAValueDiffers) {
    Folders d;
    // Compact on purpose: any rewrite would change the bytes.
    const std::string original = R"({"bg_color":"red","text_size":16,"sound_on":0})";
    write_file("settings.json", original);
    auto loaded = settings::load_settings("settings.json", d.program.path());
    // Captures by reference, so each call compares the current state of `settings` with the same
    // snapshot from the load.
    auto save = [&] {
        return settings::save_settings(loaded.settings, loaded.settings0, loaded.settingsfile);
    };

    EXPECT_FALSE(save());
    loaded.settings.set("text_size", 16.0); // equal in value
    loaded.settings.set("sound_on", false); // false == 0, as the comparison counts it
    EXPECT_FALSE(save());
    EXPECT_EQ(read_file("settings.json"), original);

    loaded.settings.set("text_size", 20);
    // One differing value is enough to write the whole record. `sound_on` therefore turns from 0
    // into false in the file, although that change alone did not cause a save.
    EXPECT_TRUE(save());
    EXPECT_EQ(read_file("settings.json"),
              "{\r\n \"bg_color\": \"red\",\r\n \"text_size\": 20,\r\n \"sound_on\": false\r\n}");
    EXPECT_EQ(names_in(d.work.path()), std::vector<std::string>{"settings.json"});

    // Back to the values loaded at start: the snapshot is not renewed, so nothing is written
    // and the earlier change stays in the file.
    loaded.settings.set("text_size", 16);
    loaded.settings.set("sound_on", 0);
    EXPECT_FALSE(save());
    EXPECT_NE(read_file("settings.json").find("20"), std::string::npos);
}

TEST(SaveSettings, FailureLeavesTheFileAndNoTemporaryFiles) {
    Folders d;
    write_file("settings.json", R"({"text_size": 16})");
    auto loaded = settings::load_settings("settings.json", d.program.path());
    loaded.settings.set("text_size", 20);
    // A folder under the target's name makes the save fail. The value was changed first, since
    // without a difference the save would return before trying to write.
    fs::create_directory("elsewhere.json");
    EXPECT_THROW(settings::save_settings(loaded.settings, loaded.settings0, "elsewhere.json"),
                 settings::Error);
    EXPECT_TRUE(fs::is_empty("elsewhere.json"));
    // The path passed to the save decides the target; the file the settings were loaded from is
    // not touched.
    EXPECT_EQ(read_file("settings.json"), R"({"text_size": 16})");
    EXPECT_EQ(names_in(d.work.path()),
              (std::vector<std::string>{"elsewhere.json", "settings.json"}));
}

TEST(LoadSettings, StartUpRemovesWhatAKilledSaveLeftAndNothingElse) {
    Folders d;
    write_file("settings.json", R"({"text_size": 16})");
    // The name of a temporary file holds the target's name, the process id of the writer and 16
    // hex digits. The id tells a leftover from a save that is still running.
    const std::string dead =
        ".settings.json." + std::to_string(testing_support::ended_pid()) + ".0123456789abcdef.tmp";
    const std::string alive =
        ".settings.json." + std::to_string(::getpid()) + ".0123456789abcdef.tmp";
    write_file(dead, "{\"text_si");
    // This test's own process id stands for a save in progress: the process exists, so its file
    // must stay.
    write_file(alive, "{");
    // Belongs to another target, so loading settings.json leaves it alone whatever its process id
    // says.
    write_file(".other.json.1.0123456789abcdef.tmp", "{");
    settings::load_settings("settings.json", d.program.path());
    EXPECT_EQ(
        names_in(d.work.path()),
        (std::vector<std::string>{".other.json.1.0123456789abcdef.tmp", alive, "settings.json"}));
}

// Saves killed at any moment leave the old file or the new one, never a part; the next start
// takes it and clears what the killed save left.
TEST(SaveSettings, AKillDuringASaveLeavesAWholeFileAndTheNextStartCleansUp) {
    Folders d;
    Json big = Json::object();
    // About 400,000 characters of values, to make each save long enough for a kill to land in the
    // middle of it.
    for (int i = 0; i < 2000; ++i)
        big["key_" + std::to_string(i)] = std::string(200, 'x');
    // A small complete file to start from. Its `text_size` key marks the old content, as `round`
    // marks what the child writes.
    settings::dump1(Json::object({{"text_size", 16}}), "settings.json");
    for (int delay_ms : {1, 3, 7, 15, 30}) {
        SCOPED_TRACE(delay_ms);
        pid_t pid = fork();
        if (pid == 0) {
            // The child never leaves this loop by itself. It must not return into the test, where
            // it would run the parent's remaining steps and remove the shared folders.
            for (int round = 0;; ++round) {
                big["round"] = round;
                settings::dump1(big, "settings.json");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms)); // the moment of the kill
        ::kill(pid, SIGKILL);
        // The child is waited for before the load: until then its process id still exists, and its
        // temporary file could pass for one of a running save.
        int status = 0;
        ::waitpid(pid, &status, 0);
        auto loaded = settings::load_settings("settings.json", d.program.path());
        // Either key proves a whole file, since a part would not parse and the load would throw.
        // Once one save has completed, later delays start from the big file.
        EXPECT_TRUE(loaded.settings.has("text_size") || loaded.settings.has("round"));
        EXPECT_EQ(names_in(d.work.path()), std::vector<std::string>{"settings.json"});
    }
}

TEST(SaveSettings, AFullDiskLeavesTheFileAsItWasAndNoTemporaryFile) {
    Folders d;
    const std::string original = R"({"text_size": 16, "bg_color": "white"})";
    write_file("settings.json", original);
    auto loaded = settings::load_settings("settings.json", d.program.path());
    loaded.settings.set("bg_color", std::string(100000, 'x'));
    {
        // The new value alone has 100,000 characters, far over this limit of 4096 bytes, so the
        // save fails while writing. The block confines the limit to the save.
        testing_support::FileSizeLimit full(4096);
        EXPECT_THROW(settings::save_settings(loaded.settings, loaded.settings0, "settings.json"),
                     settings::Error);
    }
    EXPECT_EQ(read_file("settings.json"), original);
    EXPECT_EQ(names_in(d.work.path()), std::vector<std::string>{"settings.json"});
}
