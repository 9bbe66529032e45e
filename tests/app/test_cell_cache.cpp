// The window with its cache of exact cells: a folder opened again shows the cells of the first
// opening without decoding them; a cache in the way changes nothing the user sees.
#include "app_fixture.h"

#include "cache/CellCache.h"
#include "imaging/decode.h"
#include "imaging/thumbnail_pool.h"
#include "settings/convert.h"
#include "support/cache_faults.h"
#include "support/exif_app1.h"
#include "widgets/ThumbnailStrip.h"

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::write_file;

namespace {

using Bytes = std::vector<unsigned char>;

// Thrown by a case the machine cannot make (no tmpfs without root).
struct Skip {};

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class CellCacheTest : public AppTest {
  protected:
    void SetUp() override {
        const char* home = std::getenv("XDG_CACHE_HOME");
        kept_home_ = home ? home : "";
        AppTest::SetUp();
    }
    void TearDown() override {
        AppTest::TearDown();
        ::setenv("XDG_CACHE_HOME", kept_home_.c_str(), 1);
    }

    // The next window keeps its cells under `home`.
    void cache_home(const fs::path& home) { ::setenv("XDG_CACHE_HOME", home.c_str(), 1); }
    std::string cache_file() const { return cache::default_cache_file(); }

    // Opens `folder` and waits until every cell is exact; fails instead of hanging.
    void open(const std::string& folder, size_t photos) {
        answer_directory(folder);
        app->load_all_photo();
        ASSERT_TRUE(wait_for([&] { return app->photo_strip().shown().size() >= photos; }))
            << "the import did not end";
        app->join_imports_while_pumping();
    }
    std::map<std::string, Bytes> cells() {
        std::map<std::string, Bytes> out;
        for (auto& t : app->photo_strip().shown())
            out[t->image_path()] = *t->pixels();
        return out;
    }
    void expect_exact(const std::map<std::string, Bytes>& shown) {
        for (const auto& [path, bytes] : shown) {
            SCOPED_TRACE(path);
            EXPECT_TRUE(same_pixels(imaging::expand(bytes), imaging::decode_thumbnail(path, 120)));
        }
    }

    // Two camera JPEGs with an EXIF preview (shown from it, then refined), a JPEG without one
    // and a PNG.
    std::string camera_folder() {
        const fs::path f = dir->path() / "shoot";
        fs::create_directories(f);
        for (int i = 0; i < 2; ++i) {
            cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(40 + 60 * i, 120, 200));
            cv::circle(photo, {400, 300}, 90, cv::Scalar(0, 0, 255), -1);
            std::vector<unsigned char> jpeg;
            cv::imencode(".jpg", photo, jpeg);
            const auto bytes = exif_app1::with_preview(jpeg, exif_app1::camera_preview(photo));
            write_file(f / ("p" + std::to_string(i) + ".jpg"),
                       std::string(bytes.begin(), bytes.end()));
        }
        write_photo("shoot/plain.jpg", 600, 400, {10, 200, 10});
        write_photo("shoot/screen.png", 300, 200, {200, 10, 10});
        return f.string();
    }

    // Settings of the next window: the defaults with `cell_cache_mib` set, or without it.
    void cache_setting(std::optional<int> mib) {
        auto d = settings::load("settings.json");
        if (mib)
            d["cell_cache_mib"] = *mib;
        else
            d.erase("cell_cache_mib");
        settings::dump1(d, "settings.json");
    }

  private:
    std::string kept_home_;
};

} // namespace

TEST_F(CellCacheTest, ASecondOpeningDecodesNothingAndShowsTheFirstOnesExactCells) {
    const std::string f = camera_folder();
    open(f, 4);
    const auto first = cells();
    ASSERT_EQ(first.size(), 4u);
    expect_exact(first);

    restart(); // the next day
    size_t before = imaging::cells_decoded();
    open(f, 4);
    EXPECT_EQ(imaging::cells_decoded() - before, 0u) << "cells kept were decoded again";
    EXPECT_EQ(cells(), first);

    // One photo touched since: that one alone is decoded, and shows what it is now.
    const fs::path touched = fs::path(f) / "plain.jpg";
    write_photo("shoot/plain.jpg", 600, 400, {90, 90, 250});
    fs::last_write_time(touched, fs::last_write_time(touched) + 2s);
    restart();
    before = imaging::cells_decoded();
    open(f, 4);
    EXPECT_EQ(imaging::cells_decoded() - before, 1u);
    const auto third = cells();
    expect_exact(third);
    EXPECT_NE(third.at(touched.string()), first.at(touched.string()));
}

TEST_F(CellCacheTest, TheSettingBoundsTheCacheOrTurnsItOff) {
    // Noise does not compress: each cell is some 43 KB, forty of them well over 1 MiB.
    const fs::path f = dir->path() / "noise";
    fs::create_directories(f);
    for (int i = 0; i < 40; ++i) {
        cv::Mat noise(150, 200, CV_8UC3);
        cv::randu(noise, 0, 256);
        cv::imwrite((f / ("n" + std::to_string(i) + ".png")).string(), noise);
    }
    struct Case {
        std::optional<int> mib;
        bool kept; // the second opening finds the cells
        bool file; // the cache file exists
        uint64_t most = 0;
    };
    for (const Case& c : {Case{std::nullopt, true, true}, Case{0, false, false},
                          Case{1, false, true, uint64_t{1} << 20}}) {
        SCOPED_TRACE(c.mib ? std::to_string(*c.mib) : "absent");
        const fs::path home = dir->path() / ("home" + std::to_string(c.mib.value_or(-1)));
        cache_home(home);
        cache_setting(c.mib);
        restart();
        open(f.string(), 40);
        restart();
        const size_t before = imaging::cells_decoded();
        open(f.string(), 40);
        const size_t decoded = imaging::cells_decoded() - before;
        if (c.kept)
            EXPECT_EQ(decoded, 0u);
        else if (!c.most)
            EXPECT_EQ(decoded, 40u);
        else // some fit
            EXPECT_GT(decoded, 0u);
        expect_exact(cells());
        in().call("destroy", ".");
        app.reset(); // the cache writes what it holds and closes
        EXPECT_EQ(fs::exists(cache_file()), c.file);
        if (c.most) {
            EXPECT_LE(fs::file_size(cache_file()), c.most);
        }
        restart();
    }
}

TEST_F(CellCacheTest, ACacheInTheWayChangesNothingTheUserSees) {
    struct Case {
        const char* name;
        // Spoils the cache file `file` before the window starts; returns what must live while
        // the window runs, or throws Skip.
        std::function<std::shared_ptr<void>(const fs::path& file)> spoil;
    };
    const auto mounted = [](const fs::path& at, const std::string& options) {
        auto m = std::make_shared<testing_support::Mount>(at, options);
        if (!m->ok())
            throw Skip{};
        return m;
    };
    const std::vector<Case> cases = {
        {"garbage bytes",
         [](const fs::path& file) {
             fs::create_directories(file.parent_path());
             write_file(file, std::string(20000, '\x5a'));
             return nullptr;
         }},
        {"a folder in its place",
         [](const fs::path& file) {
             fs::create_directories(file);
             return nullptr;
         }},
        {"a FIFO in its place",
         [](const fs::path& file) {
             fs::create_directories(file.parent_path());
             ::mkfifo(file.c_str(), 0600);
             return nullptr;
         }},
        {"read-only",
         [&](const fs::path& file) {
             auto m = mounted(file.parent_path(), "size=4m");
             { cache::CellCache made(file.string()); }
             if (!m->read_only())
                 throw Skip{};
             return std::static_pointer_cast<void>(m);
         }},
        {"a full disk",
         [&](const fs::path& file) {
             return std::static_pointer_cast<void>(mounted(file.parent_path(), "size=64k"));
         }},
        {"locked by another process",
         [](const fs::path& file) {
             fs::create_directories(file.parent_path());
             auto l = std::make_shared<testing_support::LockHolder>(file.string(), false);
             if (!l->ok())
                 throw std::runtime_error("the other process did not take the lock");
             return std::static_pointer_cast<void>(l);
         }},
    };
    const std::string f = camera_folder();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        cache_home(dir->path() / ("home" + std::to_string(i)));
        std::shared_ptr<void> hold;
        try {
            hold = cases[i].spoil(cache_file());
        } catch (const Skip&) {
            std::cout << "[ skipped ] " << cases[i].name << ": cannot mount a tmpfs here\n";
            continue;
        }
        for (int opening = 0; opening < 2; ++opening) {
            restart();
            const auto started = std::chrono::steady_clock::now();
            open(f, 4);
            EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
            const auto shown = cells();
            EXPECT_EQ(shown.size(), 4u);
            expect_exact(shown);
            for (const auto& a : asked())
                EXPECT_NE(a.command, "tk_messageBox") << a.message;
        }
        in().call("destroy", ".");
        app.reset();
        hold.reset();
    }
    restart();
}
