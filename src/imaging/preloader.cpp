#include "imaging/preloader.h"

#include <utility>

namespace imaging {

Preloader::Preloader(DecodeCounts& counts, std::function<void()> full_done)
    : counts_(counts), full_done_(std::move(full_done)), worker_(1), now_(1) {}

Preloader::~Preloader() {
    std::lock_guard lock(mutex_);
    stop_ = true; // the decode running keeps no result; worker_ then drops the rest
}

void Preloader::request_full(const std::string& path, const base::FileStamp& stamp) {
    std::optional<Full> dropped; // freed outside the lock
    {
        std::unique_lock lock(mutex_);
        if (full_ && full_->path == path && full_->stamp == stamp) {
            lock.unlock();
            full_done_();
            return;
        }
        dropped = std::move(full_);
        full_.reset();
        want_full_ = Job{path, stamp, 0, 0};
    }
    worker_.submit([this] { serve(); });
}

std::optional<Preloader::Full> Preloader::take_full(const std::string& path,
                                                    const base::FileStamp& stamp, bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) {
        if (want_full_ && want_full_->path == path)
            want_full_.reset();
        changed_.wait(lock, [&] { return busy_full_ != path; });
    }
    if (full_ && full_->path == path && full_->stamp == stamp) {
        std::optional<Full> out = std::move(full_);
        full_.reset();
        return out;
    }
    return std::nullopt;
}

bool Preloader::full_pending(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return (want_full_ && want_full_->path == path) || busy_full_ == path;
}

void Preloader::request_ahead(const std::string& path, int W, int H) {
    std::optional<Ahead> dropped;
    {
        std::lock_guard lock(mutex_);
        if ((ahead_ && ahead_->path == path) || busy_ahead_ == path) {
            want_ahead_.reset();
            return;
        }
        dropped = std::move(ahead_);
        ahead_.reset();
        want_ahead_ = Job{path, {}, W, H};
    }
    worker_.submit([this] { serve(); });
}

std::optional<Preloader::Ahead> Preloader::take_ahead(const std::string& path) {
    std::optional<Ahead> out;
    {
        std::unique_lock lock(mutex_);
        if (want_ahead_ && want_ahead_->path == path)
            want_ahead_.reset(); // not started: decoding here is as fast
        changed_.wait(lock, [&] { return busy_ahead_ != path; });
        if (ahead_ && ahead_->path == path) {
            out = std::move(ahead_);
            ahead_.reset();
        }
    }
    if (out && base::FileStamp::of(path) != out->stamp)
        out.reset();
    return out;
}

bool Preloader::holds(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return ahead_ && ahead_->path == path;
}

FitDecode Preloader::fit_now(const std::string& path, int W, int H) {
    return now_
        .submit([&] {
            ++counts_.fitted;
            return decode_for_fit(path, W, H, now_bytes_);
        })
        .get();
}

void Preloader::full_now(const std::string& path, cv::Mat& dst) {
    now_.submit([&] {
            ++counts_.full;
            decode_full_into(path, dst, now_bytes_);
        })
        .get();
}

std::optional<Preloader::Full> Preloader::decode_full(const Job& job) {
    if (base::FileStamp::of(job.path) != job.stamp)
        return std::nullopt;
    Full p{job.path, job.stamp, {}};
    ++counts_.full;
    decode_full_into(job.path, p.original, bytes_);
    return p;
}

std::optional<Preloader::Ahead> Preloader::decode_ahead(const Job& job) {
    auto stamp = base::FileStamp::of(job.path);
    if (!stamp)
        return std::nullopt;
    ++counts_.fitted;
    return Ahead{job.path, *stamp, decode_for_fit(job.path, job.W, job.H, bytes_), job.W, job.H};
}

// On the worker: decodes the most urgent request wanted now. Every request gives a task, so
// one that is still wanted when a task runs is served by it or by one after it.
void Preloader::serve() {
    std::unique_lock lock(mutex_);
    if (stop_ || (!want_full_ && !want_ahead_))
        return; // served by an earlier task, or taken back
    // The photo on screen comes first: a zoom step may be waiting for it.
    const bool full = want_full_.has_value();
    Job job = std::move(full ? *want_full_ : *want_ahead_);
    (full ? want_full_ : want_ahead_).reset();
    std::string& busy = full ? busy_full_ : busy_ahead_;
    busy = job.path;
    lock.unlock();

    std::optional<Full> done_full;
    std::optional<Ahead> done_ahead;
    try {
        if (full)
            done_full = decode_full(job);
        else
            done_ahead = decode_ahead(job);
    } catch (...) {
        // The GUI thread decodes it again when it needs it, and reports the error then.
    }

    lock.lock();
    busy.clear();
    // A newer request makes this one stale: keep at most one photo of each kind.
    if (done_full && !want_full_ && !stop_)
        full_ = std::move(done_full);
    if (done_ahead && !want_ahead_ && !stop_)
        ahead_ = std::move(done_ahead);
    const bool tell = full && !stop_;
    lock.unlock();
    changed_.notify_all();
    if (tell)
        full_done_(); // also when it failed: the GUI thread then says why
    // What was not kept is freed here, outside the lock.
}

} // namespace imaging
