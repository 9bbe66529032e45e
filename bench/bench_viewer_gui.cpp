// The viewer on a real window (run under Xvfb): how long a thumbnail press, "Next" and a number
// key (the shown photo into an album, the next one shown) take to put a camera-sized JPEG on
// screen, and one wheel step, next to a plain full imread of the same files and to the
// unoptimised pipeline (imread, BGR to RGB, bilinear fit, Tk photo).
//
// bench_viewer_gui [--repeat N]
//   --repeat  timed runs of each figure (default 7)
// Prints one figure per line: "name value" (milliseconds, or MB for memory); a timed figure as
// its median, then "name_min" its fastest run; "press_over_imread_<size>" is the press on
// screen over the bare imread, both as medians.
#include "app/PictureChooserApp.h"
#include "base/tuning.h"
#include "imaging/decode.h"
#include "imaging/geometry.h"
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
#include <iostream>
#include <random>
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of the runs as "name value", their fastest as "name_min value".
double report(const std::string& name, const std::vector<double>& v) {
    const double m = median(v);
    std::printf("%s %.1f\n%s_min %.1f\n", name.c_str(), m, name.c_str(),
                *std::min_element(v.begin(), v.end()));
    return m;
}

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/pc-bench-viewer-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("cannot create a temporary folder");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

} // namespace

int main(int argc, char** argv) {
    int repeat = 7;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
    }

    TempDir dir;
    fs::current_path(dir.path());
    struct Corpus {
        const char* name;
        int w, h;
        std::vector<std::string> files;
    };
    std::vector<Corpus> corpora = {{"6000x4000", 6000, 4000, {}}, {"4000x3000", 4000, 3000, {}}};
    // One file per timed run, more than the viewer holds: every press below finds its photo
    // neither held nor prepared, as a press on a photo not seen yet does.
    const int per_size = std::max(repeat, static_cast<int>(tuning::viewer_held_pictures) + 1);
    for (auto& c : corpora) {
        cv::Mat base = photo_like(c.w, c.h, 7);
        for (int i = 0; i < per_size; ++i) {
            cv::Mat m = base.clone();
            cv::flip(base, m, i % 2 ? 1 : 0); // different pictures, same statistics
            m += cv::Scalar(i, i, i);
            auto p =
                (dir.path() / (std::string(c.name) + "_" + std::to_string(i) + ".jpg")).string();
            cv::imwrite(p, m, {cv::IMWRITE_JPEG_QUALITY, 90});
            c.files.push_back(p);
        }
    }

    PictureChooserApp app;
    auto& in = app.interp();
    in.call("wm", "geometry", ".", "1400x1000");
    wait_for([&] { return app.root().winfo("width") == 1400; }, 10);
    pump(300);
    ImageCanvas& v = app.display_convas();
    // Album row 1, selected, for the number key.
    app.album_listbox()("insert", "end", "A");
    TestAccess::album_data(app).set("A", {});
    app.album_listbox()("selection", "set", 0);
    app.load_album_thumbnails();
    std::printf("canvas %dx%d\n", v.widget().winfo("width"), v.widget().winfo("height"));
    std::printf("repeat %d\n", repeat);

    for (auto& c : corpora) {
        const std::string n = c.name;
        std::printf("file_mb_%s %.1f\n", c.name, fs::file_size(c.files[0]) / 1048576.0);

        std::vector<double> t;
        for (int r = 0; r < repeat; ++r) {
            auto t0 = Clock::now();
            cv::Mat m = cv::imread(c.files[static_cast<size_t>(r) % c.files.size()]);
            t.push_back(ms_since(t0));
        }
        const double imread_ms = report("imread_ms_" + n, t);

        // Unoptimised pipeline: fresh buffers, colour conversion, fit, photo image.
        t.clear();
        const int W = v.widget().winfo("width"), H = v.widget().winfo("height");
        for (int r = 0; r < repeat; ++r) {
            auto t0 = Clock::now();
            cv::Mat m = cv::imread(c.files[static_cast<size_t>(r) % c.files.size()]);
            cv::cvtColor(m, m, cv::COLOR_BGR2RGB);
            auto f = imaging::fit(m.cols, m.rows, W, H);
            cv::Mat fitted;
            cv::resize(m, fitted, cv::Size(f.width, f.height));
            cv::cvtColor(fitted, fitted, cv::COLOR_RGB2BGR); // tk::Photo takes B,G,R
            tk::Photo photo(in, fitted.data, fitted.cols, fitted.rows, fitted.step);
            t.push_back(ms_since(t0));
        }
        report("plain_pipeline_ms_" + n, t);

        // The decode a press makes, alone.
        t.clear();
        std::vector<unsigned char> bytes;
        for (int r = 0; r < repeat; ++r) {
            auto t0 = Clock::now();
            auto d = imaging::decode_for_fit(c.files[static_cast<size_t>(r) % c.files.size()], W, H,
                                             bytes);
            t.push_back(ms_since(t0));
        }
        report("decode_for_fit_ms_" + n, t);

        // A thumbnail press: nothing prepared, the photo is decoded on the spot.
        TestAccess::all_photoes(app).clear();
        t.clear();
        std::vector<double> shown, exact;
        for (int r = 0; r < repeat; ++r) {
            // Presses come at a person's pace: the full decode behind the last one is done.
            wait_for([&] { return !v.full_pending(); }, 10);
            auto t0 = Clock::now();
            v.load_image(c.files[static_cast<size_t>(r) % c.files.size()]);
            t.push_back(ms_since(t0));
            in.call("update", "idletasks"); // the redraw that puts it on screen
            shown.push_back(ms_since(t0));
            // Until the full picture, which the first zoom step needs, is in.
            wait_for([&] { return !v.full_pending(); }, 10);
            exact.push_back(ms_since(t0));
        }
        report("load_image_cold_ms_" + n, t);
        const double press_ms = report("load_image_cold_on_screen_ms_" + n, shown);
        report("full_picture_ready_ms_" + n, exact);
        std::printf("press_over_imread_%s %.2f\n", c.name, press_ms / imread_ms);

        // "Next" with the next photo prepared while the current one was shown.
        auto show_first_with_next_prepared = [&] {
            v.load_image(c.files[0]);
            in.call("update", "idletasks");
            if (!wait_for([&] { return v.prepared(c.files[1]); }, 10))
                std::fprintf(stderr, "the next photo was not prepared in time\n");
        };
        TestAccess::all_photoes(app) = c.files;
        t.clear();
        shown.clear();
        for (int r = 0; r < repeat; ++r) {
            show_first_with_next_prepared();
            auto t0 = Clock::now();
            v.next_image();
            t.push_back(ms_since(t0));
            in.call("update", "idletasks");
            shown.push_back(ms_since(t0));
        }
        report("next_prepared_ms_" + n, t);
        report("next_prepared_on_screen_ms_" + n, shown);

        // Key 1 with the photo strip holding the files and album row 1 selected: the shown
        // photo goes into the album and the next one (prepared) is shown. Control-z brings the
        // photo back, which shows it again from the fitted picture the viewer still holds.
        for (auto& l : app.photo_frame_labels())
            l->destroy();
        TestAccess::photo_frame_labels(app).clear();
        for (const auto& f : c.files)
            app.add_thumbnail(f);
        t.clear();
        shown.clear();
        std::vector<double> undone;
        in.call("focus", "-force", ".");
        for (int r = 0; r < repeat; ++r) {
            show_first_with_next_prepared();
            auto t0 = Clock::now();
            in.call("event", "generate", ".", "<Key-1>");
            t.push_back(ms_since(t0));
            in.call("update", "idletasks");
            shown.push_back(ms_since(t0));
            if (v.image_path() != c.files[1] || app.album_data().find("A")->size() != 1)
                std::fprintf(stderr, "key 1 did not move the photo\n");
            t0 = Clock::now();
            in.call("event", "generate", ".", "<Control-Key-z>");
            in.call("update", "idletasks");
            undone.push_back(ms_since(t0));
            if (app.all_photoes() != c.files || v.image_path() != c.files[0])
                std::fprintf(stderr, "undo did not restore the strip\n");
        }
        report("key_move_ms_" + n, t);
        report("key_move_on_screen_ms_" + n, shown);
        report("undo_on_screen_ms_" + n, undone);

        // One wheel step from the fitted size, in and out.
        t.clear();
        for (int r = 0; r < repeat; ++r) {
            CanvasEvent e;
            e.delta = r % 2 ? -120 : 120;
            auto t0 = Clock::now();
            v.on_mousewheel(e);
            in.call("update", "idletasks");
            t.push_back(ms_since(t0));
        }
        report("zoom_step_on_screen_ms_" + n, t);

        // Memory stays flat over a slideshow-like run through the list.
        v.load_image(c.files[0]);
        double after_first = 0;
        for (int step = 0; step < 12; ++step) {
            if (!v.next_image())
                v.load_image(c.files[0]);
            in.call("update", "idletasks");
            pump(150);
            if (step == 1)
                after_first = rss_mb();
        }
        std::printf("rss_mb_after_2_steps_%s %.0f\n", c.name, after_first);
        std::printf("rss_mb_after_12_steps_%s %.0f\n", c.name, rss_mb());
    }
    in.call("destroy", ".");
    return 0;
}
