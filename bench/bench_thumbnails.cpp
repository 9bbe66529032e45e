// Import thumbnails: time and peak memory per photo on camera-sized files, side by side in one
// run on the same files: the specified pipeline (imread, BGR to RGB, bilinear resize, one
// thread), decode_thumbnail on one thread, ThumbnailPool on 2 threads and on every core, and
// vipsthumbnail (one process over all files) as the outside anchor. Also the quality of the
// thumbnails against a proper downscale, and the size and cost of the compact form.
//
// The pool on every pinned CPU is also compared, in alternating rounds, with vipsthumbnail run
// as one single-threaded process per CPU on an even share of the files: the same work on the
// same CPUs ("_min" and "_median" of the rounds, the ratio round by round).
//
// bench_thumbnails [--count N] [--pngs N] [--dir PATH] [--keep] [--repeat N] [--cpus N]
//   --count   JPEGs in the corpus, half 6000x4000 and half 4000x3000 (default 24)
//   --pngs    PNGs of 2400x1600 in the corpus (default 4)
//   --dir     make the corpus there, or reuse the one a previous run left there
//   --keep    keep the temporary corpus
//   --repeat  runs of each timed stage; the fastest counts (default 3); also the rounds
//   --cpus    CPUs to pin every stage to (default 8)
// Each stage runs in a child process of its own, so its peak RSS is its own. Prints one figure
// per line: "name value".
#include "imaging/decode.h"
#include "imaging/thumbnail_pool.h"

#include "photo_like.h"

#include "bench_support.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs one executable in two roles: the parent starts copies of itself with --stage, and each copy
// does one job and prints its results to stdout. The parent passes file paths through list.txt,
// reads the child's "name value" lines from a pipe into ChildRun::figures and watches the child's
// memory in /proc. The order in main matters: the corpus comes first, then the files are read into
// the page cache, then the CPUs are pinned so later children inherit the mask, and only then is
// anything timed. Totals become per-photo figures on division by the number of files.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Side in pixels of the square thumbnail. Pictures are squeezed to it without keeping their aspect
// ratio, on the vipsthumbnail side too, so all sides make the same output size.
constexpr int kSide = 120;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A picture from `base` that differs in every pixel but keeps its statistics: cheap to make
// many of.
cv::Mat variant(const cv::Mat& base, int i) {
    cv::Mat v;
    // The flip codes are i % 4 - 1: 0 gives -1 (both axes), 1 gives 0 (upside down), 2 gives 1
    // (mirrored), and 3 leaves the picture unflipped. That last case needs a real copy, because
    // the brightness step below writes in place and would otherwise change the shared base.
    int flip = i % 4;
    if (flip == 3)
        v = base.clone();
    else
        cv::flip(base, v, flip - 1);
    // Shifts the brightness by -15 to 15, clamped to the pixel range: i = 0 gives -15, i = 5 gives
    // 35 % 31 - 15 = -11. As 7 and 31 share no factor, the shift repeats only after 31 pictures.
    v.convertTo(v, -1, 1.0, (i * 7) % 31 - 15);
    return v;
}

// Returns the corpus paths, JPEGs first and then PNGs. A corpus already in `dir` is reused when
// the first line of its manifest holds the same two counts and the listed files still exist; their
// contents are not checked. Otherwise the pictures are written anew over files of the same names.
std::vector<std::string> make_corpus(const fs::path& dir, int count, int pngs) {
    fs::create_directories(dir);
    std::vector<std::string> paths;
    const fs::path manifest = dir / "corpus.txt";
    const std::string wanted = std::to_string(count) + " " + std::to_string(pngs);
    {
        std::ifstream in(manifest);
        std::string have;
        if (std::getline(in, have) && have == wanted) {
            for (std::string line; std::getline(in, line);)
                paths.push_back(line);
            if (std::all_of(paths.begin(), paths.end(), [](auto& p) { return fs::exists(p); }))
                return paths;
            // Drops the paths of the incomplete corpus, or they would stand in the list a second
            // time beside the new ones.
            paths.clear();
        }
    }
    std::cerr << "making the corpus in " << dir << " ...\n";
    const std::vector<int> jpeg90 = {cv::IMWRITE_JPEG_QUALITY, 90};
    // Pass 0 writes the even numbers at 6000x4000, pass 1 the odd ones at 4000x3000, so an odd
    // count has one more large file: 5 gives 3 large and 2 small. The costly base picture is made
    // just once per size.
    for (int k = 0; k < 2; ++k) {
        const int w = k == 0 ? 6000 : 4000, h = k == 0 ? 4000 : 3000;
        cv::Mat base = photo_like(w, h, 11 + k);
        for (int i = k; i < count; i += 2) {
            fs::path p = dir / ("IMG_" + std::to_string(1000 + i) + ".JPG");
            cv::imwrite(p.string(), variant(base, i), jpeg90);
        }
    }
    // Listed by number rather than in the order written, so large and small files alternate.
    // vips_per_cpu_ms hands out consecutive runs of this list and relies on that for shares of
    // similar weight.
    for (int i = 0; i < count; ++i)
        paths.push_back((dir / ("IMG_" + std::to_string(1000 + i) + ".JPG")).string());
    if (pngs > 0) {
        cv::Mat base = photo_like(2400, 1600, 99);
        for (int i = 0; i < pngs; ++i) {
            fs::path p = dir / ("screen_" + std::to_string(i) + ".png");
            cv::imwrite(p.string(), variant(base, i));
            paths.push_back(p.string());
        }
    }
    // Written after the pictures, so a run broken off in a new folder leaves no manifest that
    // would pass for a complete corpus.
    std::ofstream out(manifest);
    out << wanted << "\n";
    for (auto& p : paths)
        out << p << "\n";
    return paths;
}

// Goes by the lower-case ending that make_corpus writes. The length test keeps size() - 4 from
// wrapping around on short names.
bool is_png(const std::string& p) {
    return p.size() > 4 && p.compare(p.size() - 4, 4, ".png") == 0;
}

// ---- stages, each run in its own child process; they print "name value" lines ----

int stage_idle() {
    cv::Mat m(8, 8, CV_8UC3, cv::Scalar::all(0)); // load the libraries as the others do
    // Nothing is timed here. The parent reads only this child's peak memory, as the floor to
    // compare the other stages with.
    std::printf("ms 0\n");
    return 0;
}

// Times each file from reading to finished thumbnail and adds it to the sum of its format. "ms" is
// the clock over the whole loop, so it also holds the time of failed files, which the format sums
// leave out.
int stage_baseline(const std::vector<std::string>& paths) {
    double jpeg_ms = 0, png_ms = 0;
    int failed = 0;
    auto t0 = Clock::now();
    for (auto& p : paths) {
        auto t = Clock::now();
        cv::Mat bgr = cv::imread(p);
        // imread reports an unreadable file by an empty matrix, not an exception; cvtColor would
        // throw on it.
        if (bgr.empty()) {
            ++failed;
            continue;
        }
        cv::Mat rgb, thumb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        // Without an interpolation argument, resize is bilinear.
        cv::resize(rgb, thumb, cv::Size(kSide, kSide));
        (is_png(p) ? png_ms : jpeg_ms) += ms_since(t);
    }
    std::printf("ms %.3f\njpeg_ms %.3f\npng_ms %.3f\nfailed %d\n", ms_since(t0), jpeg_ms, png_ms,
                failed);
    return 0;
}

int stage_thumb1(const std::vector<std::string>& paths) {
    double jpeg_ms = 0, png_ms = 0;
    // One buffer is handed to all calls, so its memory can serve from file to file.
    std::vector<unsigned char> bytes;
    auto t0 = Clock::now();
    for (auto& p : paths) {
        auto t = Clock::now();
        cv::Mat thumb = imaging::decode_thumbnail(p, kSide, bytes);
        (is_png(p) ? png_ms : jpeg_ms) += ms_since(t);
    }
    // "failed" is fixed at 0 because this stage counts no failures: an exception from the decoder
    // leaves the loop and ends the child with status 1 through the handler in main.
    std::printf("ms %.3f\njpeg_ms %.3f\npng_ms %.3f\nfailed 0\n", ms_since(t0), jpeg_ms, png_ms);
    return 0;
}

int stage_pool(const std::vector<std::string>& paths, unsigned threads) {
    // The clock starts before the pool is built, so starting it counts. It is read while the pool
    // still exists, so tearing it down does not.
    auto t0 = Clock::now();
    imaging::ThumbnailPool pool(paths, kSide, threads);
    int failed = 0;
    while (auto r = pool.next())
        failed += r->error.empty() ? 0 : 1;
    std::printf("ms %.3f\nfailed %d\n", ms_since(t0), failed);
    return 0;
}

int stage_quality(const std::vector<std::string>& paths) {
    double ours = 0, plain = 0;
    int n = 0;
    for (auto& p : paths) {
        // Takes the first eight JPEGs; as the sizes alternate in the list, that is four of each in
        // a corpus of eight or more.
        if (is_png(p) || n >= 8)
            continue;
        cv::Mat full = imaging::decode_full(p);
        cv::Mat reference, bilinear;
        // INTER_AREA averages all source pixels under a thumbnail pixel, 50 columns of them for a
        // width of 6000 (6000 / 120). Bilinear blends just the nearest 2x2 at this scale and skips
        // the rest, which is the loss that psnr_plain shows.
        cv::resize(full, reference, cv::Size(kSide, kSide), 0, 0, cv::INTER_AREA);
        cv::resize(full, bilinear, cv::Size(kSide, kSide), 0, 0, cv::INTER_LINEAR);
        ours += cv::PSNR(imaging::decode_thumbnail(p, kSide), reference);
        plain += cv::PSNR(bilinear, reference);
        ++n;
    }
    std::printf("ms 0\npsnr_ours %.2f\npsnr_plain %.2f\nfiles %d\n", ours / n, plain / n, n);
    return 0;
}

int stage_compact(const std::vector<std::string>& paths) {
    std::vector<cv::Mat> thumbs;
    {
        // The inner scope ends the pool before the timing below starts, so its work cannot disturb
        // those figures.
        imaging::ThumbnailPool pool(paths, kSide);
        while (auto r = pool.next())
            if (r->error.empty())
                thumbs.push_back(r->bgr);
    }
    const int rounds = 20;
    size_t bytes = 0;
    std::vector<std::vector<unsigned char>> packed;
    auto t0 = Clock::now();
    // Repeated because one call is short: 28 thumbnails in 20 rounds make 560 calls to average
    // over. `packed` is emptied each round, so it ends with one entry per thumbnail for the size
    // count and the expand loop.
    for (int k = 0; k < rounds; ++k) {
        packed.clear();
        for (auto& t : thumbs)
            packed.push_back(imaging::compact(t));
    }
    double enc = ms_since(t0) / rounds / static_cast<double>(thumbs.size());
    for (auto& p : packed)
        bytes += p.size();
    t0 = Clock::now();
    for (int k = 0; k < rounds; ++k)
        for (auto& p : packed)
            imaging::expand(p);
    double dec = ms_since(t0) / rounds / static_cast<double>(thumbs.size());
    std::printf("ms 0\nmean_bytes %.0f\nencode_ms %.3f\nexpand_ms %.3f\n",
                static_cast<double>(bytes) / static_cast<double>(packed.size()), enc, dec);
    return 0;
}

// ---- the parent ----

struct ChildRun {
    // Exit code of the child; stays -1 when the pipe or the spawn failed, and is 128 when the
    // child did not exit by itself.
    int status = -1;
    // From just before the spawn until the child is reaped, so it includes process start-up.
    double wall_ms = 0;
    long maxrss_kb = 0;
    std::map<std::string, double> figures;
};

// Reads the number after "VmHWM:" in kB; atol skips the blanks before it and stops at the unit.
// Returns 0 when the file or the line is absent, as for a process that has already ended, which
// leaves the caller's maximum unchanged.
long vm_hwm_kb(const std::string& status_path) {
    std::ifstream in(status_path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Starts args[0] with its stdout on a pipe, collects the output until the pipe closes, then reaps
// the child and parses what it printed. `args` must not be empty. With `search_path` the program
// is looked up in PATH, otherwise args[0] is taken as a path; `quiet` discards stderr.
ChildRun run_child(const std::vector<std::string>& args, bool search_path, bool quiet) {
    ChildRun run;
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child. The copy that adddup2 makes
    // as descriptor 1 does not carry the flag, so stdout survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (quiet)
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    auto t0 = Clock::now();
    int rc = search_path ? posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ)
                         : posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its write end, or the read below would never see the end of the
    // output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return run;
    }
    // Peak RSS from the child's own VmHWM, sampled while it runs: the rusage figure of a
    // spawned child starts from its parent's high-water mark (Linux keeps it across exec).
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    std::string out;
    char buf[4096];
    // Samples the memory before each wait of at most 2 ms. VmHWM is itself a high-water mark, so a
    // short peak is still seen by any later sample. Output, hang-up and error all go on to read,
    // whose result of 0 or less ends the loop.
    for (;;) {
        run.maxrss_kb = std::max(run.maxrss_kb, vm_hwm_kb(status_path));
        struct pollfd pfd = {fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 2) == 0)
            continue;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    struct rusage ru {};
    int status = 0;
    // Until this wait the process id stays taken, so status_path cannot come to mean another
    // process during the sampling.
    wait4(pid, &status, 0, &ru);
    run.wall_ms = ms_since(t0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::istringstream lines(out);
    std::string name;
    double value;
    // Stops at the first pair that does not parse; a program that prints nothing leaves the map
    // empty.
    while (lines >> name >> value)
        run.figures[name] = value;
    return run;
}

// The fastest of `repeat` runs, with the highest peak RSS seen.
ChildRun best_of(int repeat, const std::vector<std::string>& args, bool search_path = false,
                 bool quiet = false) {
    ChildRun best;
    long peak = 0;
    for (int i = 0; i < repeat; ++i) {
        ChildRun r = run_child(args, search_path, quiet);
        peak = std::max(peak, r.maxrss_kb);
        // A failed run is returned at once in place of the best one, so callers need to test only
        // the status of the result.
        if (r.status != 0)
            return r;
        // The child's own "ms" is preferred because it leaves out process start-up; vipsthumbnail
        // prints no such figure and is judged by wall time.
        double t = r.figures.count("ms") && r.figures["ms"] > 0 ? r.figures["ms"] : r.wall_ms;
        double bt =
            best.figures.count("ms") && best.figures["ms"] > 0 ? best.figures["ms"] : best.wall_ms;
        // The first run must be taken unconditionally: `best` starts at 0 ms, which no run could
        // beat.
        if (i == 0 || t < bt)
            best = r;
    }
    // Time and memory may come from different runs: with 120, 100 and 110 ms the second run's
    // figures are kept, but the peak is the highest of the three.
    best.maxrss_kb = peak;
    return best;
}

void figure(const std::string& name, double value, int decimals = 1) {
    std::printf("%s %.*f\n", name.c_str(), decimals, value);
}

// vipsthumbnail as one single-threaded process per CPU, each on an even share of `paths`;
// milliseconds, or -1 when it failed.
double vips_per_cpu_ms(const std::vector<std::string>& paths, const fs::path& out_dir,
                       unsigned cpus) {
    std::string cmd;
    for (unsigned p = 0; p < cpus; ++p) {
        // Each share starts where the one before ends, so no file is lost or done twice: 28 files
        // on 8 CPUs split at 0, 3, 7, 10, 14 and so on, three or four each. With fewer files than
        // CPUs some shares are empty and get no process.
        const size_t from = paths.size() * p / cpus, to = paths.size() * (p + 1) / cpus;
        if (from == to)
            continue;
        // The "!" makes vipsthumbnail ignore the aspect ratio, and it replaces %s with the input's
        // base name.
        cmd += "VIPS_CONCURRENCY=1 vipsthumbnail -s '" + std::to_string(kSide) + "x" +
               std::to_string(kSide) + "!' -o '" + out_dir.string() + "/%s.jpg'";
        for (size_t i = from; i < to; ++i)
            cmd += " '" + paths[i] + "'";
        cmd += " 2>/dev/null & ";
    }
    // Holds the shell until the background jobs have ended, so the clock runs to the end of the
    // slowest share.
    cmd += "wait";
    auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    return rc == 0 ? ms_since(t0) : -1;
}

std::string self_exe() {
    // readlink adds no terminating zero, so the string is built from the returned length.
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "bench_thumbnails";
}

} // namespace

// With --stage this process is a child and leaves through the block below; otherwise it is the
// parent that runs the comparison.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Returns the word after the first `flag`, or the fallback when the flag is absent or stands
    // last with no value.
    auto value_of = [&](const std::string& flag, const std::string& fallback) {
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == flag)
                return args[i + 1];
        return fallback;
    };
    auto has = [&](const std::string& flag) {
        return std::find(args.begin(), args.end(), flag) != args.end();
    };

    if (has("--stage")) {
        std::string stage = value_of("--stage", "");
        std::vector<std::string> paths;
        // The corpus stage writes the list file; the other stages read it.
        if (stage != "corpus") {
            std::ifstream list(value_of("--list", ""));
            for (std::string line; std::getline(list, line);)
                paths.push_back(line);
        }
        // Turns an exception, from a stage or from a malformed number, into exit status 1, which
        // the parent sees in ChildRun::status.
        try {
            if (stage == "corpus") {
                paths = make_corpus(value_of("--dir", "."), std::stoi(value_of("--count", "24")),
                                    std::stoi(value_of("--pngs", "4")));
                std::ofstream out(value_of("--list", ""));
                for (auto& p : paths)
                    out << p << "\n";
                return out ? 0 : 1;
            }
            if (stage == "idle")
                return stage_idle();
            if (stage == "baseline")
                return stage_baseline(paths);
            if (stage == "thumb1")
                return stage_thumb1(paths);
            if (stage == "pool")
                return stage_pool(paths,
                                  static_cast<unsigned>(std::stoul(value_of("--threads", "1"))));
            if (stage == "quality")
                return stage_quality(paths);
            if (stage == "compact")
                return stage_compact(paths);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "stage %s: %s\n", stage.c_str(), e.what());
            return 1;
        }
        return 2;
    }

    const int count = std::stoi(value_of("--count", "24"));
    const int pngs = std::stoi(value_of("--pngs", "4"));
    // At least one run, since best_of with none would return status -1 and count as a failure.
    const int repeat = std::max(1, std::stoi(value_of("--repeat", "3")));
    const bool own_dir = !has("--dir");
    fs::path dir =
        own_dir ? fs::temp_directory_path() / ("bench-thumbnails-" + std::to_string(getpid()))
                : fs::path(value_of("--dir", "."));
    const std::string exe = self_exe();
    // The corpus is made in a child: a child's peak RSS starts from its parent's (Linux keeps
    // the high-water mark across exec), so this process has to stay small.
    const fs::path list = dir / "list.txt";
    fs::create_directories(dir);
    ChildRun made =
        run_child({exe, "--stage", "corpus", "--list", list.string(), "--dir", dir.string(),
                   "--count", std::to_string(count), "--pngs", std::to_string(pngs)},
                  false, false);
    if (made.status != 0) {
        std::fprintf(stderr, "cannot make the corpus in %s\n", dir.c_str());
        return 1;
    }
    std::vector<std::string> paths;
    {
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);)
            paths.push_back(line);
    }
    // Warm the page cache so that every stage reads from memory.
    uintmax_t jpeg_bytes = 0;
    std::vector<unsigned char> bytes;
    for (auto& p : paths) {
        imaging::read_bytes_into(p, bytes);
        if (!is_png(p))
            jpeg_bytes += bytes.size();
    }
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<unsigned char>().swap(bytes);

    // Pinned only now, so making the corpus may use all allowed CPUs. pin_to can return 0, and the
    // count must be at least 1 because it becomes a thread count and a divisor.
    const unsigned cores =
        std::max(1u, bench::pin_to(static_cast<unsigned>(std::stoul(value_of("--cpus", "8")))));
    const double n = static_cast<double>(paths.size());
    auto stage = [&](const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> a = {exe, "--stage", name, "--list", list.string()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };

    figure("corpus_files", n, 0);
    figure("corpus_jpeg_6000x4000", (count + 1) / 2, 0);
    figure("corpus_jpeg_4000x3000", count / 2, 0);
    figure("corpus_png_2400x1600", pngs, 0);
    figure("corpus_mean_jpeg_mb", count ? static_cast<double>(jpeg_bytes) / count / 1e6 : 0, 2);
    figure("cores", cores, 0);

    ChildRun idle = run_child(stage("idle"), false, false);
    ChildRun base = best_of(repeat, stage("baseline"));
    ChildRun one = best_of(repeat, stage("thumb1"));
    ChildRun two = best_of(repeat, stage("pool", {"--threads", "2"}));
    ChildRun all = best_of(repeat, stage("pool", {"--threads", std::to_string(cores)}));

    const fs::path vips_out = dir / "vips-out";
    fs::create_directories(vips_out);
    std::vector<std::string> vips = {"vipsthumbnail", "-s",
                                     std::to_string(kSide) + "x" + std::to_string(kSide) + "!",
                                     "-o", (vips_out / "%s.jpg").string()};
    vips.insert(vips.end(), paths.begin(), paths.end());
    // A vipsthumbnail that is not installed or fails only drops its figures; the benchmark goes
    // on.
    ChildRun vip = best_of(repeat, vips, true, true);
    const bool have_vips = vip.status == 0;

    // Pointers, so that the results themselves are looked at and not copies. A missing "failed"
    // figure reads as 0.
    for (auto* r : {&base, &one, &two, &all})
        if (r->status != 0 || r->figures["failed"] != 0) {
            std::fprintf(stderr, "a stage failed (status %d)\n", r->status);
            return 1;
        }

    // The first four use the time taken inside the child, while `v` is wall time and so includes
    // the start of the vipsthumbnail process.
    const double b = base.figures["ms"] / n, o = one.figures["ms"] / n, t2 = two.figures["ms"] / n,
                 ta = all.figures["ms"] / n, v = have_vips ? vip.wall_ms / n : 0;
    auto mb = [](long kb) { return static_cast<double>(kb) / 1024.0; };
    figure("baseline_ms_per_photo", b);
    figure("baseline_jpeg_ms_per_photo", count ? base.figures["jpeg_ms"] / count : 0);
    figure("baseline_png_ms_per_photo", pngs ? base.figures["png_ms"] / pngs : 0);
    figure("decode_thumbnail_1thread_ms_per_photo", o);
    figure("decode_thumbnail_1thread_jpeg_ms_per_photo",
           count ? one.figures["jpeg_ms"] / count : 0);
    figure("decode_thumbnail_1thread_png_ms_per_photo", pngs ? one.figures["png_ms"] / pngs : 0);
    figure("pool_2threads_ms_per_photo", t2);
    figure("pool_" + std::to_string(cores) + "threads_ms_per_photo", ta);
    if (have_vips)
        figure("vipsthumbnail_ms_per_photo", v);
    else
        std::printf("vipsthumbnail_ms_per_photo n/a\n");
    figure("speedup_decode_thumbnail_1thread_vs_baseline", b / o, 2);
    figure("speedup_pool_2threads_vs_baseline", b / t2, 2);
    figure("speedup_pool_" + std::to_string(cores) + "threads_vs_baseline", b / ta, 2);
    if (have_vips) {
        // Above 1 means that vipsthumbnail took longer.
        figure("ratio_vipsthumbnail_over_decode_thumbnail_1thread", v / o, 2);
        figure("ratio_vipsthumbnail_over_pool_" + std::to_string(cores) + "threads", v / ta, 2);
    }
    figure("idle_peak_rss_mb", mb(idle.maxrss_kb));
    figure("baseline_peak_rss_mb", mb(base.maxrss_kb));
    figure("decode_thumbnail_1thread_peak_rss_mb", mb(one.maxrss_kb));
    figure("pool_2threads_peak_rss_mb", mb(two.maxrss_kb));
    figure("pool_" + std::to_string(cores) + "threads_peak_rss_mb", mb(all.maxrss_kb));
    if (have_vips)
        figure("vipsthumbnail_peak_rss_mb", mb(vip.maxrss_kb));

    ChildRun q = run_child(stage("quality"), false, false);
    if (q.status == 0) {
        figure("psnr_db_decode_thumbnail_vs_area_downscale", q.figures["psnr_ours"], 2);
        figure("psnr_db_baseline_vs_area_downscale", q.figures["psnr_plain"], 2);
    }
    ChildRun c = run_child(stage("compact"), false, false);
    if (c.status == 0) {
        // Three bytes per pixel: 120 * 120 * 3 = 43200, which makes 432 MB for 10000 uncompressed
        // thumbnails.
        const double raw = kSide * kSide * 3;
        figure("compact_raw_bytes", raw, 0);
        figure("compact_mean_bytes", c.figures["mean_bytes"], 0);
        figure("compact_ratio", c.figures["mean_bytes"] / raw, 3);
        figure("compact_encode_ms", c.figures["encode_ms"], 3);
        figure("compact_expand_ms", c.figures["expand_ms"], 3);
        figure("compact_10000_thumbnails_mb", c.figures["mean_bytes"] * 10000 / 1e6, 0);
        figure("raw_10000_thumbnails_mb", raw * 10000 / 1e6, 0);
    }

    // Interleaved: the pool on every pinned CPU, then one vipsthumbnail per CPU.
    std::vector<double> pool_rounds, vips_rounds;
    for (int k = 0; k < repeat; ++k) {
        ChildRun r = run_child(stage("pool", {"--threads", std::to_string(cores)}), false, false);
        const double v_ms = vips_per_cpu_ms(paths, vips_out, cores);
        // Drops both sides of a round when either failed, so equal positions in the two lists
        // belong to the same round, as bench::ratios expects.
        if (r.status != 0 || v_ms < 0)
            continue;
        pool_rounds.push_back(r.figures["ms"] / n);
        vips_rounds.push_back(v_ms / n);
    }
    std::printf("load %s\n", bench::load().c_str());
    bench::print("pool_" + std::to_string(cores) + "threads_interleaved_ms_per_photo", pool_rounds);
    bench::print("vipsthumbnail_" + std::to_string(cores) + "processes_ms_per_photo", vips_rounds);
    bench::print("ratio_vipsthumbnail_" + std::to_string(cores) + "processes_over_pool",
                 bench::ratios(vips_rounds, pool_rounds));

    // Removed even when the corpus stays, so a kept folder holds only what a later run can use
    // again. A folder named with --dir is not deleted.
    fs::remove_all(vips_out);
    if (own_dir && !has("--keep"))
        fs::remove_all(dir);
    return 0;
}
