// Handing a decoding pool's results to the GUI thread in batches.
#pragma once

#include "base/tuning.h"

#include <chrono>
#include <cstddef>
#include <utility>

namespace app_batches {

// Results are handed to the GUI thread in small batches: fewer wake-ups of the event loop,
// while each batch stays short enough to keep the window responsive. A batch also goes once it
// has waited this long, so the first cells show at once and slow photos still trickle in.
inline constexpr std::size_t batch_size = tuning::import_batch;
inline constexpr auto flush_interval = tuning::import_flush;

// Takes every result of `source` (a pool with next() and ready_by()) through `add`, which
// gathers them in `batch`, and calls `flush` by count and by time.
template <class Source, class Batch, class Add, class Flush>
void drain(Source& source, Batch& batch, Add add, Flush flush) {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    auto flush_now = [&] {
        flush();
        last = Clock::now();
    };
    for (;;) {
        if (!batch.empty() && !source.ready_by(last + flush_interval)) {
            flush_now();
            continue;
        }
        auto r = source.next();
        if (!r)
            break;
        add(std::move(*r));
        if (batch.size() >= batch_size || Clock::now() - last >= flush_interval)
            flush_now();
    }
    if (!batch.empty())
        flush_now();
}

} // namespace app_batches
