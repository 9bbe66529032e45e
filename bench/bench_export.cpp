// Export speed and memory: write_selection on camera-sized JPEGs against anchors doing the same
// work: `zip -0` of the same files plus an fsync (the least any .xlsx writer can do: store every
// byte once, durably) for the workbook, the decode and encode of the album copies alone (on
// as many threads as the export's copies) for the export with copies, and vipsthumbnail making
// the same 320-pixel JPEGs, one process a CPU, for the export with small pictures; and the
// export of photos taken upright (EXIF orientation 6, turned in the workbook) against the same
// photos stored upright. Also peak RSS
// for a smaller and a larger selection, to show that memory does not grow with the photos.
//
// The album copies are also measured against an independent decode and encode: libjpeg-turbo
// decoding each photo and encoding it at the copies' quality, on as many threads, each thread's
// picture and output memory reused. That anchor and the copies' own decode and encode run in
// one fresh process, in alternating rounds (the parent never runs the anchor, so no process is
// forked from a heap it shaped), warm and with the photos' pages dropped from the page cache
// first (posix_fadvise(POSIX_FADV_DONTNEED)): "copies_*_over_libjpeg_*".
//
// Everything runs pinned to the first --cpus CPUs the process may use, in rounds that run each
// anchor and each export once, so that a shared machine's load falls on all alike; each figure
// is printed as its fastest and its median round ("_min", "_median"), a ratio round by round.
//
// bench_export [--count N] [--small N] [--rounds N] [--cpus N] [--dir PATH] [--no-copies]
//              [--keep] [--copies-only]
// Prints one figure per line.
#include "base/cpus.h"
#include "base/file.h"
#include "base/worker_pool.h"
#include "export/album_copies.h"
#include "export/pictures.h"
#include "export/workbook.h"

#include "bench_support.h"
#include "support/exif_app1.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h> // after <cstdio>, which it needs

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t target_bytes = 4'000'000;
constexpr int distinct_bases = 6;

std::string photo_name(int i) {
    return "IMG_" + std::to_string(10000 + i) + ".JPG";
}

std::vector<uchar> encode_jpeg(const cv::Mat& img, int quality) {
    std::vector<uchar> out;
    cv::imencode(".jpg", img, out, {cv::IMWRITE_JPEG_QUALITY, quality});
    return out;
}

// A 6000 x 4000 picture: smooth colour fields under sensor-like noise.
cv::Mat camera_like(int seed) {
    cv::RNG rng(static_cast<uint64_t>(seed) + 1);
    cv::Mat small(6, 9, CV_8UC3);
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::Mat img;
    cv::resize(small, img, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
    cv::Mat noise(img.size(), CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
    cv::Mat out;
    img.convertTo(out, CV_16SC3);
    out += noise;
    out.convertTo(img, CV_8UC3);
    return img;
}

// Writes `count` distinct JPEGs of about 4 MB: a few encoded pictures, each file made unique by
// a comment segment so that no two are stored as one. Returns the mean size in bytes.
double make_photos(const fs::path& dir, int count) {
    fs::create_directories(dir);
    std::vector<std::vector<uchar>> bases;
    int quality = 90;
    for (int b = 0; b < distinct_bases; ++b) {
        cv::Mat img = camera_like(b);
        if (b == 0) { // pick the quality that gives about 4 MB
            int lo = 20, hi = 100;
            while (lo < hi) {
                int mid = (lo + hi + 1) / 2;
                if (encode_jpeg(img, mid).size() <= target_bytes)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            quality = lo;
        }
        bases.push_back(encode_jpeg(img, quality));
    }
    double total = 0;
    for (int i = 0; i < count; ++i) {
        const auto& base = bases[static_cast<std::size_t>(i % distinct_bases)];
        std::string comment = "bench photo " + std::to_string(i);
        const auto len = static_cast<uint16_t>(comment.size() + 2);
        std::string segment = {'\xff', '\xfe', static_cast<char>(len >> 8),
                               static_cast<char>(len & 0xff)};
        segment += comment;
        std::ofstream out(dir / photo_name(i), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(base.data()), 2); // SOI
        out.write(segment.data(), static_cast<std::streamsize>(segment.size()));
        out.write(reinterpret_cast<const char*>(base.data()) + 2,
                  static_cast<std::streamsize>(base.size() - 2));
        total += static_cast<double>(base.size() + segment.size());
    }
    return total / count;
}

// The first `count` photos of `from` again in `to`, each with an EXIF block saying it was taken
// upright (orientation 6): the workbook then embeds each turned upright.
void make_turned(const fs::path& from, const fs::path& to, int count) {
    fs::create_directories(to);
    std::vector<uchar> preview;
    cv::imencode(".jpg", cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(90)), preview);
    for (int i = 0; i < count; ++i) {
        const std::string bytes = base::read_file((from / photo_name(i)).string(), "read");
        const std::vector<uchar> plain(bytes.begin(), bytes.end());
        const auto turned = exif_app1::with_preview(plain, preview, {6});
        std::ofstream out(to / photo_name(i), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(turned.data()),
                  static_cast<std::streamsize>(turned.size()));
    }
}

struct Run {
    double seconds = 0;
    double peak_rss_mb = 0;
};

// Runs the export in a fresh process of this program, so its peak RSS is its own. With
// `small`, the workbook holds small pictures (the small_pictures setting).
Run run_export(const fs::path& photos, int count, bool copies, const fs::path& xlsx,
               bool small = false) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::string n = std::to_string(count);
        execl("/proc/self/exe", "bench_export", "--run", photos.c_str(), n.c_str(),
              copies ? "1" : "0", xlsx.c_str(), small ? "1" : "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "export run failed\n";
        std::exit(1);
    }
    return r;
}

// The album copies' decode and encode alone: each photo read here in order and made a JPEG copy
// on the workers, as many and as far ahead as the export's copies, nothing written.
int child_decode_encode(const fs::path& photos, int count) {
    const unsigned threads = base::pool_threads(exporting::AlbumCopies::max_threads);
    base::WorkerPool pool(threads);
    std::deque<std::future<std::vector<unsigned char>>> pending;
    try {
        for (int i = 0; i < count; ++i) {
            if (pending.size() >= 2 * std::size_t{threads}) {
                pending.front().get();
                pending.pop_front();
            }
            const std::string path = (photos / photo_name(i)).string();
            std::string bytes = base::read_file(path, "cannot read photo");
            pending.push_back(pool.submit([bytes = std::move(bytes), path] {
                return exporting::pictures::to_jpeg_copy(bytes, path);
            }));
        }
        while (!pending.empty()) {
            pending.front().get();
            pending.pop_front();
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}

// Runs the decode and encode of the copies in a fresh process; seconds.
double run_decode_encode(const fs::path& photos, int count) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::string n = std::to_string(count);
        execl("/proc/self/exe", "bench_export", "--decode-encode", photos.c_str(), n.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "decode and encode run failed\n";
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct JpegFailure {};

[[noreturn]] void jpeg_failed(j_common_ptr) {
    throw JpegFailure{};
}

// One thread's memory for the independent decode and encode, reused photo after photo.
struct FloorBuffers {
    std::vector<unsigned char> picture;
    unsigned char* out = nullptr; // libjpeg's output, grown by it
    unsigned long out_size = 0;
    FloorBuffers() = default;
    FloorBuffers(const FloorBuffers&) = delete;
    FloorBuffers& operator=(const FloorBuffers&) = delete;
    ~FloorBuffers() { std::free(out); }
};

// libjpeg-turbo's own decode of `bytes` to B,G,R and its encode at quality 75, as plain as the
// library makes them; the size of the JPEG written.
std::size_t libjpeg_copy(const std::string& bytes, FloorBuffers& b) {
    jpeg_decompress_struct d{};
    jpeg_compress_struct c{};
    jpeg_error_mgr derr{}, cerr{};
    d.err = jpeg_std_error(&derr);
    derr.error_exit = jpeg_failed;
    c.err = jpeg_std_error(&cerr);
    cerr.error_exit = jpeg_failed;
    jpeg_create_decompress(&d);
    jpeg_create_compress(&c);
    std::size_t written = 0;
    try {
        jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&d);
        const std::size_t stride = std::size_t{d.output_width} * 3;
        b.picture.resize(stride * d.output_height);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = b.picture.data() + stride * d.output_scanline;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        unsigned char* out = b.out;
        unsigned long size = b.out_size;
        jpeg_mem_dest(&c, &out, &size);
        c.image_width = d.output_width;
        c.image_height = d.output_height;
        c.input_components = 3;
        c.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 75, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = b.picture.data() + stride * c.next_scanline;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        if (out != b.out) { // grown: libjpeg's memory from now on
            std::free(b.out);
            b.out = out;
            b.out_size = size;
        }
        written = size;
    } catch (const JpegFailure&) {
        written = 0;
    }
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    return written;
}

// Drops the pages of the first `count` photos from the page cache.
void drop_pages(const fs::path& photos, int count) {
    for (int i = 0; i < count; ++i) {
        const int fd = ::open((photos / photo_name(i)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Each photo read here in order and made a copy by `copy` on `threads` workers, as many and as
// far ahead as the export's copies, nothing written; seconds, or -1 when a copy failed.
template <class Copy>
double copies_s(const fs::path& photos, int count, unsigned threads, Copy copy) {
    const auto start = Clock::now();
    base::WorkerPool pool(threads);
    std::deque<std::future<std::size_t>> pending;
    bool failed = false;
    const auto oldest = [&] {
        failed |= pending.front().get() == 0;
        pending.pop_front();
    };
    for (int i = 0; i < count; ++i) {
        if (pending.size() >= 2 * std::size_t{threads})
            oldest();
        const std::string path = (photos / photo_name(i)).string();
        pending.push_back(pool.submit([bytes = base::read_file(path, "cannot read photo"), path,
                                       &copy] { return copy(bytes, path); }));
    }
    while (!pending.empty())
        oldest();
    return failed ? -1 : std::chrono::duration<double>(Clock::now() - start).count();
}

// The copies' decode and encode against the independent one, in this process, `rounds` rounds
// each, alternating which goes first; warm, then cold.
int child_copies_vs_libjpeg(const fs::path& photos, int count, int rounds) {
    const unsigned threads = base::pool_threads(exporting::AlbumCopies::max_threads);
    const auto ours = [](const std::string& bytes, const std::string& path) {
        return exporting::pictures::to_jpeg_copy(bytes, path).size();
    };
    const auto floor = [](const std::string& bytes, const std::string&) {
        thread_local FloorBuffers buffers;
        return libjpeg_copy(bytes, buffers);
    };
    std::cout.precision(4);
    for (const bool cold : {false, true}) {
        std::vector<double> ours_s, floor_s;
        for (int k = 0; k < rounds; ++k)
            for (int turn = 0; turn < 2; ++turn) {
                if (cold)
                    drop_pages(photos, count);
                const bool floor_turn = (turn == 0) == (k % 2 == 0);
                const double s = floor_turn ? copies_s(photos, count, threads, floor)
                                            : copies_s(photos, count, threads, ours);
                if (s < 0) {
                    std::cerr << "a copy failed\n";
                    return 1;
                }
                (floor_turn ? floor_s : ours_s).push_back(s);
            }
        const std::string cache = cold ? "cold" : "warm";
        bench::print("libjpeg_decode_encode_" + cache + "_s", floor_s);
        bench::print("copies_decode_encode_" + cache + "_s", ours_s);
        bench::print("copies_" + cache + "_over_libjpeg_decode_encode",
                     bench::ratios(ours_s, floor_s));
    }
    return 0;
}

// Runs child_copies_vs_libjpeg in a fresh process of this program; its figures go to stdout.
void run_copies_vs_libjpeg(const fs::path& photos, int count, int rounds) {
    std::fflush(stdout);
    std::cout.flush();
    pid_t pid = fork();
    if (pid == 0) {
        const std::string n = std::to_string(count), r = std::to_string(rounds);
        execl("/proc/self/exe", "bench_export", "--copies-vs-libjpeg", photos.c_str(), n.c_str(),
              r.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "the copies against libjpeg failed\n";
        std::exit(1);
    }
}

int child_export(const fs::path& photos, int count, bool copies, const std::string& xlsx,
                 bool small) {
    exporting::Request r;
    r.folder_path = photos.string();
    r.sound_on = copies;
    r.small_pictures = small;
    r.xlsx_path = xlsx;
    r.albums.push_back({"A", {}});
    for (int i = 0; i < count; ++i)
        r.albums[0].photos.push_back((photos / photo_name(i)).string());
    std::ostringstream quiet;
    try {
        exporting::write_selection(r, quiet);
    } catch (const exporting::Error& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}

double time_zip(const fs::path& photos, int count, const fs::path& zip) {
    fs::remove(zip);
    bool have_zip = std::system("command -v zip >/dev/null 2>&1") == 0;
    std::string list = (photos.parent_path() / "zip-list.txt").string();
    {
        std::ofstream out(list);
        for (int i = 0; i < count; ++i)
            out << photo_name(i) << "\n";
    }
    std::string cmd = have_zip ? "cd '" + photos.string() + "' && zip -0 -q '" + zip.string() +
                                     "' -@ < '" + list + "'"
                               : "cd '" + photos.string() +
                                     "' && /usr/bin/python3 -c 'import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], \"w\", "
                                     "zipfile.ZIP_STORED) as z:\n"
                                     "    [z.write(l.strip()) for l in open(sys.argv[2])]' '" +
                                     zip.string() + "' '" + list + "'";
    auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::cerr << "zip failed\n";
        std::exit(1);
    }
    // The export's workbook is on the disk when it ends; so is the zip, then.
    const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        std::cerr << "cannot fsync the zip\n";
        std::exit(1);
    }
    ::close(fd);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// vipsthumbnail making the same 320-pixel JPEGs as the small pictures (quality 85, long side
// 320, turned upright as it does by default) of the first `count` photos: `processes` processes
// (one a CPU) side by side, each on an even share of the files. Seconds until the last ends, or
// a negative value without vips.
double time_vips(const fs::path& photos, int count, const fs::path& out, unsigned processes) {
    if (std::system("command -v vipsthumbnail >/dev/null 2>&1") != 0)
        return -1;
    fs::remove_all(out);
    fs::create_directories(out);
    std::string cmd;
    for (unsigned p = 0; p < processes; ++p) {
        std::string files;
        for (int i = static_cast<int>(p); i < count; i += static_cast<int>(processes))
            files += " '" + (photos / photo_name(i)).string() + "'";
        if (!files.empty())
            cmd += "vipsthumbnail -s 320 -o '" + out.string() + "/%s.jpg[Q=85]'" + files + " & ";
    }
    cmd += "wait";
    auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::cerr << "vipsthumbnail failed\n";
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "stored of media" for the picture entries of `xlsx`, as Python's zipfile reads them: the
// figures are only comparable with zip -0 when the photos are stored, not deflated.
std::string media_storage(const fs::path& xlsx) {
    const std::string cmd =
        "/usr/bin/python3 -c 'import sys, zipfile\n"
        "m = [i for i in zipfile.ZipFile(sys.argv[1]).infolist() "
        "if i.filename.startswith(\"xl/media/\")]\n"
        "print(sum(i.compress_type == zipfile.ZIP_STORED for i in m), \"of\", len(m))' '" +
        xlsx.string() + "'";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[128];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out.empty() ? "unknown" : out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--run")
        return child_export(argv[2], std::atoi(argv[3]), std::string(argv[4]) == "1", argv[5],
                            std::string(argv[6]) == "1");
    if (argc == 4 && std::string(argv[1]) == "--decode-encode")
        return child_decode_encode(argv[2], std::atoi(argv[3]));
    if (argc == 5 && std::string(argv[1]) == "--copies-vs-libjpeg")
        return child_copies_vs_libjpeg(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));

    int count = 300, small = 100, rounds = 3;
    unsigned cpus = 8;
    bool copies = true, keep = false, copies_only = false;
    fs::path base = fs::temp_directory_path() / ("bench-export-" + std::to_string(getpid()));
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--count" && i + 1 < argc)
            count = std::atoi(argv[++i]);
        else if (a == "--small" && i + 1 < argc)
            small = std::atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--cpus" && i + 1 < argc)
            cpus = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            base = fs::path(argv[++i]) / ("bench-export-" + std::to_string(getpid()));
        else if (a == "--no-copies")
            copies = false;
        else if (a == "--keep")
            keep = true;
        else if (a == "--copies-only")
            copies_only = true;
        else {
            std::cerr << "usage: bench_export [--count N] [--small N] [--rounds N] [--cpus N] "
                         "[--dir PATH] [--no-copies] [--keep] [--copies-only]\n";
            return 2;
        }
    }
    small = std::min(small, count);
    cpus = bench::pin_to(cpus);
    const fs::path photos = base / "photos";
    double mean = make_photos(photos, count);
    std::printf("photos %d\n", count);
    std::printf("photo_mb_mean %.2f\n", mean / 1e6);
    std::printf("cpus %u\n", cpus);
    std::printf("copy_threads %u\n", base::pool_threads(exporting::AlbumCopies::max_threads));
    std::printf("load_before %s\n", bench::load().c_str());
    if (copies_only) { // the copies' decode and encode against libjpeg-turbo's, nothing else
        run_copies_vs_libjpeg(photos, count, rounds);
        std::printf("load_after %s\n", bench::load().c_str());
        std::error_code ec;
        if (!keep)
            fs::remove_all(base, ec);
        return 0;
    }

    const fs::path xlsx = base / "out.xlsx";
    // Photos taken upright, turned in the workbook, against the same photos stored upright.
    const fs::path turned = base / "turned";
    make_turned(photos, turned, small);
    std::vector<double> turned_s, upright_s;
    std::vector<double> zip_s, export_s, copies_s, decode_encode_s, small_s, vips_s;
    Run big, big_c, big_small;
    double small_xlsx_mb = 0;
    for (int k = 0; k < rounds; ++k) {
        zip_s.push_back(time_zip(photos, count, base / "out.zip"));
        big = run_export(photos, count, false, xlsx);
        export_s.push_back(big.seconds);
        // Small pictures against vipsthumbnail making them, one process a CPU.
        big_small = run_export(photos, count, false, base / "small.xlsx", true);
        small_s.push_back(big_small.seconds);
        small_xlsx_mb = static_cast<double>(fs::file_size(base / "small.xlsx")) / 1e6;
        if (const double v = time_vips(photos, count, base / "vips", cpus); v >= 0)
            vips_s.push_back(v);
        upright_s.push_back(run_export(photos, small, false, base / "upright.xlsx").seconds);
        turned_s.push_back(run_export(turned, small, false, base / "turned.xlsx").seconds);
        if (copies) {
            decode_encode_s.push_back(run_decode_encode(photos, count));
            big_c = run_export(photos, count, true, xlsx);
            copies_s.push_back(big_c.seconds);
        }
    }
    const double xlsx_mb = static_cast<double>(fs::file_size(xlsx)) / 1e6;
    const std::string stored = media_storage(xlsx);
    Run little = run_export(photos, small, false, xlsx);
    std::cout.precision(4);
    bench::print("zip0_fsync_s", zip_s);
    bench::print("export_s", export_s);
    bench::print("export_to_zip0_fsync_ratio", bench::ratios(export_s, zip_s));
    std::printf("xlsx_mb %.1f\n", xlsx_mb);
    std::printf("xlsx_media_stored %s\n", stored.c_str());
    std::printf("zip0_mb %.1f\n", static_cast<double>(fs::file_size(base / "out.zip")) / 1e6);
    std::printf("peak_rss_mb_%d %.1f\n", small, little.peak_rss_mb);
    std::printf("peak_rss_mb_%d %.1f\n", count, big.peak_rss_mb);
    bench::print("export_small_pictures_s", small_s);
    std::printf("xlsx_small_pictures_mb %.1f\n", small_xlsx_mb);
    std::printf("peak_rss_small_pictures_mb_%d %.1f\n", count, big_small.peak_rss_mb);
    bench::print("export_upright_s_" + std::to_string(small), upright_s);
    bench::print("export_turned_s_" + std::to_string(small), turned_s);
    bench::print("export_turned_to_upright_ratio", bench::ratios(turned_s, upright_s));
    if (!vips_s.empty()) {
        bench::print("vipsthumbnail_320_s", vips_s);
        bench::print("export_small_pictures_to_vipsthumbnail_ratio",
                     bench::ratios(small_s, vips_s));
    } else {
        std::printf("vipsthumbnail_320_s n/a\n");
    }
    if (copies) {
        Run little_c = run_export(photos, small, true, xlsx);
        bench::print("decode_encode_copies_s", decode_encode_s);
        bench::print("export_copies_s", copies_s);
        bench::print("export_copies_to_decode_encode_ratio",
                     bench::ratios(copies_s, decode_encode_s));
        bench::print("export_copies_to_zip0_fsync_ratio", bench::ratios(copies_s, zip_s));
        std::printf("peak_rss_copies_mb_%d %.1f\n", small, little_c.peak_rss_mb);
        std::printf("peak_rss_copies_mb_%d %.1f\n", count, big_c.peak_rss_mb);
        run_copies_vs_libjpeg(photos, count, rounds);
    }
    std::printf("load_after %s\n", bench::load().c_str());
    std::error_code ec;
    if (!keep)
        fs::remove_all(base, ec);
    return 0;
}
