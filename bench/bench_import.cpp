// The photo import end to end, in a real window, next to anchors that do the same work on the
// same threads: the specified pipeline (imread, BGR to RGB into a second buffer, bilinear resize)
// on N workers with OpenCV's own threads off, vipsthumbnail as one single-threaded process per
// worker on an even share of the folder, and the decode floor (libjpeg-turbo's DCT-scaled decode
// alone, on N threads). Also the event loop's longest stall while importing (a Tk timer every
// 10 ms), with the CPU time the window's thread spent in it (near zero: the thread waited for a
// CPU, not for our work), and the peak resident memory.
//
// Our import is timed at three points from the folder choice: the first cell in the strip
// ("first_cells"), every cell in the strip and the window updated ("import_done"; cells may
// still show embedded previews), and every cell exact ("refined_done"). None of these reads the
// pixels back from the screen.
//
// Everything runs pinned to the first --cpus CPUs the process may use, in rounds that run each
// anchor and then our import, so that a shared machine's load falls on both alike; each figure
// is printed as its fastest and its median round ("_min", "_median"), a ratio round by round.
//
// bench_import --dir FOLDER [--threads N ...] [--cpus N] [--timer] [--skip-baseline] [--runs N]
//   --dir      a folder of photos (bench_thumbnails --dir FOLDER --keep makes one)
//   --threads  decoding threads of our import and of the anchors; repeatable (default: 2 and
//              every pinned CPU)
//   --cpus     CPUs to pin to (default 8)
//   --timer    also report the longest gap between 10 ms timer callbacks during the import
//   --skip-baseline  leave out the specified pipeline and vipsthumbnail (the floor still runs)
//   --runs     rounds (default 3)
//   --reopen   instead of the anchors: each round opens the folder with the cell cache off, then
//              with an empty cache, then again with the cache that opening filled; prints what
//              the cache costs the first opening and how soon the second has every cell exact
//   --make N WxH  first fill an empty FOLDER with N noisy JPEGs of W x H (quality 90)
//   --previews FROM  first fill an empty FOLDER with copies of FROM's JPEGs that carry a
//                    camera-like EXIF preview (160 x 120, letterboxed); PNGs are left out
//   --links N FROM   first fill an empty FOLDER with N hard links to FROM's JPEGs (or, when it
//                    has none, its raw files), in turn, each keeping its source's extension
// Needs a display (run under xvfb-run). Prints one figure per line: "name value".
#include "app/PictureChooserApp.h"
#include "base/photo_name.h"
#include "imaging/decode.h"
#include "imaging/listing.h"
#include "photo_like.h"
#include "support/exif_app1.h"

#include "bench_support.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <jpeglib.h> // after <cstdio>, which it needs

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::vector<std::string> photos_in(const std::string& folder) {
    std::vector<std::string> out;
    // As the import lists them: a raw file beside its JPEG is no photo of its own.
    for (auto& photo : base::pair_photo_names(imaging::list_names(folder)))
        out.push_back(imaging::join(folder, photo.shown));
    return out;
}

// Runs `work(file)` over `files` on `workers` threads, each taking the next file; milliseconds.
template <class Work>
double on_workers(const std::vector<std::string>& files, unsigned workers, Work work) {
    std::atomic<size_t> next{0};
    auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < std::max(1u, workers); ++w)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < files.size();)
                work(files[i]);
        });
    for (auto& t : threads)
        t.join();
    return ms_since(t0);
}

// The specified pipeline (imread, BGR to RGB into a second buffer, bilinear resize), on
// `workers` threads with OpenCV's own threads off, so that it uses the CPUs our import uses.
double baseline_ms(const std::vector<std::string>& files, unsigned workers) {
    cv::setNumThreads(0);
    return on_workers(files, workers, [](const std::string& f) {
        cv::Mat m = cv::imread(f);
        cv::Mat rgb, t;
        cv::cvtColor(m, rgb, cv::COLOR_BGR2RGB);
        cv::resize(rgb, t, cv::Size(120, 120));
    });
}

struct JpegFailure {};

[[noreturn]] void jpeg_failed(j_common_ptr) {
    throw JpegFailure{};
}

// The floor of an exact thumbnail: the file read, and libjpeg-turbo's own DCT-scaled decode at
// the reduction decode_thumbnail uses (1/8 for camera photos), nothing resized or kept. A file
// libjpeg does not take is decoded as our import decodes it.
void floor_decode(const std::string& file, std::vector<unsigned char>& bytes,
                  std::vector<unsigned char>& row) {
    imaging::read_bytes_into(file, bytes);
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    err.error_exit = jpeg_failed;
    try {
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&d, TRUE);
        d.scale_num = 1;
        d.scale_denom = static_cast<unsigned>(imaging::thumbnail_reduction(
            static_cast<int>(d.image_width), static_cast<int>(d.image_height), 120));
        jpeg_start_decompress(&d);
        // Sixteen rows a call: fewer calls than libjpeg's own row groups need.
        constexpr int batch = 16;
        const size_t stride =
            static_cast<size_t>(d.output_width) * static_cast<size_t>(d.output_components);
        row.resize(stride * batch);
        JSAMPROW rows[batch];
        for (int i = 0; i < batch; ++i)
            rows[i] = row.data() + stride * static_cast<size_t>(i);
        while (d.output_scanline < d.output_height)
            jpeg_read_scanlines(&d, rows, batch);
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
    } catch (const JpegFailure&) {
        jpeg_destroy_decompress(&d);
        imaging::decode_thumbnail(file, 120, bytes);
    }
}

double floor_ms(const std::vector<std::string>& files, unsigned workers) {
    return on_workers(files, workers, [](const std::string& f) {
        thread_local std::vector<unsigned char> bytes, row;
        floor_decode(f, bytes, row);
    });
}

// vipsthumbnail over `files`: `processes` processes side by side, each on an even share of the
// list with VIPS_CONCURRENCY=1; 0 means one process with libvips' own threads.
double vips_ms(const std::vector<std::string>& files, const std::string& out_dir,
               unsigned processes) {
    fs::create_directories(out_dir);
    const unsigned parts = std::max(1u, processes);
    std::string cmd;
    for (unsigned p = 0; p < parts; ++p) {
        const size_t from = files.size() * p / parts, to = files.size() * (p + 1) / parts;
        if (from == to)
            continue;
        cmd += processes ? "VIPS_CONCURRENCY=1 " : "";
        cmd += "vipsthumbnail -s '120x120!' -o '" + out_dir + "/%s.jpg'";
        for (size_t i = from; i < to; ++i)
            cmd += " '" + files[i] + "'";
        cmd += " & ";
    }
    cmd += "wait";
    auto t0 = Clock::now();
    int rc = std::system(cmd.c_str());
    double ms = ms_since(t0);
    return rc == 0 ? ms : -1;
}

// CPU time of the calling thread so far.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct ImportRun {
    double first_ms = 0;   // the first cell is in the strip
    double pass_ms = 0;    // every cell is in the strip and the window updated
    double refined_ms = 0; // every cell shows the exact thumbnail
    double longest_gap_ms = 0;
    double longest_gap_at_ms = 0;  // when it ended, from the folder choice
    double longest_gap_cpu_ms = 0; // the window thread's CPU time in it
    double clear_ms = 0;           // clean_all of the full strip
    size_t thumbnails = 0;
    long peak_kb = 0;
};

// Our import in a fresh main window, in a child process so that its peak memory is its own. The
// window keeps its cell cache under `cache_home` (kept for the next run), or, when that is
// empty, under a fresh folder that goes with the run; `cache_off` turns the cache off.
ImportRun our_import(const std::string& folder, size_t expected, unsigned threads, bool timer,
                     const std::string& cache_home = {}, bool cache_off = false) {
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
            // Never the user's own cache.
            ::setenv("XDG_CACHE_HOME",
                     (cache_home.empty() ? work / "cache" : fs::path(cache_home)).c_str(), 1);
            if (cache_off)
                std::ofstream("settings.json") << "{\"cell_cache_mib\": 0}";
            PictureChooserApp app;
            app.set_import_threads(threads);
            auto& in = app.interp();
            in.update();
            in.call("proc", "tk_chooseDirectory", "args",
                    "return $::bench_folder"); // constant body; the folder is a variable
            in.call("set", "::bench_folder", folder);
            Clock::time_point last = Clock::now();
            double longest = 0, longest_at = 0, longest_cpu = 0;
            double cpu_before = thread_cpu_ms();
            Clock::time_point start = Clock::now();
            bool ticking = timer;
            tk::Command tick(in, tk::procedure([&](const std::vector<tk::Obj>&) {
                                 auto now = Clock::now();
                                 const double cpu = thread_cpu_ms();
                                 if (ms_since(last) > longest) {
                                     longest = ms_since(last);
                                     longest_at = ms_since(start);
                                     longest_cpu = cpu - cpu_before;
                                 }
                                 last = now;
                                 cpu_before = cpu;
                                 if (ticking)
                                     in.call("after", 10, tick.name());
                             }));
            if (timer)
                in.call("after", 10, tick.name());
            auto t0 = Clock::now();
            last = t0;
            start = t0;
            cpu_before = thread_cpu_ms();
            app.load_all_photo();
            auto cells = [&] { return app.photo_strip().shown().size(); };
            // A file that fails to decode never makes its cell: give up waiting after a while.
            auto pump_until = [&](size_t n) {
                // Waits for events: every hand-over wakes the loop, so nothing spins here.
                while (cells() < n && ms_since(t0) < 900'000)
                    Tcl_DoOneEvent(0);
            };
            pump_until(std::min<size_t>(1, expected));
            r.first_ms = ms_since(t0);
            pump_until(expected);
            in.call("update", "idletasks");
            in.update();
            r.pass_ms = ms_since(t0);
            app.join_imports_while_pumping();
            in.call("update", "idletasks");
            in.update();
            r.refined_ms = ms_since(t0);
            ticking = false;
            r.longest_gap_ms = longest;
            r.longest_gap_at_ms = longest_at;
            r.longest_gap_cpu_ms = longest_cpu;
            r.thumbnails = cells();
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
        r.peak_kb = ru.ru_maxrss;
        (void)!write(fds[1], &r, sizeof r);
        _exit(0);
    }
    close(fds[1]);
    ImportRun r;
    (void)!read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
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

bool is_jpeg_name(const std::string& p) {
    return p.size() > 4 &&
           (p.compare(p.size() - 4, 4, ".jpg") == 0 || p.compare(p.size() - 4, 4, ".JPG") == 0);
}

// Copies of `from`'s JPEGs with the EXIF preview a camera would write in front.
void make_preview_corpus(const std::string& folder, const std::string& from) {
    fs::create_directories(folder);
    if (!fs::is_empty(folder))
        return;
    for (auto& p : photos_in(from)) {
        if (!is_jpeg_name(p))
            continue;
        auto bytes = imaging::read_bytes(p);
        cv::Mat small = cv::imdecode(bytes, cv::IMREAD_REDUCED_COLOR_8);
        auto out = exif_app1::with_preview(bytes, exif_app1::camera_preview(small));
        std::ofstream(folder + "/" + fs::path(p).filename().string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data()), static_cast<long>(out.size()));
    }
}

void make_links(const std::string& folder, int count, const std::string& from) {
    fs::create_directories(folder);
    if (!fs::is_empty(folder))
        return;
    std::vector<std::string> sources;
    for (auto& p : photos_in(from))
        if (is_jpeg_name(p))
            sources.push_back(p);
    if (sources.empty())
        for (auto& p : photos_in(from))
            if (base::raw_photo_name(p))
                sources.push_back(p);
    for (int i = 0; i < count && !sources.empty(); ++i) {
        const std::string& source = sources[static_cast<size_t>(i) % sources.size()];
        char name[32];
        std::snprintf(name, sizeof name, "/img_%05d", i);
        fs::create_hard_link(source, folder + name + fs::path(source).extension().string());
    }
}

} // namespace

// The rounds of --reopen: for each thread count, the folder opened with the cache off, then
// with an empty cache, then again with the cache that second opening filled.
int reopen_rounds(const std::string& folder, size_t photos, const std::vector<unsigned>& threads,
                  int runs, bool timer) {
    struct Figures {
        std::vector<double> off_pass, off_refined, first_pass, first_refined, again_first,
            again_exact, again_gap, first_over_off, again_over_first_pass, again_over_off_pass,
            again_over_first_refined, cache_mb;
    };
    std::vector<Figures> per(threads.size());
    const fs::path home =
        fs::temp_directory_path() / ("bench-import-cache-" + std::to_string(getpid()));
    for (int k = 0; k < runs; ++k) {
        for (size_t ti = 0; ti < threads.size(); ++ti) {
            const unsigned t = threads[ti];
            Figures& f = per[ti];
            fs::remove_all(home);
            const auto off = our_import(folder, photos, t, timer, home.string(), true);
            const auto first = our_import(folder, photos, t, timer, home.string());
            std::error_code ec;
            const auto size = fs::file_size(home / "picture-chooser" / "cells.sqlite", ec);
            const auto again = our_import(folder, photos, t, timer, home.string());
            fs::remove_all(home);
            if (off.thumbnails == 0 || first.thumbnails == 0 || again.thumbnails == 0) {
                std::cerr << "a run of our import failed; left out of the figures\n";
                continue;
            }
            f.off_pass.push_back(off.pass_ms);
            f.off_refined.push_back(off.refined_ms);
            f.first_pass.push_back(first.pass_ms);
            f.first_refined.push_back(first.refined_ms);
            f.again_first.push_back(again.first_ms);
            // Every cell of the second opening is exact once the import is through.
            f.again_exact.push_back(again.refined_ms);
            f.again_gap.push_back(again.longest_gap_ms);
            f.first_over_off.push_back(first.refined_ms / off.refined_ms);
            f.again_over_first_pass.push_back(again.refined_ms / first.pass_ms);
            f.again_over_off_pass.push_back(again.refined_ms / off.pass_ms);
            f.again_over_first_refined.push_back(again.refined_ms / first.refined_ms);
            f.cache_mb.push_back(ec ? 0.0 : static_cast<double>(size) / (1 << 20));
        }
    }
    for (size_t ti = 0; ti < threads.size(); ++ti) {
        const Figures& f = per[ti];
        const std::string k = "ours_" + std::to_string(threads[ti]) + "_threads";
        bench::print(k + "_cache_off_import_done_ms", f.off_pass);
        bench::print(k + "_cache_off_refined_done_ms", f.off_refined);
        bench::print(k + "_first_open_import_done_ms", f.first_pass);
        bench::print(k + "_first_open_refined_done_ms", f.first_refined);
        bench::print(k + "_first_open_refined_over_cache_off", f.first_over_off);
        bench::print(k + "_cache_file_mb", f.cache_mb);
        bench::print(k + "_reopen_first_cells_ms", f.again_first);
        bench::print(k + "_reopen_all_exact_ms", f.again_exact);
        bench::print(k + "_reopen_all_exact_over_first_open_import_done", f.again_over_first_pass);
        bench::print(k + "_reopen_all_exact_over_cache_off_import_done", f.again_over_off_pass);
        bench::print(k + "_reopen_all_exact_over_first_open_refined_done",
                     f.again_over_first_refined);
        if (timer)
            bench::print(k + "_reopen_longest_timer_gap_ms", f.again_gap);
    }
    std::cout << "load_after " << bench::load() << "\n";
    return 0;
}

int main(int argc, char** argv) {
    std::string folder, previews_from, links_from;
    std::vector<unsigned> threads;
    bool timer = false;
    bool baseline = true;
    bool reopen = false;
    int runs = 3;
    unsigned cpus = 8;
    int make_count = 0, make_w = 0, make_h = 0, links = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--threads" && i + 1 < argc)
            threads.push_back(static_cast<unsigned>(std::stoul(argv[++i])));
        else if (a == "--cpus" && i + 1 < argc)
            cpus = static_cast<unsigned>(std::stoul(argv[++i]));
        else if (a == "--timer")
            timer = true;
        else if (a == "--skip-baseline")
            baseline = false;
        else if (a == "--reopen")
            reopen = true;
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::stoi(argv[++i]));
        else if (a == "--previews" && i + 1 < argc)
            previews_from = argv[++i];
        else if (a == "--links" && i + 2 < argc) {
            links = std::stoi(argv[++i]);
            links_from = argv[++i];
        } else if (a == "--make" && i + 2 < argc) {
            make_count = std::stoi(argv[++i]);
            std::string size = argv[++i];
            make_w = std::stoi(size.substr(0, size.find('x')));
            make_h = std::stoi(size.substr(size.find('x') + 1));
        }
    }
    if (folder.empty()) {
        std::cerr << "usage: bench_import --dir FOLDER [--threads N ...] [--cpus N] [--timer] "
                     "[--runs N]\n";
        return 2;
    }
    if (make_count > 0)
        make_corpus(folder, make_count, make_w, make_h);
    if (!previews_from.empty())
        make_preview_corpus(folder, previews_from);
    if (links > 0)
        make_links(folder, links, links_from);
    cpus = bench::pin_to(cpus);
    if (threads.empty())
        threads = cpus == 2 ? std::vector<unsigned>{2} : std::vector<unsigned>{2, cpus};
    auto files = photos_in(folder);
    const double n = static_cast<double>(files.size());
    std::cout << "photos " << files.size() << "\n"
              << "cpus " << cpus << "\n"
              << "load_before " << bench::load() << "\n";

    // Round by round: the anchors on each thread count, then our import on it.
    struct Figures {
        std::vector<double> base, vips, floor, first, pass, refined, gap, clear, rss;
        size_t thumbnails = 0;
        double gap_at = 0, gap_cpu = 0;
    };
    std::vector<Figures> per(threads.size());
    if (reopen)
        return reopen_rounds(folder, files.size(), threads, runs, timer);
    const std::string vips_out = (fs::temp_directory_path() / "bench-import-vips").string();
    for (int k = 0; k < runs; ++k) {
        for (size_t ti = 0; ti < threads.size(); ++ti) {
            const unsigned t = threads[ti];
            Figures& f = per[ti];
            if (baseline) {
                f.base.push_back(baseline_ms(files, t) / n);
                f.vips.push_back(vips_ms(files, vips_out, t) / n);
            }
            f.floor.push_back(floor_ms(files, t) / n);
            auto r = our_import(folder, files.size(), t, timer);
            if (r.thumbnails == 0 && !files.empty()) {
                // The window could not start (a display taken by another run, say).
                std::cerr << "a run of our import failed; left out of the figures\n";
                f.floor.pop_back();
                if (baseline) {
                    f.base.pop_back();
                    f.vips.pop_back();
                }
                continue;
            }
            f.first.push_back(r.first_ms);
            f.pass.push_back(r.pass_ms / n);
            f.refined.push_back(r.refined_ms / n);
            if (f.gap.empty() || r.longest_gap_ms > *std::max_element(f.gap.begin(), f.gap.end())) {
                f.gap_at = r.longest_gap_at_ms;
                f.gap_cpu = r.longest_gap_cpu_ms;
            }
            f.gap.push_back(r.longest_gap_ms);
            f.clear.push_back(r.clear_ms);
            f.rss.push_back(static_cast<double>(r.peak_kb) / 1024.0);
            f.thumbnails = r.thumbnails;
        }
    }
    fs::remove_all(vips_out);
    for (size_t ti = 0; ti < threads.size(); ++ti) {
        const unsigned t = threads[ti];
        const Figures& f = per[ti];
        const std::string k = "ours_" + std::to_string(t) + "_threads";
        std::cout << k << "_thumbnails " << f.thumbnails << "\n";
        bench::print("floor_" + std::to_string(t) + "_threads_ms_per_photo", f.floor);
        bench::print(k + "_first_cells_ms", f.first);
        bench::print(k + "_import_done_ms_per_photo", f.pass);
        bench::print(k + "_refined_done_ms_per_photo", f.refined);
        bench::print(k + "_refined_done_over_floor", bench::ratios(f.refined, f.floor));
        bench::print(k + "_import_done_over_floor", bench::ratios(f.pass, f.floor));
        bench::print(k + "_clean_all_ms", f.clear);
        if (baseline) {
            bench::print("baseline_" + std::to_string(t) + "_workers_ms_per_photo", f.base);
            bench::print("vipsthumbnail_" + std::to_string(t) + "processes_ms_per_photo", f.vips);
            bench::print(k + "_import_done_speedup_vs_baseline", bench::ratios(f.base, f.pass));
            bench::print(k + "_import_done_speedup_vs_vipsthumbnail",
                         bench::ratios(f.vips, f.pass));
            bench::print(k + "_refined_done_speedup_vs_vipsthumbnail",
                         bench::ratios(f.vips, f.refined));
        }
        if (timer) {
            bench::print(k + "_longest_timer_gap_ms", f.gap);
            std::cout << k << "_longest_timer_gap_ended_at_ms " << f.gap_at << "\n"
                      << k << "_longest_timer_gap_window_cpu_ms " << f.gap_cpu << "\n";
        }
        bench::print(k + "_peak_rss_mb", f.rss);
    }
    std::cout << "load_after " << bench::load() << "\n";
    return 0;
}
