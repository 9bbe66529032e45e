// Viewer load time: decode at full resolution, resize to fit a 1001 x 900 canvas, and one wheel
// step (a resize from the full picture), on 6000x4000 and 4000x3000 JPEGs, next to a plain
// cv::imread and the specified load (imread, BGR to RGB, the same two resizes). The reused
// variant keeps its file buffer and pixel buffers between loads, as the viewer can. Peak RSS
// covers the loads only (after the photos were made), with every variant's state alive.
//
// bench_viewer [--repeat N] [--dir PATH]
//   --repeat  loads per variant and size, interleaved (default 9); the median counts
//   --dir     where to write the two photos (default: a temporary folder, removed after)
// Prints one figure per line: "name value".
#include "imaging/decode.h"
#include "imaging/geometry.h"

#include "photo_like.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCanvasW = 1001, kCanvasH = 900;

// Linux: writing 5 to clear_refs resets VmHWM to the current RSS.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

long vm_hwm_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Fit and one wheel notch, both from the full picture, into the given outputs.
void fit_and_zoom(const cv::Mat& original, cv::Mat& fitted, cv::Mat& zoomed) {
    imaging::Fit f = imaging::fit(original.cols, original.rows, kCanvasW, kCanvasH);
    cv::resize(original, fitted, cv::Size(f.width, f.height));
    imaging::Size z = imaging::zoom_step(f.width, f.height, 120);
    cv::resize(original, zoomed, cv::Size(z.width, z.height));
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int repeat = 9;
    fs::path dir;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--repeat")
            repeat = std::max(1, std::stoi(args[i + 1]));
        if (args[i] == "--dir")
            dir = args[i + 1];
    }
    const bool own_dir = dir.empty();
    if (own_dir)
        dir = fs::temp_directory_path() / ("bench-viewer-" + std::to_string(getpid()));
    fs::create_directories(dir);

    struct Photo {
        const char* name;
        int w, h;
    };
    for (const Photo& ph : {Photo{"6000x4000", 6000, 4000}, Photo{"4000x3000", 4000, 3000}}) {
        const std::string path = (dir / (std::string("viewer_") + ph.name + ".JPG")).string();
        if (!fs::exists(path))
            cv::imwrite(path, photo_like(ph.w, ph.h, static_cast<uint64_t>(ph.w)),
                        {cv::IMWRITE_JPEG_QUALITY, 90});

        // State the reused variant keeps between loads, as the viewer's attributes would.
        cv::Mat original, fitted, zoomed;
        std::vector<unsigned char> bytes;

        struct Variant {
            std::string name;
            std::function<void()> load;
            std::vector<double> ms;
        };
        std::vector<Variant> variants = {
            {"imread", [&] { cv::Mat m = cv::imread(path); }, {}},
            {"specified_load",
             [&] {
                 cv::Mat bgr = cv::imread(path), rgb, f, z;
                 cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
                 fit_and_zoom(rgb, f, z);
             },
             {}},
            {"decode_full_fit_zoom",
             [&] {
                 cv::Mat m = imaging::decode_full(path), f, z;
                 fit_and_zoom(m, f, z);
             },
             {}},
            {"decode_full_into_fit_zoom_reused",
             [&] {
                 imaging::decode_full_into(path, original, bytes);
                 fit_and_zoom(original, fitted, zoomed);
             },
             {}},
            {"decode_full", [&] { cv::Mat m = imaging::decode_full(path); }, {}},
            {"decode_full_into_reused",
             [&] { imaging::decode_full_into(path, original, bytes); },
             {}},
        };
        for (auto& v : variants) // warm the page cache and the reused buffers
            v.load();
        reset_peak_rss(); // making the photo is not part of the load
        for (int r = 0; r < repeat; ++r) {
            for (auto& v : variants) {
                auto t0 = Clock::now();
                v.load();
                v.ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        }
        std::printf("file_mb_%s %.2f\n", ph.name, static_cast<double>(fs::file_size(path)) / 1e6);
        for (auto& v : variants)
            std::printf("%s_ms_%s %.1f\n", v.name.c_str(), ph.name, median(v.ms));
        const double plain = median(variants[1].ms);
        std::printf("speedup_reused_vs_specified_%s %.2f\n", ph.name,
                    plain / median(variants[3].ms));
        std::printf("speedup_fresh_vs_specified_%s %.2f\n", ph.name,
                    plain / median(variants[2].ms));
        std::printf("peak_rss_mb_while_loading_%s %.1f\n", ph.name,
                    static_cast<double>(vm_hwm_kb()) / 1024.0);
    }

    if (own_dir)
        fs::remove_all(dir);
    return 0;
}
