// The export as the window runs it (under Xvfb), against the export run on the GUI thread as it
// was before: total time, and the longest gap between the ticks of a 10 ms Tk timer chain while
// it runs, which is how long the window could not repaint or react. Album-folder copies on.
//
// bench_export_gui [--count N] [--size WxH] [--rounds R] [--dir PATH]
//   --count   photos (default 300), in two albums
//   --size    photo size (default 4000x3000, JPEG quality 90, camera-like content)
//   --rounds  runs of each way, alternated; the median counts (default 3)
//   --dir     where the photos are made and kept (default: a fresh temporary folder)
// Prints one figure per line: "name value".
#include "app/PictureChooserApp.h"
#include "export/workbook.h"
#include "support/test_access.h"

#include "gui_support.h"
#include "photo_like.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench_gui::pump;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Ticks every 10 ms from a Tk timer and keeps the longest gap between two ticks.
class Ticker {
  public:
    explicit Ticker(tk::Interp& in)
        : in_(in), cmd_(in, tk::procedure([this](const std::vector<tk::Obj>&) { tick(); })) {}
    void start() {
        longest_ = 0;
        ticks_ = 0;
        long_gaps.clear();
        last_ = start_ = Clock::now();
        in_.call("after", 10, cmd_.name());
    }
    // Counts the time since the last tick too: a GUI-thread export ends with the export itself.
    void stop() {
        note(Clock::now());
        in_.call("after", "cancel", cmd_.name());
    }
    double longest_ms() const { return longest_; }
    // Gaps over 25 ms since start(): (when the gap began, its length), in ms.
    std::vector<std::pair<double, double>> long_gaps;
    int ticks() const { return ticks_; }

  private:
    void tick() {
        note(Clock::now());
        ++ticks_;
        in_.call("after", 10, cmd_.name());
    }
    void note(Clock::time_point now) {
        const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
        longest_ = std::max(longest_, gap);
        if (gap > 25)
            long_gaps.push_back(
                {std::chrono::duration<double, std::milli>(last_ - start_).count(), gap});
        last_ = now;
    }
    tk::Interp& in_;
    tk::Command cmd_;
    Clock::time_point last_, start_;
    double longest_ = 0;
    int ticks_ = 0;
};

// Standard output goes to /dev/null while it lives: both ways print two lines per copy.
class Quiet {
  public:
    Quiet() : saved_(dup(1)) {
        std::fflush(stdout);
        std::cout.flush();
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Quiet() {
        std::cout.flush();
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

  private:
    int saved_;
};

} // namespace

int main(int argc, char** argv) {
    int count = 300, rounds = 3, w = 4000, h = 3000;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--count") && i + 1 < argc)
            count = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--size") && i + 1 < argc)
            std::sscanf(argv[++i], "%dx%d", &w, &h);
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            keep = argv[++i];
    }
    fs::path work = keep.empty() ? fs::temp_directory_path() /
                                       ("pc-bench-export-gui-" + std::to_string(getpid()))
                                 : fs::path(keep);
    const fs::path photos = work / "photos";
    fs::create_directories(photos);

    // A few distinct pictures under many names; a comment segment makes every file unique.
    std::vector<std::string> paths;
    std::vector<std::vector<uchar>> bases;
    for (int b = 0; b < 4; ++b) {
        std::vector<uchar> out;
        cv::imencode(".jpg", photo_like(w, h, 11 + b), out, {cv::IMWRITE_JPEG_QUALITY, 90});
        bases.push_back(std::move(out));
    }
    double bytes = 0;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.JPG", i);
        const fs::path p = photos / name;
        paths.push_back(p.string());
        const auto& base = bases[static_cast<size_t>(i) % bases.size()];
        if (!fs::exists(p) || fs::file_size(p) < base.size()) {
            std::string comment = "bench photo " + std::to_string(i);
            std::string seg = {'\xff', '\xfe', '\0', static_cast<char>(comment.size() + 2)};
            std::ofstream f(p, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(base.data()), 2);
            f << seg << comment;
            f.write(reinterpret_cast<const char*>(base.data()) + 2,
                    static_cast<std::streamsize>(base.size() - 2));
        }
        bytes += static_cast<double>(fs::file_size(p));
    }

    fs::current_path(work);
    PictureChooserApp app;
    auto& in = app.interp();
    const std::string xlsx = (work / "selection.xlsx").string();
    in.eval_constant("proc tk_getSaveFile {args} { return $::bench_xlsx }");
    in.call("set", "::bench_xlsx", xlsx);
    TestAccess::folder_path(app) = photos.string();
    app.settings().set("sound_on", true);
    app.album_listbox()("insert", "end", "A");
    const auto half = paths.begin() + count / 2;
    TestAccess::album_data(app).set("A", {paths.begin(), half});
    TestAccess::album_data(app).set("B", {half, paths.end()});
    pump(300);

    std::printf("photos %d\n", count);
    std::printf("photo_size %dx%d\n", w, h);
    std::printf("photo_mb %.2f\n", bytes / count / 1048576.0);
    std::printf("threads %u\n", std::thread::hardware_concurrency());
    std::fflush(stdout);

    Ticker ticker(in);
    auto clear = [&] {
        fs::remove_all(photos / "A");
        fs::remove_all(photos / "B");
        fs::remove(xlsx);
        pump(50);
    };
    std::vector<double> gui_total, gui_gap, worker_total, worker_gap;
    for (int r = 0; r < rounds; ++r) {
        {
            // Before: write_selection on the GUI thread, as the menu entry ran it.
            clear();
            exporting::Request request;
            for (const auto& [name, list] : app.album_data().entries())
                request.albums.push_back({name, list});
            request.folder_path = app.folder_path();
            request.sound_on = true;
            request.xlsx_path = xlsx;
            ticker.start();
            const auto t0 = Clock::now();
            {
                Quiet quiet;
                app.root().configure("-cursor", "watch");
                in.call("update", "idletasks");
                exporting::write_selection(request, std::cout);
                app.root().configure("-cursor", "");
            }
            gui_total.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            ticker.stop();
            gui_gap.push_back(ticker.longest_ms());
        }
        {
            clear();
            ticker.start();
            const auto t0 = Clock::now();
            {
                Quiet quiet;
                app.generate_xlsx();
            }
            worker_total.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            ticker.stop();
            worker_gap.push_back(ticker.longest_ms());
            for (const auto& [at, gap] : ticker.long_gaps)
                std::fprintf(stderr, "  gap of %.1f ms at %.0f ms\n", gap, at);
            if (!fs::exists(xlsx)) {
                std::fprintf(stderr, "the export wrote no workbook\n");
                return 1;
            }
        }
        std::fprintf(stderr, "round %d: gui %.2f s (gap %.0f ms), worker %.2f s (gap %.1f ms)\n",
                     r + 1, gui_total.back(), gui_gap.back(), worker_total.back(),
                     worker_gap.back());
    }
    std::printf("gui_thread_total_s %.2f\n", median(gui_total));
    std::printf("gui_thread_longest_gap_ms %.0f\n", median(gui_gap));
    std::printf("worker_total_s %.2f\n", median(worker_total));
    std::printf("worker_longest_gap_ms %.1f\n", median(worker_gap));
    std::printf("worker_longest_gap_worst_ms %.1f\n",
                *std::max_element(worker_gap.begin(), worker_gap.end()));
    std::printf("total_ratio_worker_to_gui %.3f\n", median(worker_total) / median(gui_total));

    in.call("destroy", ".");
    if (keep.empty())
        fs::remove_all(work);
    else
        clear();
    return 0;
}
