/*
 * Decodes exact thumbnails in the background, nearest to a moving focus first. Each task picks its
 * job from pending_ only when it starts, looks in the cell cache, decodes on a miss and appends
 * the result to done_, from which next() hands results out as they finish. One mutex guards the
 * pending set, the counters and done_; next() tops up the tasks whenever it takes a result.
 */
#include "imaging/thumbnail_refiner.h"

#include "imaging/decode.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace imaging {

ThumbnailRefiner::ThumbnailRefiner(std::vector<Job> jobs, int side, unsigned threads,
                                   std::function<size_t()> focus, size_t window,
                                   CellCacheUse cached)
    : jobs_(std::move(jobs)), side_(checked_side(side)), focus_(std::move(focus)),
      cached_(std::move(cached)), asked_threads_(threads == 0 ? decoding_threads() : threads),
      window_(window == 0 ? 2 * size_t{asked_threads_} : window),
      threads_(static_cast<unsigned>(std::min({size_t{asked_threads_}, window_, jobs_.size()}))),
      workers_(threads_, tuning::refiner_nice) {
    std::lock_guard lock(mutex_);
    // The set sorts by position; the job index keeps cells of equal position apart.
    for (size_t i = 0; i < jobs_.size(); ++i)
        pending_.emplace(jobs_[i].position, i);
    fill_window();
}

ThumbnailRefiner::~ThumbnailRefiner() {
    cancel();
}

void ThumbnailRefiner::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    workers_.drop_pending();
    ready_.notify_all();
}

// A job moves from queued_ to busy_ to done_ without changing their sum, so finishing one makes no
// room; only next() does. The first test keeps tasks from outnumbering the jobs left.
void ThumbnailRefiner::fill_window() {
    // A task takes its job only when it runs, so that the focus of that moment chooses it.
    while (!cancelled_ && queued_ < pending_.size() && queued_ + busy_ + done_.size() < window_) {
        ++queued_;
        workers_.submit([this] { refine_nearest(); });
    }
}

// pending_ must not be empty. With jobs at 3 and 9, focus 5 takes 3 (2 away against 4); focus 6 is
// a tie and takes 9. The unsigned differences cannot wrap, as the focus lies between the two.
size_t ThumbnailRefiner::take_nearest() {
    const size_t focus = focus_ ? focus_() : 0;
    auto it = pending_.lower_bound({focus, 0});
    if (it == pending_.end() ||
        (it != pending_.begin() && focus - std::prev(it)->first < it->first - focus))
        it = std::prev(it);
    const size_t job = it->second;
    pending_.erase(it);
    return job;
}

void ThumbnailRefiner::refine_nearest() {
    size_t job;
    {
        std::lock_guard lock(mutex_);
        --queued_;
        if (cancelled_ || pending_.empty())
            return;
        job = take_nearest();
        ++busy_;
    }
    Result r;
    r.job = job;
    const std::string& path = jobs_[job].path;
    std::optional<cache::FileKey> key;
    // Another window sharing the cache may have refined it meanwhile.
    r.compact = find_cached_cell(cached_, path, side_, key, &r.facts);
    if (!r.compact)
        r.error = decode_failure(path, [&] {
            KeptReadBuffer buffer;
            cv::Mat decoded;
            count_decoded_cell();
            r.thumbnail = decode_thumbnail(path, side_, buffer.bytes(), &decoded);
            measure_cell(r.thumbnail, decoded, r.facts);
            r.compact = std::make_shared<const std::vector<unsigned char>>(compact(r.thumbnail));
        });
    if (!r.error.empty()) {
        r.thumbnail.release();
        r.compact.reset();
    } else if (key && !r.thumbnail.empty()) {
        // A cell found in the cache leaves `thumbnail` empty, so only one just decoded is written
        // back.
        keep_cell(cached_, *key, r.compact, &r.facts);
    }
    {
        std::lock_guard lock(mutex_);
        --busy_;
        done_.push_back(std::move(r));
    }
    ready_.notify_all();
}

bool ThumbnailRefiner::ready_by(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return ready_.wait_until(lock, deadline, [&] { return finished() || !done_.empty(); });
}

std::optional<ThumbnailRefiner::Result> ThumbnailRefiner::next() {
    std::optional<Result> out;
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return finished() || !done_.empty(); });
        // After a cancel, finished results still in done_ are not handed out.
        if (cancelled_ || done_.empty())
            return std::nullopt;
        out = std::move(done_.front());
        done_.pop_front();
        ++handed_out_;
        fill_window();
    }
    return out;
}

} // namespace imaging
