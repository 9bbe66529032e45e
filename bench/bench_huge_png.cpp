// Huge pictures in bounded memory (run under Xvfb): a folder of four 30000 x 30000 PNGs (a few
// MB each, mostly flat colour) is decoded for the strip as the import does, one is pressed in the
// viewer, and all four are exported with album copies. Prints the time of each step, the
// longest gap of the event loop during the press (the press runs on it) and the peak RSS of the
// whole run, which must stay under 1.5 GB.
//   bench_huge_png [--dir DIR] [--side N]    the corpus is made once in DIR (default
//                                             /tmp/pc-bench/huge) and kept
#include "app/PictureChooserApp.h"
#include "export/workbook.h"
#include "gui_support.h"
#include "imaging/thumbnail_pool.h"
#include "widgets/ImageCanvas.h"

#include <png.h>
#include <tcl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench_gui::pump;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// Written row by row, so that making the corpus takes no memory of its own.
void write_png(const std::string& path, int side, int seed) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p)))
        throw std::runtime_error("libpng failed writing " + path);
    png_init_io(p, f);
    png_set_IHDR(p, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    std::vector<unsigned char> row(static_cast<size_t>(side) * 3);
    for (int y = 0; y < side; ++y) {
        // Four flat quadrants and a diagonal band: something to see, little to store.
        for (int x = 0; x < side; ++x) {
            unsigned char* px = row.data() + static_cast<size_t>(x) * 3;
            const bool band = std::abs(x - y) < side / 50;
            px[0] = band ? 250 : static_cast<unsigned char>((x < side / 2) * 120 + seed * 20);
            px[1] = band ? 200 : static_cast<unsigned char>((y < side / 2) * 100 + 40);
            px[2] = band ? 20 : static_cast<unsigned char>(200 - seed * 30);
        }
        png_write_row(p, row.data());
    }
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp/pc-bench/huge";
    int side = 30000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--side"))
            side = std::atoi(argv[i + 1]);
    }
    fs::create_directories(dir);
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        const std::string p =
            dir + "/huge_" + std::to_string(side) + "_" + std::to_string(i) + ".png";
        if (!fs::exists(p))
            write_png(p, side, i);
        files.push_back(p);
    }
    std::printf("side %d\nfile_mb %.1f\n", side, fs::file_size(files[0]) / 1048576.0);
    const fs::path work = fs::temp_directory_path() / ("pc-bench-huge-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::current_path(work);

    PictureChooserApp app;
    auto& in = app.interp();
    in.call("wm", "geometry", ".", "1400x1000");
    pump(300);
    std::printf("rss_mb_start %.0f\n", peak_rss_mb());

    // The import's decoding stage: the strip cells of all four, one decoder per core.
    auto t0 = Clock::now();
    int cells = 0;
    {
        imaging::ThumbnailPool pool(files, 120);
        while (auto r = pool.next()) {
            if (!r->error.empty())
                std::fprintf(stderr, "%s\n", r->error.c_str());
            else
                ++cells;
        }
    }
    std::printf("import_decode_ms %.0f\ncells %d\nrss_mb_peak_after_import %.0f\n", ms_since(t0),
                cells, peak_rss_mb());

    // The press: synchronous on the event loop, so its length is the loop's longest gap.
    ImageCanvas& v = app.display_convas();
    t0 = Clock::now();
    v.load_image(files[0]);
    in.call("update", "idletasks");
    const double press = ms_since(t0);
    std::printf("press_ms %.0f\nlongest_event_loop_gap_ms %.0f\nrss_mb_peak_after_press %.0f\n",
                press, press, peak_rss_mb());
    CanvasEvent e;
    e.delta = 120;
    t0 = Clock::now();
    v.on_mousewheel(e);
    std::printf("zoom_step_ms %.0f\n", ms_since(t0));

    // The export with album copies, as the menu runs it.
    exporting::Request r;
    r.albums = {{"A", {files[0], files[1]}}, {"B", {files[2], files[3]}}};
    r.folder_path = work.string();
    r.sound_on = true;
    r.xlsx_path = (work / "selection.xlsx").string();
    std::ostringstream diagnostics;
    t0 = Clock::now();
    auto report = exporting::write_selection(r, diagnostics);
    std::printf(
        "export_ms %.0f\ncopies %d\ncopy_mb %.1f\nrss_mb_peak %.0f\n", ms_since(t0), report.copies,
        fs::file_size(work / "A" / fs::path(files[0]).filename()) / 1048576.0, peak_rss_mb());
    in.call("destroy", ".");
    fs::current_path("/");
    fs::remove_all(work);
    return 0;
}
