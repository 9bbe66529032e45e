/*
 * Runs a background thumbnail refiner over generated JPEGs and compares what it hands back with a
 * direct decode of the same files. A job pairs a position with a path, and a result points to its
 * job by index into the vector the refiner was given. The tests drain next() until it returns
 * nothing, which ends each loop. The focus callback steers which waiting job is taken, so its
 * value may change while the refiner runs.
 */
#include "imaging/decode.h"
#include "imaging/fixtures.h"
#include "imaging/thumbnail_refiner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace imaging;
using testing_support::TempDir;

TEST(ThumbnailRefiner, EveryJobComesBackOnceWithTheExactThumbnailOrItsError) {
    TempDir dir;
    std::vector<ThumbnailRefiner::Job> jobs;
    for (int i = 0; i < 12; ++i) {
        auto p = dir / ("p" + std::to_string(i) + ".jpg");
        if (i == 5)
            fixtures::write_bytes(p, {'n', 'o'});
        else
            fixtures::write_jpeg(p, fixtures::photo_like(300 + i, 200, i));
        jobs.push_back({static_cast<size_t>(i), p.string()});
    }
    ThumbnailRefiner refiner(
        jobs, 120, 3, [] { return size_t{0}; }, 2);
    std::vector<int> seen(jobs.size(), 0);
    while (auto r = refiner.next()) {
        ++seen.at(r->job);
        if (r->job == 5) {
            EXPECT_FALSE(r->compact);
            EXPECT_NE(r->error.find("p5.jpg"), std::string::npos) << r->error;
            continue;
        }
        ASSERT_TRUE(r->compact) << r->error;
        // The infinity norm is the largest difference in any channel of any pixel, so 0 means the
        // two pictures are identical.
        cv::Mat exact = decode_thumbnail(jobs[r->job].path, 120);
        EXPECT_EQ(cv::norm(expand(*r->compact), exact, cv::NORM_INF), 0);
    }
    EXPECT_EQ(seen, std::vector<int>(jobs.size(), 1));
}

TEST(ThumbnailRefiner, TakesTheJobsNearestTheFocusFirst) {
    TempDir dir;
    auto p = dir / "p.jpg";
    fixtures::write_jpeg(p, fixtures::photo_like(240, 160, 1));
    std::vector<ThumbnailRefiner::Job> jobs;
    for (size_t i = 0; i < 40; ++i)
        jobs.push_back({i, p.string()});
    // Atomic because a worker may call the callback while this thread stores a new focus. It is
    // declared before the refiner, so it is destroyed after it.
    std::atomic<size_t> focus{25};
    ThumbnailRefiner refiner(
        jobs, 120, 1, [&] { return focus.load(); }, 1);
    std::vector<size_t> order;
    while (auto r = refiner.next()) {
        order.push_back(jobs[r->job].position);
        if (order.size() == 3)
            focus = 2; // the user scrolled
    }
    ASSERT_EQ(order.size(), 40u);
    // One worker with room for one result: the job after a hand-over is picked with the focus
    // of that moment, give or take the one already decoding.
    EXPECT_EQ(order[0], 25u);
    EXPECT_TRUE(order[1] == 24u || order[1] == 26u);
    // The entry at index 3 may have been decoding under the old focus, so the loop skips it. The
    // next four should lie around 2, such as 2, 1, 3 and 0, and the bound of 6 leaves some slack.
    const std::vector<size_t> after(order.begin() + 3, order.begin() + 8);
    for (size_t pos : std::vector<size_t>(after.begin() + 1, after.end()))
        EXPECT_LE(pos, 6u) << "picked far from the new focus";
}

// Under `taskset -c 0,1` both the import's decoders and its refining pass run two threads,
// however many cores the machine has.
TEST(ThumbnailRefiner, RunsAsManyThreadsAsTheImportOnTheCpusTheProcessMayUse) {
    testing_support::AffinityMask two(2);
    if (!two.ok())
        GTEST_SKIP() << "cannot run on just two CPUs here";
    TempDir dir;
    auto p = dir / "p.jpg";
    fixtures::write_jpeg(p, fixtures::photo_like(240, 160, 1));
    const unsigned expected = std::min(2u, decoding_threads()); // a cgroup quota may allow 1
    std::vector<ThumbnailRefiner::Job> jobs;
    for (size_t i = 0; i < 8; ++i)
        jobs.push_back({i, p.string()});
    ThumbnailPool pool(std::vector<std::string>(8, p.string()), 120);
    ThumbnailRefiner refiner(jobs, 120, 0, nullptr);
    EXPECT_EQ(pool.threads(), expected);
    EXPECT_EQ(refiner.threads(), pool.threads());
    while (refiner.next())
        ;
}
