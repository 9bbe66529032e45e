// Failed exports: the reason is reported and no partial workbook is ever left at the path.
#include "export/fixtures.h"
#include "export/workbook.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace export_tests;
using exporting::Album;
using exporting::Request;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

class FaultsTest : public ::testing::Test {
  protected:
    Request request(std::vector<Album> albums, bool sound_on) {
        Request r;
        r.albums = std::move(albums);
        r.folder_path = dir.path().string();
        r.sound_on = sound_on;
        r.xlsx_path = (dir / "out.xlsx").string();
        return r;
    }
    std::string photo(const std::string& name, int seed = 0) {
        return put(dir.path(), name, encode(pattern(24, 24, seed), ".jpg"));
    }
    // Runs the export expecting an Error; returns its message.
    std::string failure(const Request& r, std::ostream& diagnostics) {
        try {
            exporting::write_selection(r, diagnostics);
        } catch (const exporting::Error& e) {
            return e.what();
        }
        ADD_FAILURE() << "the export succeeded";
        return {};
    }
    std::string failure(const Request& r) {
        std::ostringstream quiet;
        return failure(r, quiet);
    }
    // Files in the workbook's folder whose names mark them as temporaries.
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind(".export-", 0) == 0)
                out.push_back(e.path().string());
        return out;
    }

    TempDir dir;
};

TEST_F(FaultsTest, UnreadablePhotoNamesItAndLeavesNoWorkbook) {
    const auto good = photo("good.JPG");
    const auto missing = (dir / "deleted after the drop.JPG").string();
    const auto text = put(dir.path(), "notes.jpg", "just some text, not a picture");
    const auto fake_jpeg =
        put(dir.path(), "broken.JPG", std::string("\xff\xd8\xff\xe0", 4) + "junk");
    fs::create_directories(dir / "folder.jpg");
    const auto folder = (dir / "folder.jpg").string();

    struct Case {
        std::string photo;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {missing, "No such file or directory"},
        {text, "not an image"},
        {fake_jpeg, ""},
        {folder, "Is a directory"},
    };
    for (bool sound_on : {false, true})
        for (bool earlier_workbook : {false, true})
            for (const auto& c : cases) {
                SCOPED_TRACE(c.photo + (sound_on ? " with copies" : "") +
                             (earlier_workbook ? " over a workbook" : ""));
                auto r = request({{"A", {good, c.photo}}}, sound_on);
                fs::remove(r.xlsx_path);
                if (earlier_workbook)
                    write_file(r.xlsx_path, "the earlier workbook");
                const std::string message = failure(r);
                EXPECT_NE(message.find("\"" + c.photo + "\""), std::string::npos) << message;
                EXPECT_NE(message.find(c.reason), std::string::npos) << message;
                if (earlier_workbook)
                    EXPECT_EQ(read_file(r.xlsx_path), "the earlier workbook");
                else
                    EXPECT_FALSE(fs::exists(r.xlsx_path));
                EXPECT_TRUE(leftovers().empty());
            }
}

// Forwards to a string, and runs `hook` whenever a line is complete.
class HookBuf : public std::stringbuf {
  public:
    explicit HookBuf(std::function<void(const std::string&)> hook) : hook_(std::move(hook)) {}

  protected:
    int sync() override {
        std::string all = str();
        std::size_t nl;
        while ((nl = all.find('\n', seen_)) != std::string::npos) {
            hook_(all.substr(seen_, nl - seen_));
            seen_ = nl + 1;
        }
        return 0;
    }

  private:
    std::function<void(const std::string&)> hook_;
    std::size_t seen_ = 0;
};

TEST_F(FaultsTest, PhotoRemovedWhileTheExportRunsIsNamed) {
    // The workbook reads the photos once more when it is saved; one may be gone by then.
    const auto first = photo("first.JPG", 1), second = photo("second.JPG", 2);
    write_file(dir / "out.xlsx", "the earlier workbook");
    HookBuf buf([&](const std::string& line) {
        if (line.find("save") != std::string::npos && line.find("second") != std::string::npos)
            fs::remove(first);
    });
    std::ostream diagnostics(&buf);
    const std::string message = failure(request({{"A", {first, second}}}, true), diagnostics);
    EXPECT_NE(message.find("\"" + first + "\""), std::string::npos) << message;
    EXPECT_EQ(read_file(dir / "out.xlsx"), "the earlier workbook");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FaultsTest, UnwritableWorkbookPathFailsBeforeAnyCopy) {
    const auto p = photo("a.JPG");
    fs::create_directories(dir / "a folder.xlsx");
    write_file(dir / "a file", "not a folder");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(dir / "missing" / "out.xlsx").string(), "No such file or directory"},
        {(dir / "a folder.xlsx").string(), "Is a directory"},
        {(dir / "a file" / "out.xlsx").string(), "Not a directory"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        auto r = request({{"A", {p}}}, true);
        r.xlsx_path = path;
        const std::string message = failure(r);
        EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(dir / "A")) << "no copy before the workbook can be written";
    }
    EXPECT_TRUE(fs::is_empty(dir / "a folder.xlsx"));
    EXPECT_EQ(read_file(dir / "a file"), "not a folder");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FaultsTest, AlbumFolderThatCannotBeMadeIsReported) {
    const auto p = photo("a.JPG");
    write_file(dir / "A", "a file where the album folder would go");
    const std::string message = failure(request({{"A", {p}}}, true));
    EXPECT_NE(message.find("\"" + (dir / "A").string() + "\""), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "out.xlsx"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FaultsTest, ThousandsOfPhotosDoNotExhaustFileDescriptors) {
    // Distinct small photos: identical files would be stored only once.
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i)
        paths.push_back(
            put(dir.path(), "p" + std::to_string(i) + ".png", encode(pattern(8, 8, i), ".png")));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::ostringstream quiet;
    exporting::Report report;
    EXPECT_NO_THROW(report = exporting::write_selection(request({{"A", paths}}, true), quiet));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(report.rows, 300);
    auto rb = read_workbook(dir / "out.xlsx");
    ASSERT_EQ(rb.pictures.size(), 300u);
    EXPECT_EQ(rb.pictures[299].bytes, read_file(paths[299]));
}

} // namespace
