// The viewer's zoom on a real window (run under Xvfb), with a 24 MP camera-sized JPEG in the
// window's default 800x600: how long one wheel step takes to reach the screen at 11 % (the fit),
// 100 % and 400 %, how long the loupe key takes, and the memory a deep zoom holds. Beside them
// the old way of a step at 100 %: the whole zoomed picture resized and made a Tk photo.
//
// bench_zoom_gui [--repeat N] [--geometry WxH]
//   --repeat    timed steps at each zoom (default 21)
//   --geometry  the main window's size (default 800x600)
// Prints one figure per line: "name value" (milliseconds, or MB for memory); a timed figure as
// its median, "name_max" its slowest run and "name_min" its fastest.
#include "app/PictureChooserApp.h"
#include "support/test_access.h"
#include "tk/photo.h"
#include "widgets/ImageCanvas.h"

#include "gui_support.h"
#include "photo_like.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench_gui::pump;
using bench_gui::rss_mb;
using bench_gui::wait_for;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void report(const std::string& name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%s %.1f\n%s_max %.1f\n%s_min %.1f\n", name.c_str(), v[v.size() / 2], name.c_str(),
                v.back(), name.c_str(), v.front());
}

} // namespace

int main(int argc, char** argv) {
    int repeat = 21;
    std::string geometry = "800x600";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--geometry") && i + 1 < argc)
            geometry = argv[++i];
    }
    char tmpl[] = "/tmp/pc-bench-zoom-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path dir = tmpl;
    fs::current_path(dir);
    const std::string photo = (dir / "camera.jpg").string();
    cv::imwrite(photo, photo_like(6000, 4000, 11), {cv::IMWRITE_JPEG_QUALITY, 90});

    int status = 0;
    {
        PictureChooserApp app;
        auto& in = app.interp();
        in.call("wm", "geometry", ".", geometry);
        wait_for([&] { return in.call("winfo", "geometry", ".").str().starts_with(geometry); }, 10);
        pump(300);
        ImageCanvas& v = app.display_convas();
        TestAccess::all_photoes(app) = {photo};
        std::printf("canvas %dx%d\nphoto 6000x4000\nrepeat %d\n", v.widget().winfo("width"),
                    v.widget().winfo("height"), repeat);
        in.call("focus", "-force", ".");
        // A key as the user presses it, through the main window's bindings, until on screen.
        auto key = [&](const char* event) {
            in.call("event", "generate", ".", event);
            in.call("update", "idletasks");
        };
        // A wheel notch over the viewer, until the picture is on screen.
        auto notch = [&](bool up) {
            in.call("event", "generate", v.widget().path(), up ? "<Button-4>" : "<Button-5>", "-x",
                    100, "-y", 100);
            in.call("update", "idletasks");
        };
        auto steps_at = [&](const std::string& name) {
            std::vector<double> t;
            for (int r = 0; r < repeat; ++r) {
                auto t0 = Clock::now();
                notch(r % 2 == 0);
                t.push_back(ms_since(t0));
            }
            if (repeat % 2)
                notch(false); // back where it was
            report(name, t);
        };

        v.load_image(photo);
        wait_for([&] { return !v.full_pending(); }, 20);
        in.call("update");
        std::printf("fit_label %s\n", v.controls().mouse_wheel_label.cget("-text").c_str());
        steps_at("zoom_step_fit_ms");

        // The loupe key from the fit, the full picture in: z, then z back to the fit.
        std::vector<double> loupe, back;
        for (int r = 0; r < repeat; ++r) {
            auto t0 = Clock::now();
            key("<Key-z>");
            loupe.push_back(ms_since(t0));
            t0 = Clock::now();
            key("<Key-z>");
            back.push_back(ms_since(t0));
        }
        report("loupe_key_ms", loupe);
        report("loupe_back_to_fit_ms", back);

        // The loupe key right after a press, while the full decode is still on its way: how long
        // the key holds the window, and how long until the loupe is on screen.
        std::vector<double> fresh, shown;
        for (int r = 0; r < std::min(repeat, 7); ++r) {
            wait_for([&] { return !v.full_pending(); }, 20);
            v.load_image(photo);
            in.call("update", "idletasks");
            auto t0 = Clock::now();
            key("<Key-z>");
            fresh.push_back(ms_since(t0));
            wait_for([&] { return v.in_loupe(); }, 20);
            shown.push_back(ms_since(t0));
            key("<Key-f>");
        }
        report("loupe_key_after_press_ms", fresh);
        report("loupe_shown_after_press_ms", shown);

        wait_for([&] { return !v.full_pending(); }, 20);
        key("<Key-z>");
        std::printf("loupe_label %s\n", v.controls().mouse_wheel_label.cget("-text").c_str());
        steps_at("zoom_step_100_ms");

        // The old way at 100 %: the whole zoomed picture resized and made a Tk photo.
        {
            std::vector<double> t;
            const cv::Mat& full = v.original_image();
            for (int r = 0; r < std::min(repeat, 7); ++r) {
                auto t0 = Clock::now();
                cv::Mat whole;
                cv::resize(full, whole, cv::Size(r % 2 ? 6240 : 6000, r % 2 ? 4160 : 4000));
                tk::Photo p(in, whole.data, whole.cols, whole.rows, whole.step);
                t.push_back(ms_since(t0));
            }
            report("whole_picture_step_100_ms", t);
        }

        // Up to the bound, 400 % of the photo: every step on screen, and memory there.
        int to_bound = 0;
        for (; to_bound < 200; ++to_bound) {
            const int w = v.shown_size().width;
            notch(true);
            if (v.shown_size().width == w)
                break;
        }
        std::printf("steps_from_100_to_bound %d\n", to_bound);
        std::printf("bound_label %s %dx%d\n", v.controls().mouse_wheel_label.cget("-text").c_str(),
                    v.shown_size().width, v.shown_size().height);
        notch(false);
        steps_at("zoom_step_400_ms");
        std::printf("drawn_part_at_400 %dx%d\n", v.image().cols, v.image().rows);
        std::printf("rss_mb_at_400 %.0f\n", rss_mb());

        // A burst of five notches queued before the loop sees any: drawn once, at the last.
        {
            std::vector<double> t;
            for (int r = 0; r < std::min(repeat, 9); ++r) {
                const std::string before = v.image_tk()->name();
                auto t0 = Clock::now();
                for (int n = 0; n < 5; ++n)
                    in.call("event", "generate", v.widget().path(),
                            r % 2 ? "<Button-4>" : "<Button-5>", "-x", 100, "-y", 100, "-when",
                            "tail");
                in.call("update");
                t.push_back(ms_since(t0));
                if (v.image_tk()->name() == before)
                    std::fprintf(stderr, "the burst drew nothing\n");
            }
            report("burst_of_5_notches_ms", t);
        }
        // A pan across the zoomed picture: motion events until each is on screen.
        {
            std::vector<double> t;
            const std::string c = v.widget().path();
            in.call("event", "generate", c, "<ButtonPress-1>", "-x", 300, "-y", 200);
            for (int r = 0; r < 60; ++r) {
                auto t0 = Clock::now();
                in.call("event", "generate", c, "<B1-Motion>", "-x", 300 - 20 * r, "-y", 200);
                in.call("update", "idletasks");
                t.push_back(ms_since(t0));
            }
            in.call("event", "generate", c, "<ButtonRelease-1>", "-x", 0, "-y", 200);
            report("pan_motion_at_400_ms", t);
        }
        if (v.image().cols > 4000)
            status = 1; // the whole zoomed picture was drawn
        in.call("destroy", ".");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
