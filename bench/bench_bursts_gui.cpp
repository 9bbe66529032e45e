// What bursts cost the window's thread on a strip of 10,000 photos (run under Xvfb): the
// regrouping after a change of the strip (Bursts::regroup over every photo's facts), and the
// redrawing of the bands and marks: all of them the first time, after a photo at the strip's
// start left it (every band moves), and after one at its end left it (nothing moves). Each is
// one turn of the event loop, so each figure is a gap the keys and the cells wait through.
//   bench_bursts_gui [--photos N] [--repeat N]   (defaults 10000 and 5; bursts of ten frames
//                                                 between single photos)
#include "app/Bursts.h"
#include "imaging/thumbnail_pool.h"
#include "widgets/ThumbnailStrip.h"

#include "bench_support.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Groups `photos` and redraws the strip's bands and marks, as the window does after a change.
void regroup_and_draw(Bursts& bursts, const std::vector<std::string>& photos,
                      ThumbnailStrip& strip) {
    if (!bursts.regroup(photos))
        return;
    std::vector<ThumbnailStrip::Band> bands;
    int colour = 0;
    for (const auto& b : bursts.bursts()) {
        bands.push_back({b.first, b.size, colour});
        colour ^= 1;
    }
    strip.set_bands(bands);
    strip.set_suggested(bursts.sharpest());
}

} // namespace

int main(int argc, char** argv) {
    int photos = 10000, repeat = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--photos"))
            photos = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::atoi(argv[i + 1]);
    }
    std::cout << "load " << bench::load() << "\nphotos " << photos << "\n";
    tk::Interp in;
    in.call("wm", "geometry", ".", "1200x300");
    tk::Widget canvas = tk::Widget::create(in, "canvas", tk::Widget::root(in));
    canvas.pack("-fill", "both", "-expand", 1);
    ThumbnailStrip strip(
        canvas, {}, [](auto&, auto&) {}, [](auto&, auto&) {});
    const auto pixels = std::make_shared<const std::vector<unsigned char>>(
        imaging::compact(cv::Mat(120, 120, CV_8UC3, cv::Scalar(90, 120, 150))));

    std::mt19937_64 rng(3);
    std::vector<std::string> strip_photos;
    imaging::CaptureTime t = imaging::clock_time(2024, 6, 1, 9, 0, 0);
    uint64_t scene = 0;
    Bursts facts;
    for (int i = 0; i < photos; ++i) {
        const bool in_burst = (i / 10) % 2 == 0;
        if (!in_burst || i % 10 == 0)
            scene = rng();
        t += in_burst ? 300 : 20000;
        strip_photos.push_back("/photos/IMG_" + std::to_string(10000 + i) + ".JPG");
        facts.learn(strip_photos.back(),
                    {t, scene ^ (uint64_t{1} << (rng() % 64)), static_cast<float>(rng() % 1000)});
        strip.append(strip_photos.back(), pixels);
    }
    in.update();

    std::vector<double> regroup, first, start_left, end_left;
    for (int r = 0; r < repeat; ++r) {
        Bursts bursts = facts;
        auto t0 = Clock::now();
        bursts.regroup(strip_photos);
        regroup.push_back(ms_since(t0));
        Bursts drawn = facts;
        strip.set_bands({});
        strip.set_suggested({});
        t0 = Clock::now();
        regroup_and_draw(drawn, strip_photos, strip);
        first.push_back(ms_since(t0));
        auto without_first = strip_photos;
        without_first.erase(without_first.begin());
        t0 = Clock::now();
        regroup_and_draw(drawn, without_first, strip);
        start_left.push_back(ms_since(t0));
        regroup_and_draw(drawn, strip_photos, strip);
        auto without_last = strip_photos;
        without_last.pop_back();
        t0 = Clock::now();
        regroup_and_draw(drawn, without_last, strip);
        end_left.push_back(ms_since(t0));
        regroup_and_draw(drawn, strip_photos, strip);
        in.update();
    }
    bench::print("regroup_ms", regroup);
    bench::print("draw_all_ms", first);
    bench::print("first_photo_left_ms", start_left);
    bench::print("last_photo_left_ms", end_left);
    return 0;
}
