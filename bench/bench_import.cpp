// The photo import end to end, in a real window: from the folder choice to the last thumbnail
// drawn, next to the specified pipeline (imread, BGR to RGB, bilinear resize, one thread) and
// vipsthumbnail over the same files. Also the event loop's longest stall while importing (a
// Tk timer every 10 ms), and the peak resident memory of a large import.
//
// bench_import --dir FOLDER [--threads N ...] [--timer] [--skip-baseline]
//   --dir      a folder of photos (bench_thumbnails --dir FOLDER --keep makes one)
//   --threads  decoding threads of our import; repeatable (default: 2 and every core)
//   --timer    also report the longest gap between 10 ms timer callbacks during the import
//   --make N WxH  first fill an empty FOLDER with N noisy JPEGs of W x H (quality 90)
// Needs a display (run under xvfb-run). Prints one figure per line: "name value".
#include "app/PictureChooserApp.h"
#include "base/photo_name.h"
#include "imaging/listing.h"
#include "photo_like.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::vector<std::string> photos_in(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& n : imaging::list_names(folder))
        if (base::accepted_photo_name(n))
            out.push_back(imaging::join(folder, n));
    return out;
}

double baseline_ms(const std::vector<std::string>& files) {
    auto t0 = Clock::now();
    for (auto& f : files) {
        cv::Mat m = cv::imread(f);
        cv::cvtColor(m, m, cv::COLOR_BGR2RGB);
        cv::Mat t;
        cv::resize(m, t, cv::Size(120, 120));
    }
    return ms_since(t0);
}

double vips_ms(const std::vector<std::string>& files, const std::string& out_dir) {
    fs::create_directories(out_dir);
    std::string cmd = "vipsthumbnail -s '120x120!' -o '" + out_dir + "/%s.jpg'";
    for (auto& f : files)
        cmd += " '" + f + "'";
    auto t0 = Clock::now();
    int rc = std::system(cmd.c_str());
    double ms = ms_since(t0);
    return rc == 0 ? ms : -1;
}

struct ImportRun {
    double ms = 0;
    double longest_gap_ms = 0;
    double longest_gap_at_ms = 0; // when it ended, from the folder choice
    double clear_ms = 0;          // clean_all of the full strip
    size_t thumbnails = 0;
};

// Our import in a fresh main window, in a child process so that its peak memory is its own.
ImportRun our_import(const std::string& folder, unsigned threads, bool timer, long* peak_kb) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ImportRun r;
        {
            auto work = fs::temp_directory_path() / ("bench-import-" + std::to_string(getpid()));
            fs::create_directories(work);
            fs::current_path(work);
            PictureChooserApp app;
            app.import_threads = threads;
            auto& in = app.interp();
            in.update();
            in.call("proc", "tk_chooseDirectory", "args",
                    "return $::bench_folder"); // constant body; the folder is a variable
            in.call("set", "::bench_folder", folder);
            Clock::time_point last = Clock::now();
            double longest = 0, longest_at = 0;
            Clock::time_point start = Clock::now();
            bool ticking = timer;
            tk::Command tick(in, tk::procedure([&](const std::vector<tk::Obj>&) {
                                 auto now = Clock::now();
                                 if (ms_since(last) > longest) {
                                     longest = ms_since(last);
                                     longest_at = ms_since(start);
                                 }
                                 last = now;
                                 if (ticking)
                                     in.call("after", 10, tick.name());
                             }));
            if (timer)
                in.call("after", 10, tick.name());
            auto t0 = Clock::now();
            last = t0;
            start = t0;
            app.load_all_photo();
            app.join_imports_while_pumping();
            in.call("update", "idletasks");
            in.update();
            r.ms = ms_since(t0);
            ticking = false;
            r.longest_gap_ms = longest;
            r.longest_gap_at_ms = longest_at;
            r.thumbnails = app.photo_strip->shown().size();
            // Emptying the strip, as a second import with albums does.
            auto c0 = Clock::now();
            app.clean_all();
            in.update();
            r.clear_ms = ms_since(c0);
            in.call("destroy", ".");
            fs::current_path("/");
            fs::remove_all(work);
        }
        struct rusage ru {};
        getrusage(RUSAGE_SELF, &ru);
        long kb = ru.ru_maxrss;
        (void)!write(fds[1], &r, sizeof r);
        (void)!write(fds[1], &kb, sizeof kb);
        _exit(0);
    }
    close(fds[1]);
    ImportRun r;
    long kb = 0;
    (void)!read(fds[0], &r, sizeof r);
    (void)!read(fds[0], &kb, sizeof kb);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (peak_kb)
        *peak_kb = kb;
    return r;
}

// A folder of camera-like JPEGs (quality 90), made once and reused by later runs.
void make_corpus(const std::string& folder, int count, int w, int h) {
    fs::create_directories(folder);
    if (!fs::is_empty(folder))
        return;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/img_%05d.jpg", i);
        cv::imwrite(folder + name, photo_like(w, h, static_cast<uint64_t>(i)),
                    {cv::IMWRITE_JPEG_QUALITY, 90});
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::vector<unsigned> threads;
    bool timer = false;
    bool baseline = true;
    int make_count = 0, make_w = 0, make_h = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--threads" && i + 1 < argc)
            threads.push_back(static_cast<unsigned>(std::stoul(argv[++i])));
        else if (a == "--timer")
            timer = true;
        else if (a == "--skip-baseline")
            baseline = false;
        else if (a == "--make" && i + 2 < argc) {
            make_count = std::stoi(argv[++i]);
            std::string size = argv[++i];
            make_w = std::stoi(size.substr(0, size.find('x')));
            make_h = std::stoi(size.substr(size.find('x') + 1));
        }
    }
    if (folder.empty()) {
        std::cerr << "usage: bench_import --dir FOLDER [--threads N ...] [--timer]\n";
        return 2;
    }
    if (make_count > 0)
        make_corpus(folder, make_count, make_w, make_h);
    if (threads.empty())
        threads = {2, std::thread::hardware_concurrency()};
    auto files = photos_in(folder);
    std::cout << "photos " << files.size() << "\n";
    double base = 0, vips = 0;
    if (baseline) {
        base = baseline_ms(files);
        std::cout << "baseline_ms_per_photo " << base / files.size() << "\n";
        vips = vips_ms(files, (fs::temp_directory_path() / "bench-import-vips").string());
        std::cout << "vipsthumbnail_ms_per_photo " << vips / files.size() << "\n";
    }
    for (unsigned t : threads) {
        long kb = 0;
        auto r = our_import(folder, t, timer, &kb);
        std::string k = "ours_" + std::to_string(t) + "_threads";
        std::cout << k << "_ms_per_photo " << r.ms / files.size() << "\n";
        std::cout << k << "_thumbnails " << r.thumbnails << "\n";
        std::cout << k << "_clean_all_ms " << r.clear_ms << "\n";
        if (baseline) {
            std::cout << k << "_speedup_vs_baseline " << base / r.ms << "\n";
            if (vips > 0)
                std::cout << k << "_speedup_vs_vipsthumbnail " << vips / r.ms << "\n";
        }
        if (timer)
            std::cout << k << "_longest_timer_gap_ms " << r.longest_gap_ms << "\n"
                      << k << "_longest_timer_gap_ended_at_ms " << r.longest_gap_at_ms << "\n";
        std::cout << k << "_peak_rss_mb " << kb / 1024.0 << "\n";
    }
    return 0;
}
