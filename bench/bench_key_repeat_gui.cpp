// Holding Right in the viewer: 30 presses 33 ms apart (a keyboard's repeat) on 24-megapixel
// JPEGs in a 1920 x 1080 window, sent as real key events through the X server (xdotool), while
// the window's event loop runs. Reports how many times the picture on screen changed, the
// longest span without a change from the first press until the last photo was shown, the
// longest time one event handler held the event loop, and the delay from the last key to the
// last photo's exact fit (its full decode in). The anchor, in alternating rounds in the same
// window: a cold press, one photo not yet prepared shown until the same point.
//
// bench_key_repeat_gui [--rounds N] [--presses N] [--interval MS]
// Needs a display of at least 1920 x 1080 (xvfb-run -s "-screen 0 1920x1200x24") and xdotool.
// Prints one figure per line: "name value" (milliseconds unless named otherwise).
#include "app/PictureChooserApp.h"
#include "support/test_access.h"
#include "tk/photo.h"
#include "widgets/ImageCanvas.h"

#include "bench_support.h"
#include "gui_support.h"
#include "photo_like.h"

#include <opencv2/imgcodecs.hpp>

#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// What the viewer shows, as far as the screen goes: which photo, in which photo image, from
// which fitted picture.
struct Shown {
    std::string path, image;
    const void* pixels = nullptr;
    bool operator==(const Shown&) const = default;
};

Shown shown(ImageCanvas& v) {
    return {v.image_path(), v.image_tk() ? v.image_tk()->name() : "", v.image().data};
}

struct Repeat {
    int changes = 0;          // of the picture on screen, from the first press on
    double frozen_ms = 0;     // longest span without a change, until the last photo was shown
    double stall_ms = 0;      // longest single pass through the event loop
    double after_last_ms = 0; // from the last key to the last photo's exact fit
    bool settled = false;
};

// Runs the event loop, one event at a time, until `done` or `limit_ms`; `each` sees the time of
// every pass.
template <class Each, class Done> void loop_until(double limit_ms, Each each, Done done) {
    const auto t0 = Clock::now();
    auto last = t0;
    while (ms_between(t0, Clock::now()) < limit_ms && !done()) {
        if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto now = Clock::now();
        each(last, now);
        last = now;
    }
}

Repeat hold_right(ImageCanvas& v, const std::string& last_photo, int presses, int interval_ms) {
    std::vector<std::string> words = {"xdotool", "key", "--delay", std::to_string(interval_ms)};
    for (int i = 0; i < presses; ++i)
        words.push_back("Right");
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    Repeat r;
    Shown before = shown(v);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0)
        return r;
    bool keys_done = false, last_shown = false;
    Clock::time_point keys_end{}, last_change = start;
    loop_until(
        60'000,
        [&](Clock::time_point prev, Clock::time_point now) {
            r.stall_ms = std::max(r.stall_ms, ms_between(prev, now));
            if (!keys_done) {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    keys_done = true;
                    keys_end = now;
                }
            }
            const Shown s = shown(v);
            if (!(s == before)) {
                ++r.changes;
                if (!last_shown)
                    r.frozen_ms = std::max(r.frozen_ms, ms_between(last_change, now));
                last_change = now;
                before = s;
                last_shown = last_shown || s.path == last_photo;
            }
        },
        [&] { return keys_done && v.image_path() == last_photo && !v.full_pending(); });
    if (!keys_done)
        waitpid(pid, nullptr, 0);
    r.settled = keys_done && v.image_path() == last_photo && !v.full_pending();
    r.after_last_ms = ms_between(keys_end, Clock::now());
    return r;
}

// A press on a photo not prepared, until its exact fit.
double cold_press(tk::Interp& in, ImageCanvas& v, const std::string& photo) {
    const auto t0 = Clock::now();
    v.load_image(photo);
    in.call("update", "idletasks");
    loop_until(
        30'000, [](auto, auto) {}, [&] { return !v.full_pending(); });
    return ms_between(t0, Clock::now());
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 3, presses = 30, interval = 33;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rounds")
            rounds = std::max(1, std::stoi(argv[i + 1]));
        else if (a == "--presses")
            presses = std::max(1, std::stoi(argv[i + 1]));
        else if (a == "--interval")
            interval = std::max(1, std::stoi(argv[i + 1]));
    }
    char tmpl[] = "/tmp/pc-bench-keys-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path dir = tmpl;
    // A few distinct 24-megapixel pictures under many names: the viewer knows a photo by its
    // path, so each name is a photo it has not decoded yet.
    constexpr int distinct = 6;
    std::vector<fs::path> sources;
    const cv::Mat base = photo_like(6000, 4000, 7);
    for (int i = 0; i < distinct; ++i) {
        cv::Mat m;
        cv::flip(base, m, i % 3 - 1);
        m += cv::Scalar(i, i, i);
        sources.push_back(dir / ("source_" + std::to_string(i) + ".jpg"));
        cv::imwrite(sources.back().string(), m, {cv::IMWRITE_JPEG_QUALITY, 90});
    }
    int named = 0;
    const auto fresh_photo = [&] {
        const fs::path p = dir / ("IMG_" + std::to_string(10000 + named) + ".JPG");
        fs::create_hard_link(sources[static_cast<size_t>(named % distinct)], p);
        ++named;
        return p.string();
    };

    bench::pin_to(8);
    PictureChooserApp app;
    auto& in = app.interp();
    in.call("wm", "geometry", ".", "1920x1080+0+0");
    bench_gui::wait_for([&] { return app.root().winfo("width") == 1920; }, 10);
    bench_gui::pump(300);
    ImageCanvas& v = app.display_convas();
    std::printf("window 1920x1080\ncanvas %dx%d\npresses %d\ninterval_ms %d\n",
                v.widget().winfo("width"), v.widget().winfo("height"), presses, interval);
    std::printf("load_before %s\n", bench::load().c_str());

    std::vector<double> changes, frozen, stall, after_last, cold, ratio;
    for (int k = 0; k < rounds; ++k) {
        // The anchor first in odd rounds, last in even ones.
        const auto anchor = [&] { cold.push_back(cold_press(in, v, fresh_photo())); };
        if (k % 2)
            anchor();
        std::vector<std::string> photos;
        for (int i = 0; i <= presses; ++i)
            photos.push_back(fresh_photo());
        TestAccess::all_photoes(app) = photos;
        v.load_image(photos[0]);
        bench_gui::wait_for([&] { return !v.full_pending(); }, 30);
        bench_gui::pump(300); // the next photo prepared, as after a pause on a photo
        in.call("focus", "-force", ".");
        in.call("update");
        const Repeat r = hold_right(v, photos.back(), presses, interval);
        if (!r.settled)
            std::fprintf(stderr, "round %d: the last photo was not shown in time\n", k);
        changes.push_back(r.changes);
        frozen.push_back(r.frozen_ms);
        stall.push_back(r.stall_ms);
        after_last.push_back(r.after_last_ms);
        if (k % 2 == 0)
            anchor();
    }
    ratio = bench::ratios(after_last, cold);
    bench::print("key_repeat_screen_changes", changes);
    bench::print("key_repeat_longest_frozen_ms", frozen);
    bench::print("key_repeat_longest_event_loop_pass_ms", stall);
    bench::print("key_repeat_last_key_to_exact_fit_ms", after_last);
    bench::print("cold_press_to_exact_fit_ms", cold);
    bench::print("key_repeat_last_key_to_exact_fit_over_cold_press", ratio);
    std::printf("load_after %s\n", bench::load().c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
