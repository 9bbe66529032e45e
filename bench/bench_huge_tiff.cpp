// Large pictures of a format other than JPEG and PNG in bounded memory: eight 16000 x 16000 TIFF
// files named .jpg (as a scanner or an editor may leave them) are decoded for the strip as the
// import does, one decoder per core, then two of them are exported with album copies. Prints the
// time of each step and the peak RSS of the process, which must stay under 1.5 GB (eight decodes
// at once would hold 6 GB).
//   bench_huge_tiff [--dir DIR] [--side N] [--files N]   the corpus is made once in DIR (default
//                                                        /tmp/pc-bench/tiff) and kept
#include "export/workbook.h"
#include "imaging/thumbnail_pool.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// Made in a child process, so that the picture it encodes does not count in this one's peak.
void write_tiff(const std::string& path, int side) {
    const pid_t pid = fork();
    if (pid == 0) {
        cv::Mat m(side, side, CV_8UC3, cv::Scalar(40, 120, 200));
        cv::rectangle(m, {side / 10, side / 10}, {side / 2, side / 3}, {250, 250, 250}, -1);
        cv::line(m, {0, 0}, {side - 1, side - 1}, {20, 200, 250}, std::max(1, side / 50));
        std::vector<unsigned char> tiff;
        if (!cv::imencode(".tiff", m, tiff))
            _exit(1);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(tiff.data()), static_cast<long>(tiff.size()));
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp/pc-bench/tiff";
    int side = 16000, count = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--side"))
            side = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--files"))
            count = std::atoi(argv[i + 1]);
    }
    fs::create_directories(dir);
    const std::string first = dir + "/tiff_" + std::to_string(side) + "_0.jpg";
    if (!fs::exists(first))
        write_tiff(first, side);
    std::vector<std::string> files{first};
    for (int i = 1; i < count; ++i) {
        const std::string p =
            dir + "/tiff_" + std::to_string(side) + "_" + std::to_string(i) + ".jpg";
        if (!fs::exists(p))
            fs::copy_file(first, p);
        files.push_back(p);
    }
    std::printf("side %d\nfiles %d\nfile_mb %.1f\nrss_mb_start %.0f\n", side, count,
                fs::file_size(first) / 1048576.0, peak_rss_mb());

    // The import's decoding stage: one decoder per core, as many as the files at most.
    auto t0 = Clock::now();
    int cells = 0;
    {
        imaging::ThumbnailPool pool(files, 120, static_cast<unsigned>(count));
        while (auto r = pool.next()) {
            if (!r->error.empty())
                std::fprintf(stderr, "%s\n", r->error.c_str());
            else
                ++cells;
        }
    }
    std::printf("import_decode_ms %.0f\ncells %d\nrss_mb_peak_after_import %.0f\n", ms_since(t0),
                cells, peak_rss_mb());

    // The export with album copies: each copy decodes its photo again.
    const fs::path work = fs::temp_directory_path() / ("pc-bench-tiff-" + std::to_string(getpid()));
    fs::create_directories(work);
    exporting::Request r;
    r.albums = {{"A", {files[0]}}, {"B", {files[1 % files.size()]}}};
    r.folder_path = work.string();
    r.sound_on = true;
    r.xlsx_path = (work / "selection.xlsx").string();
    std::ostringstream diagnostics;
    t0 = Clock::now();
    auto report = exporting::write_selection(r, diagnostics);
    std::printf("export_ms %.0f\ncopies %d\nrss_mb_peak %.0f\n", ms_since(t0), report.copies,
                peak_rss_mb());
    fs::remove_all(work);
    return 0;
}
