#include "imaging/thumbnail_refiner.h"

#include "imaging/decode.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace imaging {

ThumbnailRefiner::ThumbnailRefiner(std::vector<Job> jobs, int side, unsigned threads,
                                   std::function<size_t()> focus, size_t window)
    : jobs_(std::move(jobs)), side_(side), focus_(std::move(focus)) {
    if (side < 1)
        throw std::invalid_argument("thumbnail side must be at least 1, got " +
                                    std::to_string(side));
    if (threads == 0)
        threads = decoding_threads();
    window_ = window == 0 ? 2 * static_cast<size_t>(threads) : window;
    for (size_t i = 0; i < jobs_.size(); ++i)
        pending_.emplace(jobs_[i].position, i);
    const size_t useful = std::min({static_cast<size_t>(threads), window_, jobs_.size()});
    try {
        for (size_t i = 0; i < useful; ++i)
            workers_.emplace_back([this] { work(); });
    } catch (...) {
        cancel();
        for (auto& t : workers_)
            t.join();
        throw;
    }
}

ThumbnailRefiner::~ThumbnailRefiner() {
    cancel();
    for (auto& t : workers_)
        t.join();
}

void ThumbnailRefiner::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    space_.notify_all();
    ready_.notify_all();
}

void ThumbnailRefiner::work() {
    // Below the import's own decoders (nice 10): previews of a later import come first, and the
    // window's thread always gets the CPU at once.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 15);
    std::vector<unsigned char> bytes;
    for (;;) {
        size_t job;
        {
            std::unique_lock lock(mutex_);
            space_.wait(lock, [&] {
                return cancelled_ || pending_.empty() || done_.size() + busy_ < window_;
            });
            if (cancelled_ || pending_.empty())
                return;
            const size_t focus = focus_ ? focus_() : 0;
            auto it = pending_.lower_bound({focus, 0});
            if (it == pending_.end() ||
                (it != pending_.begin() && focus - std::prev(it)->first < it->first - focus))
                it = std::prev(it);
            job = it->second;
            pending_.erase(it);
            ++busy_;
        }
        Result r;
        r.job = job;
        try {
            r.thumbnail = decode_thumbnail(jobs_[job].path, side_, bytes);
            r.compact = std::make_shared<const std::vector<unsigned char>>(compact(r.thumbnail));
        } catch (const std::exception& e) {
            r.thumbnail.release();
            r.compact.reset();
            r.error = e.what();
        } catch (...) {
            r.thumbnail.release();
            r.compact.reset();
            r.error = jobs_[job].path + ": unknown failure while decoding";
        }
        if (bytes.capacity() > kKeptBufferBytes)
            std::vector<unsigned char>().swap(bytes);
        {
            std::lock_guard lock(mutex_);
            --busy_;
            done_.push_back(std::move(r));
        }
        ready_.notify_all();
    }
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
        if (cancelled_ || done_.empty())
            return std::nullopt;
        out = std::move(done_.front());
        done_.pop_front();
        ++handed_out_;
    }
    space_.notify_one();
    return out;
}

} // namespace imaging
