// The first showing of a large album after a restore (run under Xvfb): an album of 500 phone-size
// photos comes back from the journal, whose cells the window does not hold yet, and its row is
// selected. Prints how long the selection itself holds the event loop, the longest gap between
// the ticks of a 1 ms timer while the cells fill in, how long until every cell shows its photo,
// and, for scale, what decoding the cells one by one on the window's thread would have cost.
// Then Delete of that album: how long it holds the event loop, the longest gap while the photo
// strip's cells fill in, and how long until they all show their photos.
//   bench_album_strip [--dir DIR] [--photos N]   the corpus is made once in DIR (default
//                                                /tmp/pc-bench/album) and kept
#include "app/PictureChooserApp.h"
#include "fresh_cache.h"
#include "imaging/decode.h"
#include "journal/selection.h"
#include "tk/timer.h"
#include "widgets/EditableListbox.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A 4000 x 3000 picture with noise, so its JPEG decodes as slowly as a phone's photo does.
void write_phone_photo(const std::string& path) {
    cv::Mat m(3000, 4000, CV_8UC3);
    cv::randu(m, cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 255));
    cv::GaussianBlur(m, m, {0, 0}, 3);
    if (!cv::imwrite(path, m, {cv::IMWRITE_JPEG_QUALITY, 90}))
        throw std::runtime_error("cannot write " + path);
}

// The longest gap between the ticks of a 1 ms timer.
struct Ticks {
    Clock::time_point last;
    double longest = 0;
    tk::Timer timer;
    void start() {
        last = Clock::now();
        timer.start(std::chrono::milliseconds(1), [this] { tick(); });
    }
    void tick() {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        timer.start(std::chrono::milliseconds(1), [this] { tick(); });
    }
};

void pump(int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until)
        Tcl_DoOneEvent(TCL_DONT_WAIT);
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp/pc-bench/album";
    int photos = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--photos"))
            photos = std::atoi(argv[i + 1]);
    }
    fs::create_directories(dir);
    const std::string first = dir + "/IMG_0000.jpg";
    if (!fs::exists(first))
        write_phone_photo(first);
    journal::Selection s;
    s.folder_path = dir;
    s.album_rows = {"A"};
    s.album_data = {{"A", {}}};
    for (int i = 0; i < photos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%04d.jpg", i);
        const std::string p = dir + name;
        if (!fs::exists(p))
            fs::create_hard_link(first, p); // the same decode work, one file's space
        s.album_data[0].photos.push_back(p);
    }
    // What the window's thread would spend decoding the cells one by one.
    auto t0 = Clock::now();
    constexpr int sampled = 10;
    for (int i = 0; i < sampled; ++i)
        imaging::decode_thumbnail(s.album_data[0].photos[static_cast<size_t>(i)], 100);
    const double one_by_one = ms_since(t0) / sampled * photos;

    const fs::path work =
        fs::temp_directory_path() / ("pc-bench-album-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::current_path(work);
    {
        std::ofstream out(work / "selection.json", std::ios::binary);
        const std::string bytes = journal::encode(s);
        out.write(bytes.data(), static_cast<long>(bytes.size()));
    }
    PictureChooserApp app;
    auto& in = app.interp();
    in.call("wm", "geometry", ".", "1400x1000");
    while (!app.restore_offered())
        pump(20);
    app.answer_restore_offer(true);
    app.join_imports_while_pumping();
    pump(300);

    const auto placeholder =
        *PictureChooserApp::cannot_show_pixels(PictureChooserApp::album_thumb_side, false);
    auto waiting = [&] {
        size_t n = 0;
        for (auto& t : app.album_strip().shown())
            n += *t->pixels() == placeholder;
        return n;
    };
    Ticks ticks;
    ticks.start();
    pump(100);
    t0 = Clock::now();
    app.album_listbox()("selection", "set", 0);
    app.load_album_thumbnails();
    const double select_ms = ms_since(t0);
    while (waiting() > 0 && ms_since(t0) < 120000)
        Tcl_DoOneEvent(0);
    const double fill_ms = ms_since(t0);
    const double select_gap = ticks.longest;
    std::printf("photos %d\nselect_ms %.1f\nlongest_event_loop_gap_ms %.1f\ncells_filled_ms %.0f\n"
                "cells %zu\nstill_waiting %zu\none_by_one_on_the_window_thread_ms %.0f\n",
                photos, select_ms, select_gap, fill_ms, app.album_strip().shown().size(), waiting(),
                one_by_one);

    // Delete: the photos go back to the photo strip, whose pixels the window does not hold.
    const auto strip_placeholder =
        *PictureChooserApp::cannot_show_pixels(PictureChooserApp::photo_thumb_side, false);
    auto strip_waiting = [&] {
        size_t n = 0;
        for (auto& t : app.photo_strip().shown())
            n += *t->pixels() == strip_placeholder;
        return n;
    };
    pump(100);
    ticks.longest = 0;
    t0 = Clock::now();
    app.editable_listbox().delete_item();
    const double delete_ms = ms_since(t0);
    while (strip_waiting() > 0 && ms_since(t0) < 120000)
        Tcl_DoOneEvent(0);
    const double strip_fill_ms = ms_since(t0);
    ticks.timer.cancel();
    pump(20);
    std::printf(
        "delete_ms %.1f\ndelete_longest_event_loop_gap_ms %.1f\nstrip_cells_filled_ms %.0f\n"
        "strip_cells %zu\nstrip_still_waiting %zu\n",
        delete_ms, ticks.longest, strip_fill_ms, app.photo_strip().shown().size(), strip_waiting());
    in.call("destroy", ".");
    fs::current_path("/");
    fs::remove_all(work);
    return 0;
}
