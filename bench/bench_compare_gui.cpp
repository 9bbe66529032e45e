// Compare on a real window (run under Xvfb), with 24 MP camera-sized JPEGs: how long a
// challenger step at 100 % takes to reach the screen when its picture is held (asked ahead while
// the user looked) and when it is cold (a step the other way, decoded after the key).
//
// bench_compare_gui [--repeat N] [--geometry WxH]
//   --repeat    timed steps of each kind (default 9)
//   --geometry  the main window's size (default 1200x800)
// Prints one figure per line: "name value" (milliseconds); a timed figure as its median,
// "name_max" its slowest run and "name_min" its fastest.
#include "app/PictureChooserApp.h"
#include "support/test_access.h"
#include "widgets/ComparePanes.h"
#include "widgets/ImageCanvas.h"

#include "gui_support.h"
#include "photo_like.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench_gui::pump;
using bench_gui::wait_for;
using Side = ComparePanes::Side;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void report(const std::string& name, std::vector<double> v) {
    if (v.empty())
        return;
    std::sort(v.begin(), v.end());
    std::printf("%s %.1f\n%s_max %.1f\n%s_min %.1f\n", name.c_str(), v[v.size() / 2], name.c_str(),
                v.back(), name.c_str(), v.front());
}

} // namespace

int main(int argc, char** argv) {
    int repeat = 9;
    std::string geometry = "1200x800";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--geometry") && i + 1 < argc)
            geometry = argv[++i];
    }
    char tmpl[] = "/tmp/pc-bench-compare-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path dir = tmpl;
    fs::current_path(dir);
    std::vector<std::string> photos;
    for (int i = 0; i < repeat + 3; ++i) {
        photos.push_back((dir / ("frame" + std::to_string(i) + ".jpg")).string());
        cv::imwrite(photos.back(), photo_like(6000, 4000, 20 + static_cast<uint64_t>(i)),
                    {cv::IMWRITE_JPEG_QUALITY, 90});
    }

    int status = 0;
    {
        PictureChooserApp app;
        auto& in = app.interp();
        in.call("wm", "geometry", ".", geometry);
        wait_for([&] { return in.call("winfo", "geometry", ".").str().starts_with(geometry); }, 10);
        pump(300);
        ImageCanvas& v = app.display_convas();
        TestAccess::all_photoes(app) = photos;
        std::printf("canvas %dx%d\nphoto 6000x4000\nrepeat %d\n", v.widget().winfo("width"),
                    v.widget().winfo("height"), repeat);
        in.call("focus", "-force", ".");
        auto key = [&](const char* event) {
            in.call("event", "generate", ".", event);
            in.call("update", "idletasks");
        };
        v.load_image(photos[0]);
        wait_for([&] { return !v.full_pending(); }, 20);
        key("<Key-c>");
        ComparePanes* c = app.compare_panes();
        if (!c)
            return 1;
        auto settled = [&] {
            return wait_for(
                [&] { return !c->waiting(Side::keeper) && !c->waiting(Side::challenger); }, 30);
        };
        settled();
        key("<Key-z>");
        std::printf("zoom %.2f\n", c->zoom_factor());

        // Held: each step the way the last one went, once the picture ahead is in.
        std::vector<double> held;
        for (int r = 0; r < repeat; ++r) {
            const std::string next = photos[static_cast<size_t>(r + 2)];
            wait_for([&] { return c->holds(next); }, 30);
            const auto t0 = Clock::now();
            key("<Key-Right>");
            held.push_back(ms_since(t0));
            if (c->path(Side::challenger) != next || c->waiting(Side::challenger))
                status = 1;
        }
        report("challenger_step_held_ms", held);

        // Cold: a step back the other way and forth again, to a picture that is no longer held.
        std::vector<double> cold;
        for (int r = 0; r < repeat; ++r) {
            // The picture asked ahead is in: nothing decodes behind the key.
            wait_for(
                [&] {
                    return std::none_of(photos.begin(), photos.end(), [&](const auto& p) {
                        return v.preloader().full_pending(p);
                    });
                },
                30);
            const auto t0 = Clock::now();
            key(r % 2 ? "<Key-Right>" : "<Key-Left>");
            const bool held_still = !c->waiting(Side::challenger);
            settled();
            in.call("update", "idletasks");
            if (!held_still) // only steps that waited for their decode count as cold
                cold.push_back(ms_since(t0));
        }
        report("challenger_step_cold_ms", cold);
    }
    fs::remove_all(dir);
    return status;
}
