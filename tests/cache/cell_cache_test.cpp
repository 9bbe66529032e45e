#include "cache/CellCache.h"

#include "support/cache_faults.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using cache::Cell;
using cache::CellCache;
using cache::FileKey;
using testing_support::LockHolder;
using testing_support::Mount;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<unsigned char>;

// Pictures that do not compress, as a cell's PNG barely does; `seed` tells them apart.
Bytes picture(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<unsigned char>(random());
    return out;
}

// A photo file of its own and its key.
FileKey photo(const fs::path& file, const std::string& content = "photo bytes") {
    write_file(file, content);
    return *cache::file_key(file.string());
}

// Runs `f` on a thread of its own and fails, instead of hanging, when it takes over 20 s.
void without_hanging(const std::function<void()>& f) {
    auto done = std::async(std::launch::async, f);
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << "the cache hung";
    done.get();
}

TEST(CellCacheTest, KeepsWhatWasPutAcrossRunsAndReadsOnlyWhatIsWanted) {
    TempDir dir;
    const std::string file = (dir / "c" / "cells.sqlite").string(); // its folder is made
    const FileKey key = photo(dir / "a.jpg");
    const Bytes strip = picture(30000, 1), album = picture(20000, 2);
    {
        CellCache cells(file);
        EXPECT_FALSE(cells.find(key));
        cells.put(key, Cell::strip, strip);
        cells.put(key, Cell::album, album);
        cells.put_burst_hash(key, 0xfedcba9876543210ULL); // above INT64_MAX: kept bit for bit
        cells.put_sharpness(key, 12.5);
        cache::Entry taken;
        taken.capture_time = -86'400'000; // before 1970 on the camera's clock
        cells.put(key, taken);
    }
    CellCache cells(file);
    ASSERT_TRUE(cells.usable());
    const auto all = cells.find(key);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->strip, strip);
    EXPECT_EQ(all->album, album);
    EXPECT_EQ(all->burst_hash, 0xfedcba9876543210ULL);
    EXPECT_EQ(all->sharpness, 12.5);
    EXPECT_EQ(all->capture_time, -86'400'000);
    const auto strip_only = cells.find(key, cache::want_strip);
    ASSERT_TRUE(strip_only);
    EXPECT_EQ(strip_only->strip, strip);
    EXPECT_TRUE(strip_only->album.empty());
    EXPECT_FALSE(strip_only->burst_hash);
    // A figure alone is an entry without pictures.
    const FileKey other = photo(dir / "b.jpg");
    cells.put_sharpness(other, 3.0);
    cells.flush();
    const auto figures = cells.find(other);
    ASSERT_TRUE(figures);
    EXPECT_TRUE(figures->strip.empty());
    EXPECT_EQ(figures->sharpness, 3.0);
    EXPECT_FALSE(figures->burst_hash);
}

TEST(CellCacheTest, AnotherVersionOfTheFileIsAMissAndReplacesTheEntry) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    const std::vector<Case> cases = {
        {"touched", [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + 1s); }},
        {"same size, same mtime, another file put in its place",
         [](const fs::path& p) {
             const auto mtime = fs::last_write_time(p);
             const fs::path other = p.string() + ".new";
             write_file(other, "PHOTO BYTES");
             fs::last_write_time(other, mtime);
             fs::rename(other, p);
         }},
        {"written anew at another size", [](const fs::path& p) { write_file(p, "longer bytes!"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "a.jpg";
        const FileKey old_key = photo(path);
        CellCache cells((dir / "cells.sqlite").string());
        cells.put(old_key, Cell::strip, picture(1000, 1));
        cells.put(old_key, Cell::album, picture(1000, 2));
        cells.put_sharpness(old_key, 1.0);
        cells.flush();
        c.change(path);
        const FileKey new_key = *cache::file_key(path.string());
        ASSERT_FALSE(new_key == old_key);
        EXPECT_FALSE(cells.find(new_key));
        cells.put(new_key, Cell::strip, picture(1000, 3));
        cells.flush();
        const auto e = cells.find(new_key);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->strip, picture(1000, 3));
        EXPECT_TRUE(e->album.empty()) << "the old version's album cell came back";
        EXPECT_FALSE(e->sharpness);
        EXPECT_FALSE(cells.find(old_key));
    }
}

TEST(CellCacheTest, EntriesOfFilesGoneAreDropped) {
    TempDir dir;
    fs::create_directories(dir / "shoot" / "sub");
    const FileKey kept = photo(dir / "shoot" / "kept.jpg");
    const FileKey gone = photo(dir / "shoot" / "gone.jpg");
    const FileKey deeper = photo(dir / "shoot" / "sub" / "deeper.jpg");
    const FileKey told = photo(dir / "told.jpg");
    CellCache cells((dir / "cells.sqlite").string());
    for (const FileKey* k : {&kept, &gone, &deeper, &told})
        cells.put(*k, Cell::strip, picture(100, 1));
    cells.flush();
    for (const char* name : {"shoot/gone.jpg", "shoot/sub/deeper.jpg", "told.jpg"})
        fs::remove(dir / name);
    cells.forget_missing_in((dir / "shoot").string());
    cells.forget((dir / "told.jpg").string());
    cells.flush();
    EXPECT_TRUE(cells.find(kept));
    EXPECT_FALSE(cells.find(gone));
    EXPECT_TRUE(cells.find(deeper)) << "only the folder's own files are looked at";
    EXPECT_FALSE(cells.find(told));
    // A folder that is not there (an unplugged disk) drops nothing.
    fs::rename(dir / "shoot", dir / "away");
    cells.forget_missing_in((dir / "shoot").string());
    cells.flush();
    fs::rename(dir / "away", dir / "shoot");
    EXPECT_TRUE(cells.find(kept));
}

TEST(CellCacheTest, StaysWithinItsBoundDroppingTheLeastRecentlyUsedFirst) {
    TempDir dir;
    const std::string file = (dir / "cells.sqlite").string();
    constexpr uint64_t bound = uint64_t{1} << 20;
    std::vector<FileKey> keys;
    for (int i = 0; i < 400; ++i)
        keys.push_back(photo(dir / ("p" + std::to_string(i) + ".jpg")));
    {
        CellCache cells(file, bound);
        // Thirty entries of 10 KB, then the first is used again, then 75 more: some 1.05 MiB,
        // of which an eighth and more goes.
        for (int i = 0; i < 30; ++i)
            cells.put(keys[i], Cell::strip, picture(10000, i));
        cells.flush();
        std::this_thread::sleep_for(5ms); // the next use comes at a later millisecond
        ASSERT_TRUE(cells.find(keys[0]));
        cells.flush();
        std::this_thread::sleep_for(5ms);
        for (int i = 30; i < 105; ++i)
            cells.put(keys[i], Cell::strip, picture(10000, i));
        cells.flush();
        EXPECT_TRUE(cells.find(keys[0])) << "the entry used last among the old ones was dropped";
        EXPECT_FALSE(cells.find(keys[1])) << "the least recently used entry is still there";
        EXPECT_TRUE(cells.find(keys[104]));
        EXPECT_LE(fs::file_size(file), bound);
        // Many more than fit, in batches as an import gives them.
        for (int i = 90; i < 400; ++i)
            cells.put(keys[i], Cell::strip, picture(10000, i));
    }
    EXPECT_LE(fs::file_size(file), bound);
    {
        CellCache cells(file, bound);
        EXPECT_TRUE(cells.find(keys[399]));
        EXPECT_FALSE(cells.find(keys[100]));
    }
    // A lower bound than the file has shrinks it.
    {
        CellCache smaller(file, bound / 4);
        smaller.put(keys[0], Cell::strip, picture(10000, 0));
    }
    EXPECT_LE(fs::file_size(file), bound / 4);
}

TEST(CellCacheTest, ManyThreadsReadAndWriteAtOnce) {
    TempDir dir;
    CellCache cells((dir / "cells.sqlite").string());
    std::vector<FileKey> keys;
    for (int i = 0; i < 64; ++i)
        keys.push_back(photo(dir / ("p" + std::to_string(i) + ".jpg")));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (int i = t; i < 64; i += 8) {
                    if (const auto e = cells.find(keys[i], cache::want_strip))
                        wrong += e->strip != picture(500, i);
                    else
                        cells.put(keys[i], Cell::strip, picture(500, i));
                }
        });
    for (auto& t : threads)
        t.join();
    cells.flush();
    EXPECT_EQ(wrong, 0);
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(cells.find(keys[i]));
}

// ---- a cache in the way --------------------------------------------------------------------

// What a case of the table leaves: the cache file to open and what must live while it is
// opened (a mount, another process).
struct Place {
    std::string file;
    std::shared_ptr<void> hold;
};

// Thrown by a case the machine cannot make (no tmpfs without root).
struct Skip {};

TEST(CellCacheTest, ACacheInTheWayIsWorkedWithout) {
    struct Case {
        const char* name;
        // Makes the place in `dir`, with `key` cached there when the case wants one.
        std::function<Place(const fs::path& dir, const FileKey& key)> setup;
        bool usable;  // the cache still reads once opened
        bool found;   // the entry put before the fault is found
        bool keeps;   // a new entry is written
        bool damaged; // the file was moved aside
    };
    const auto cached = [](const std::string& file, const FileKey& key) {
        CellCache cells(file);
        cells.put(key, Cell::strip, picture(3000, 7));
    };
    const auto mounted = [](const fs::path& at, const std::string& options) {
        auto m = std::make_shared<Mount>(at, options);
        if (!m->ok())
            throw Skip{};
        return m;
    };
    const std::vector<Case> cases = {
        {"garbage bytes",
         [](const fs::path& dir, const FileKey&) {
             const std::string file = (dir / "cells.sqlite").string();
             write_file(file, std::string(10000, 'x'));
             return Place{file, nullptr};
         },
         true, false, true, true},
        {"a folder in its place",
         [](const fs::path& dir, const FileKey&) {
             fs::create_directories(dir / "cells.sqlite");
             return Place{(dir / "cells.sqlite").string(), nullptr};
         },
         false, false, false, false},
        {"a FIFO in its place",
         [](const fs::path& dir, const FileKey&) {
             const std::string file = (dir / "cells.sqlite").string();
             ::mkfifo(file.c_str(), 0600);
             return Place{file, nullptr};
         },
         false, false, false, false},
        {"a FIFO in place of its log",
         [&](const fs::path& dir, const FileKey& key) {
             const std::string file = (dir / "cells.sqlite").string();
             cached(file, key);
             ::mkfifo((file + "-wal").c_str(), 0600);
             return Place{file, nullptr};
         },
         false, false, false, false},
        {"read-only",
         [&](const fs::path& dir, const FileKey& key) {
             auto m = mounted(dir / "ro", "size=4m");
             const std::string file = (dir / "ro" / "cells.sqlite").string();
             cached(file, key);
             if (!m->read_only())
                 throw Skip{};
             return Place{file, m};
         },
         false, false, false, false},
        {"a full disk",
         [&](const fs::path& dir, const FileKey&) {
             auto m = mounted(dir / "full", "size=128k");
             return Place{(dir / "full" / "cells.sqlite").string(), m};
         },
         true, false, false, false},
        {"locked by another process, WAL mode",
         [&](const fs::path& dir, const FileKey& key) {
             const std::string file = (dir / "cells.sqlite").string();
             cached(file, key);
             auto l = std::make_shared<LockHolder>(file, true);
             if (!l->ok())
                 throw std::runtime_error("the other process did not take the lock");
             return Place{file, l};
         },
         true, true, false, false},
        {"locked by another process, default mode",
         [](const fs::path& dir, const FileKey&) {
             const std::string file = (dir / "cells.sqlite").string();
             auto l = std::make_shared<LockHolder>(file, false);
             if (!l->ok())
                 throw std::runtime_error("the other process did not take the lock");
             return Place{file, l};
         },
         false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const FileKey key = photo(dir / "a.jpg");
        std::vector<FileKey> fresh;
        for (int i = 0; i < 40; ++i)
            fresh.push_back(photo(dir / ("b" + std::to_string(i) + ".jpg")));
        Place place;
        try {
            place = c.setup(dir.path(), key);
        } catch (const Skip&) {
            std::cout << "[ skipped ] " << c.name << ": cannot mount a tmpfs here\n";
            continue;
        }
        testing::internal::CaptureStderr();
        without_hanging([&] {
            CellCache cells(place.file);
            const auto before = cells.find(key);
            EXPECT_EQ(bool(before), c.found);
            if (before) {
                EXPECT_EQ(before->strip, picture(3000, 7));
            }
            // Enough to fill the small disk within one transaction.
            for (int i = 0; i < 40; ++i)
                cells.put(fresh[i], Cell::strip, picture(5000, i));
            cells.flush();
            const auto after = cells.find(fresh.back());
            EXPECT_EQ(bool(after), c.keeps);
            if (after) {
                EXPECT_EQ(after->strip, picture(5000, 39));
            }
            EXPECT_EQ(cells.usable(), c.usable);
        });
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.damaged) {
            EXPECT_TRUE(fs::exists(place.file + ".damaged"));
            EXPECT_NE(said.find("starting afresh"), std::string::npos) << said;
        } else if (!c.keeps) {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
    }
}

TEST(CellCacheTest, TheDefaultFileFollowsTheCacheHome) {
    const char* old_xdg = std::getenv("XDG_CACHE_HOME");
    const std::string kept = old_xdg ? old_xdg : "";
    ::setenv("XDG_CACHE_HOME", "/some/cache", 1);
    EXPECT_EQ(cache::default_cache_file(), "/some/cache/picture-chooser/cells.sqlite");
    ::setenv("XDG_CACHE_HOME", "relative", 1); // not absolute: to be ignored
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (!home.empty()) {
        EXPECT_EQ(cache::default_cache_file(), home + "/.cache/picture-chooser/cells.sqlite");
    }
    if (old_xdg)
        ::setenv("XDG_CACHE_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

} // namespace
