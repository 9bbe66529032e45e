#include "imaging/decode.h"
#include "imaging/fixtures.h"
#include "imaging/thumbnail_pool.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace imaging;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Counts live OpenCV buffers of exactly one thumbnail's size, from every thread, so a test can
// see how many thumbnails exist at once without asking the pool.
class ThumbnailCounter : public cv::MatAllocator {
  public:
    explicit ThumbnailCounter(size_t bytes) : bytes_(bytes), std_(cv::Mat::getStdAllocator()) {
        previous_ = cv::Mat::getDefaultAllocator();
        cv::Mat::setDefaultAllocator(this);
    }
    ~ThumbnailCounter() override { cv::Mat::setDefaultAllocator(previous_); }

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        cv::UMatData* u = std_->allocate(dims, sizes, type, data, step, flags, usage);
        if (u && !data && u->size == bytes_) {
            u->currAllocator = this;
            int now = ++live_;
            ++made_;
            int peak = peak_.load();
            while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
            }
        }
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag a, cv::UMatUsageFlags f) const override {
        return std_->allocate(u, a, f);
    }
    void deallocate(cv::UMatData* u) const override {
        if (u && u->currAllocator == this) {
            --live_;
            u->currAllocator = std_;
        }
        std_->deallocate(u);
    }

    int live() const { return live_; }
    int peak() const { return peak_; }
    int made() const { return made_; }

  private:
    size_t bytes_;
    cv::MatAllocator* std_;
    cv::MatAllocator* previous_;
    mutable std::atomic<int> live_{0}, peak_{0}, made_{0};
};

class PoolTest : public ::testing::Test {
  protected:
    TempDir dir;

    // `count` PNGs 300x200 (not a thumbnail's size, so the counter sees only thumbnails).
    std::vector<std::string> small_photos(int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            auto p = dir / ("s" + std::to_string(i) + ".png");
            fixtures::write_png(p, fixtures::photo_like(300, 200, i));
            paths.push_back(p.string());
        }
        return paths;
    }
};

template <class Pred> bool wait_until(Pred pred) {
    for (int i = 0; i < 1000 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the pace of the polling
    return pred();
}

} // namespace

TEST_F(PoolTest, ResultsComeInListingOrderWithManyThreads) {
    // Mixed costs, so that later files often finish before earlier ones.
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        int w = i % 3 == 0 ? 2400 : 200 + 10 * i;
        auto p = dir / ("p" + std::to_string(i) + (i % 2 ? ".jpg" : ".png"));
        cv::Mat img = fixtures::photo_like(w, w * 2 / 3, i);
        if (i % 2)
            fixtures::write_jpeg(p, img);
        else
            fixtures::write_png(p, img);
        paths.push_back(p.string());
    }
    ThumbnailPool pool(paths, 120, 8, 5);
    EXPECT_EQ(pool.size(), paths.size());
    size_t i = 0;
    while (auto r = pool.next()) {
        ASSERT_LT(i, paths.size());
        EXPECT_EQ(r->path, paths[i]);
        EXPECT_TRUE(r->error.empty()) << r->error;
        cv::Mat expected = decode_thumbnail(paths[i], 120);
        EXPECT_EQ(cv::norm(r->bgr, expected, cv::NORM_INF), 0) << paths[i];
        ++i;
    }
    EXPECT_EQ(i, paths.size());
    EXPECT_FALSE(pool.next().has_value());
}

TEST_F(PoolTest, FailuresAreReportedInPlace) {
    auto paths = small_photos(6);
    testing_support::write_file(dir / "text.jpg", "not a picture");
    fs::create_directory(dir / "folder.jpg");
    paths.insert(paths.begin() + 2, (dir / "text.jpg").string());
    paths.insert(paths.begin() + 5, (dir / "folder.jpg").string());
    paths.push_back((dir / "missing.png").string());

    ThumbnailPool pool(paths, 100, 4, 3);
    for (size_t i = 0; i < paths.size(); ++i) {
        auto r = pool.next();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->path, paths[i]);
        bool bad = i == 2 || i == 5 || i == paths.size() - 1;
        if (bad) {
            EXPECT_TRUE(r->bgr.empty());
            EXPECT_NE(r->error.find(paths[i]), std::string::npos) << r->error;
        } else {
            EXPECT_TRUE(r->error.empty()) << r->error;
            EXPECT_EQ(r->bgr.size(), cv::Size(100, 100));
        }
    }
    EXPECT_FALSE(pool.next().has_value());
}

TEST_F(PoolTest, HoldsNoMoreThanTheWindow) {
    auto paths = small_photos(60);
    ThumbnailCounter counter(120 * 120 * 3);
    {
        ThumbnailPool pool(paths, 120, 6, 3);
        // Nobody takes results: the workers fill the window and then wait.
        ASSERT_TRUE(wait_until([&] { return counter.live() == 3; })) << counter.live();
        // Time for more decodes, were the window not kept: none comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(counter.live(), 3);
        EXPECT_EQ(counter.made(), 3);

        int taken = 0;
        while (auto r = pool.next()) {
            ++taken;
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a slow consumer
        }
        EXPECT_EQ(taken, 60);
        // The window, plus the one result the consumer holds while the next is decoded.
        EXPECT_LE(counter.peak(), 4);
    }
    EXPECT_EQ(counter.live(), 0);
}

TEST_F(PoolTest, WorkersRunFarAheadOfAHeldUpConsumer) {
    // A photo at the head of the order whose decoder lost its core holds up the consumer just
    // as a slow consumer does: the other workers go on well past one result per thread.
    auto paths = small_photos(40);
    ThumbnailCounter counter(120 * 120 * 3);
    ThumbnailPool pool(paths, 120, 2);
    EXPECT_GE(pool.window(), 32u);
    EXPECT_TRUE(wait_until([&] { return counter.live() == 32; })) << counter.live();
    size_t taken = 0;
    while (pool.next())
        ++taken;
    EXPECT_EQ(taken, paths.size());
}

TEST_F(PoolTest, CancelStopsWorkersAndNextReturnsNothing) {
    auto paths = small_photos(50);
    ThumbnailCounter counter(120 * 120 * 3);
    {
        ThumbnailPool pool(paths, 120, 2, 2);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(pool.next().has_value());
        pool.cancel();
        EXPECT_FALSE(pool.next().has_value());
        pool.cancel(); // harmless twice
        // Time for more decodes, were the workers not stopped: none comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_LE(counter.made(), 3 + 2);
    }
    EXPECT_EQ(counter.live(), 0);
}

TEST_F(PoolTest, DestructorWithPendingWorkReturns) {
    auto paths = small_photos(4);
    std::vector<std::string> many;
    for (int i = 0; i < 500; ++i)
        many.push_back(paths[static_cast<size_t>(i) % paths.size()]);
    { ThumbnailPool pool(many, 120, 4, 4); }
    {
        ThumbnailPool pool(many, 120, 4, 4);
        ASSERT_TRUE(pool.next().has_value());
    }
    SUCCEED();
}

TEST_F(PoolTest, CancelFromAnotherThreadWakesTheConsumer) {
    // A large PNG is slow to decode, so the consumer is waiting when cancel() comes.
    fixtures::write_png(dir / "big.png", fixtures::photo_like(4000, 3000, 1));
    std::vector<std::string> paths(20, (dir / "big.png").string());
    ThumbnailPool pool(paths, 120, 1, 1);
    std::atomic<int> got{0};
    std::thread consumer([&] {
        while (pool.next())
            ++got;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the consumer is likely waiting
    pool.cancel();
    consumer.join();
    EXPECT_LT(got.load(), 20);
}

TEST_F(PoolTest, EmptyListAndDefaults) {
    ThumbnailPool empty({}, 120);
    EXPECT_FALSE(empty.next().has_value());
    EXPECT_EQ(empty.threads(), 0u);

    auto paths = small_photos(2);
    ThumbnailPool pool(paths, 120);
    // No more workers than files, nor than the CPUs the process may use.
    EXPECT_EQ(pool.threads(), std::min(2u, imaging::decoding_threads()));
    EXPECT_GE(pool.window(), 2u);
    EXPECT_TRUE(pool.next().has_value());
    EXPECT_TRUE(pool.next().has_value());
    EXPECT_FALSE(pool.next().has_value());
    EXPECT_THROW(ThumbnailPool(paths, 0), std::invalid_argument);
}

TEST(Compact, RoundTripsExactlyAndSavesOnPhotos) {
    struct Case {
        const char* what;
        cv::Mat img;
        bool smaller;
    };
    cv::Mat noise(100, 100, CV_8UC3);
    cv::randu(noise, 0, 256);
    cv::Mat photo;
    cv::resize(fixtures::photo_like(1200, 800, 3), photo, cv::Size(120, 120), 0, 0, cv::INTER_AREA);
    const Case cases[] = {
        {"photo-like thumbnail", photo, true},
        {"flat", cv::Mat(120, 120, CV_8UC3, cv::Scalar(1, 2, 3)), true},
        {"noise stays at raw size", noise, false},
        {"not square", fixtures::photo_like(7, 3, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto data = compact(c.img);
        const size_t raw = c.img.total() * 3;
        EXPECT_LE(data.size(), raw + 12);
        if (c.smaller) {
            EXPECT_LT(data.size(), raw * 9 / 10);
        }
        cv::Mat back = expand(data);
        ASSERT_EQ(back.size(), c.img.size());
        EXPECT_EQ(back.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(back, c.img, cv::NORM_INF), 0);
    }
    // A view into a larger picture is copied as its own pixels.
    cv::Mat roi = photo(cv::Rect(10, 10, 50, 40));
    EXPECT_EQ(cv::norm(expand(compact(roi)), roi, cv::NORM_INF), 0);
}

TEST(Compact, RejectsWhatItDidNotMake) {
    EXPECT_THROW(compact(cv::Mat()), std::invalid_argument);
    EXPECT_THROW(compact(cv::Mat(4, 4, CV_8UC1)), std::invalid_argument);
    EXPECT_THROW(expand({}), Error);
    EXPECT_THROW(expand({1, 2, 3, 4, 5, 6, 7, 8, 9}), Error);
    auto data = compact(cv::Mat(5, 5, CV_8UC3, cv::Scalar(9, 9, 9)));
    data.resize(data.size() / 2);
    EXPECT_THROW(expand(data), Error);
    std::vector<unsigned char> raw = {'R', 'A', 'W', '3', 2, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3};
    EXPECT_THROW(expand(raw), Error); // 2x2 needs 12 bytes of pixels
}

TEST(Compact, RandomDamageIsAnErrorOrAPicture) {
    // Flipped bytes anywhere in a stored cell, decoded from a buffer of exactly the data's size
    // (the sanitizer build catches any read beyond it): an error, or a picture.
    const auto good = compact(fixtures::area_thumbnail(fixtures::photo_like(600, 400, 9), 60));
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        auto d = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f)
            d[rng() % d.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
        if (round % 5 == 0)
            d.resize(rng() % d.size());
        try {
            cv::Mat m = expand(d);
            EXPECT_EQ(m.type(), CV_8UC3);
            EXPECT_FALSE(m.empty());
        } catch (const Error&) {
        }
    }
}
