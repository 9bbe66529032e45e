// The strip cells of a folder of raw files, as the import makes them (ThumbnailPool in compact
// form: LibRaw reads the headers and the preview, which is decoded at its DCT reduction and
// shrunk), against LibRaw's own preview extraction on as many threads: open_file and
// unpack_thumb for each file, one LibRaw object a thread, recycled. Both run in this process,
// pinned to the same CPUs, in alternating rounds; each round prints the ratio ours / LibRaw.
// A second anchor adds what no cell can do without: libjpeg-turbo's own decode of the preview
// at the DCT reduction the cell uses (1/8 for a camera's preview), nothing shrunk or kept.
// With --cold, every run first drops the corpus's pages from the page cache
// (posix_fadvise(POSIX_FADV_DONTNEED)), so both read from the disk.
//
// bench_raw_cells --dir FOLDER [--threads N ...] [--cpus N] [--runs N] [--cold]
//   --dir      a folder of raw files (scripts/bench_raw.sh makes one: 300 links to a 20 MB RW2)
//   --threads  threads of both sides; repeatable (default: 2 and every pinned CPU)
//   --cpus     CPUs to pin to (default 8)
//   --runs     rounds (default 5)
// Prints one figure per line: "name value".
#include "base/photo_name.h"
#include "imaging/decode.h"
#include "imaging/thumbnail_pool.h"

#include "bench_support.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <thread>
#include <unistd.h>

#include <jpeglib.h> // after <cstdio>, which it needs

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Drops the pages of `files` from the page cache (their data stays on disk).
void drop_pages(const std::vector<std::string>& files) {
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

struct JpegFailure {};

[[noreturn]] void jpeg_failed(j_common_ptr) {
    throw JpegFailure{};
}

// libjpeg-turbo's decode of the JPEG preview LibRaw unpacked, at the cell's reduction; false
// when it is no JPEG or does not decode.
bool decode_preview(const libraw_thumbnail_t& t, std::vector<unsigned char>& row) {
    if (t.tformat != LIBRAW_THUMBNAIL_JPEG)
        return false;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    err.error_exit = jpeg_failed;
    try {
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, reinterpret_cast<unsigned char*>(t.thumb), t.tlength);
        jpeg_read_header(&d, TRUE);
        d.scale_num = 1;
        d.scale_denom = static_cast<unsigned>(imaging::thumbnail_reduction(
            static_cast<int>(d.image_width), static_cast<int>(d.image_height), 120));
        jpeg_start_decompress(&d);
        constexpr int batch = 16;
        const size_t stride = size_t(d.output_width) * size_t(d.output_components);
        row.resize(stride * batch);
        JSAMPROW rows[batch];
        for (int i = 0; i < batch; ++i)
            rows[i] = row.data() + stride * size_t(i);
        while (d.output_scanline < d.output_height)
            jpeg_read_scanlines(&d, rows, batch);
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        return true;
    } catch (const JpegFailure&) {
        jpeg_destroy_decompress(&d);
        return false;
    }
}

// LibRaw's own: each file's preview copied out of the file, on `workers` threads; with
// `decode`, the preview decoded as well.
double libraw_ms(const std::vector<std::string>& files, unsigned workers, bool decode) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < std::max(1u, workers); ++w)
        threads.emplace_back([&] {
            LibRaw lr;
            std::vector<unsigned char> row;
            for (size_t i; (i = next++) < files.size();) {
                if (lr.open_file(files[i].c_str()) != LIBRAW_SUCCESS ||
                    lr.unpack_thumb() != LIBRAW_SUCCESS ||
                    (decode && !decode_preview(lr.imgdata.thumbnail, row)))
                    ++failed;
                lr.recycle();
            }
        });
    for (auto& t : threads)
        t.join();
    const double ms = ms_since(t0);
    return failed ? -1 : ms;
}

// Every cell of `files` as the import makes it, taken in listing order.
double ours_ms(const std::vector<std::string>& files, unsigned threads) {
    const auto t0 = Clock::now();
    imaging::ThumbnailPool pool(files, 120, threads, 0, {.previews = true, .compact = true});
    size_t failed = 0;
    while (auto r = pool.next())
        failed += r->error.empty() ? 0 : 1;
    const double ms = ms_since(t0);
    return failed ? -1 : ms;
}

} // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::vector<unsigned> threads;
    unsigned cpus = 8;
    int runs = 5;
    bool cold = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--threads" && i + 1 < argc)
            threads.push_back(static_cast<unsigned>(std::stoul(argv[++i])));
        else if (a == "--cpus" && i + 1 < argc)
            cpus = static_cast<unsigned>(std::stoul(argv[++i]));
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::stoi(argv[++i]));
        else if (a == "--cold")
            cold = true;
    }
    if (folder.empty()) {
        std::cerr << "usage: bench_raw_cells --dir FOLDER [--threads N ...] [--cpus N] "
                     "[--runs N] [--cold]\n";
        return 2;
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && base::raw_photo_name(e.path().string()))
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::cerr << folder << ": no raw files\n";
        return 2;
    }
    cpus = bench::pin_to(cpus);
    if (threads.empty())
        threads = cpus == 2 ? std::vector<unsigned>{2} : std::vector<unsigned>{2, cpus};
    const double n = static_cast<double>(files.size());
    const std::string cache = cold ? "cold" : "warm";
    std::cout << "photos " << files.size() << "\ncpus " << cpus << "\ncache " << cache
              << "\nload_before " << bench::load() << "\n";
    for (const unsigned t : threads) {
        std::vector<double> figures[3]; // LibRaw alone, LibRaw and the decode, ours
        for (int k = 0; k < runs; ++k) {
            // Each round in another order, so that no side always follows the same one.
            for (int turn = 0; turn < 3; ++turn) {
                const int side = (turn + k) % 3;
                if (cold)
                    drop_pages(files);
                const double ms = side == 2 ? ours_ms(files, t) : libraw_ms(files, t, side == 1);
                if (ms < 0) {
                    std::cerr << "a file failed to decode\n";
                    return 1;
                }
                figures[side].push_back(ms / n);
            }
        }
        const auto& floor = figures[0];
        const auto& decoded = figures[1];
        const auto& ours = figures[2];
        const std::string k = cache + "_" + std::to_string(t) + "_threads";
        bench::print("libraw_unpack_thumb_" + k + "_ms_per_photo", floor);
        bench::print("raw_cells_" + k + "_ms_per_photo", ours);
        bench::print("libraw_and_preview_decode_" + k + "_ms_per_photo", decoded);
        bench::print("raw_cells_over_libraw_" + k, bench::ratios(ours, floor));
        bench::print("raw_cells_over_libraw_and_preview_decode_" + k, bench::ratios(ours, decoded));
    }
    std::cout << "load_after " << bench::load() << "\n";
    return 0;
}
