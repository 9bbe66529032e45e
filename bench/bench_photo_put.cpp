// The hand-over of a picture to Tk: a photo-like 1920 x 1080 picture (what the viewer fits to a
// full-HD canvas) put into a photo image shown on a canvas, as 3-byte B,G,R (OpenCV's layout,
// which Tk copies pixel by pixel) and as 4-byte R,G,B,A (offsets 0, 1, 2, 3: Tk copies each row
// whole), the latter both converted from B,G,R just before the put (into memory reused) and
// ready-made. Alternating rounds in one process, on one pinned CPU; each round is the mean of
// --puts puts, and the ratios are round by round against the 3-byte put.
//
// bench_photo_put [--rounds N] [--puts N] [--width W --height H]
// Needs a display (run under xvfb-run). Prints one figure per line: "name value".
#include "tk/interp.h"
#include "tk/photo.h"

#include "bench_support.h"
#include "photo_like.h"

#include <opencv2/imgproc.hpp>
#include <tk.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Tk's own 4-byte put of `rgba` into the photo image `name`.
void put_rgba(tk::Interp& in, const std::string& name, const cv::Mat& rgba) {
    Tk_PhotoHandle h = Tk_FindPhoto(in.raw(), name.c_str());
    Tk_PhotoImageBlock b;
    b.pixelPtr = rgba.data;
    b.width = rgba.cols;
    b.height = rgba.rows;
    b.pitch = static_cast<int>(rgba.step);
    b.pixelSize = 4;
    b.offset[0] = 0;
    b.offset[1] = 1;
    b.offset[2] = 2;
    b.offset[3] = 3;
    if (Tk_PhotoSetSize(in.raw(), h, rgba.cols, rgba.rows) != TCL_OK ||
        Tk_PhotoPutBlock(in.raw(), h, &b, 0, 0, rgba.cols, rgba.rows, TK_PHOTO_COMPOSITE_SET) !=
            TCL_OK)
        throw std::runtime_error("put failed");
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 7, puts = 20, width = 1920, height = 1080;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::stoi(argv[i + 1]);
        if (a == "--rounds")
            rounds = v;
        else if (a == "--puts")
            puts = v;
        else if (a == "--width")
            width = v;
        else if (a == "--height")
            height = v;
    }
    bench::pin_to(1);
    tk::Interp in;
    const cv::Mat bgr = photo_like(width, height, 7);
    cv::Mat ready;
    cv::cvtColor(bgr, ready, cv::COLOR_BGR2RGBA);
    tk::Photo photo(in, bgr.data, bgr.cols, bgr.rows, bgr.step);
    // Shown, as the viewer's picture is: each put then also updates the image's instance.
    in.call("canvas", ".c", "-width", width, "-height", height, "-highlightthickness", 0);
    in.call("pack", ".c");
    in.call(".c", "create", "image", 0, 0, "-anchor", "nw", "-image", photo.name());
    in.call("update");
    cv::Mat converted; // reused, as a viewer's buffer would be
    std::vector<double> three, four_converted, four_ready;
    const auto timed = [&](auto put) {
        put(); // once untimed, so that no round pays for a first put's allocations
        const auto t0 = Clock::now();
        for (int k = 0; k < puts; ++k)
            put();
        const double ms = ms_since(t0) / puts;
        in.call("update"); // the redraw, untimed: the same for every layout
        return ms;
    };
    for (int r = 0; r < rounds; ++r) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((turn + r) % 3) {
            case 0:
                three.push_back(timed([&] { photo.put(bgr.data, bgr.cols, bgr.rows, bgr.step); }));
                break;
            case 1:
                four_converted.push_back(timed([&] {
                    cv::cvtColor(bgr, converted, cv::COLOR_BGR2RGBA);
                    put_rgba(in, photo.name(), converted);
                }));
                break;
            default:
                four_ready.push_back(timed([&] { put_rgba(in, photo.name(), ready); }));
            }
        }
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    bench::print("put_bgr3_" + size + "_ms", three);
    bench::print("put_rgba4_converted_" + size + "_ms", four_converted);
    bench::print("put_rgba4_ready_" + size + "_ms", four_ready);
    bench::print("put_rgba4_converted_over_bgr3", bench::ratios(four_converted, three));
    bench::print("put_rgba4_ready_over_bgr3", bench::ratios(four_ready, three));
    return 0;
}
