/*
 * Supplies test programs with throwaway surroundings and hand-made input files. The guard objects
 * change something in their constructor, such as the working folder, a resource limit or a watcher
 * thread, and put it back or stop it in their destructor, so scope decides how long a change
 * lasts. The image builders assemble TIFF, EXIF and DNG bytes in strings, working out offsets
 * before the data they point to is appended. Child processes go through one fork-and-exec routine,
 * which the python and window-search helpers share.
 */
#include "support/test_support.h"

#include "support/cpu_mask.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

// Every test program, and every program it starts, keeps its cell cache in a folder of its own
// that goes when the program ends: never the user's ~/.cache, never what another run left.
// A child forked by a test that ends normally leaves it to its parent.
struct CacheHome {
    std::string dir = (fs::temp_directory_path() / "pc-test-cache-XXXXXX").string();
    // A forked child gets a copy of this value while its own getpid() differs, which is how the
    // destructor tells the two apart.
    const pid_t owner = ::getpid();
    CacheHome() {
        // mkdtemp overwrites the six X's in place, so `dir` then holds the real folder name that
        // the variable and the later removal use.
        if (::mkdtemp(dir.data()))
            ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    }
    ~CacheHome() {
        std::error_code ec;
        if (::getpid() == owner)
            fs::remove_all(dir, ec);
    }
};
// At namespace scope, so the variable is in the environment before main runs and programs started
// from a test inherit it. The folder goes at normal exit; `_exit` skips this destructor.
const CacheHome cache_home;

} // namespace

TempDir::TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        auto p = fs::temp_directory_path() /
                 ("pc-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        // create_directory returns false for a name that already exists, so a clash draws a new
        // number; other failures throw from here.
        if (fs::create_directory(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // Errors go to `ec` because an exception leaving a destructor would end the program. Each
    // folder gets its permissions before increment() descends into it, so a folder that could not
    // be listed becomes readable in time. If the walk stops early, the removal is still tried.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so they can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

FifoUnblocker::FifoUnblocker(fs::path fifo, int patience_ms) {
    // The thread uses `stop_` through `this`, so the object has to stay where it is until the
    // join; that is why copying is deleted.
    thread_ = std::thread([this, fifo = std::move(fifo), patience_ms] {
        const auto start = std::chrono::steady_clock::now();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the watch's period
            if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(patience_ms))
                continue;
            // Fails with ENXIO unless a reader has the FIFO open.
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    });
}

FifoUnblocker::~FifoUnblocker() {
    // The flag must be set before the join, or the loop would never end. The wait is about one 20
    // ms period, and destroying a std::thread that is still joinable would call std::terminate.
    stop_ = true;
    thread_.join();
}

AffinityMask::AffinityMask(unsigned cpus) {
    if (sched_getaffinity(0, sizeof old_, &old_) != 0 || CPU_COUNT(&old_) < static_cast<int>(cpus))
        return;
    cpu_set_t fewer;
    first_cpus(old_, cpus, fewer);
    // Id 0 means the calling thread, so the guard should be destroyed on the thread that made it.
    // Threads started in between inherit the narrower mask and keep it after the old one is
    // restored here.
    ok_ = sched_setaffinity(0, sizeof fewer, &fewer) == 0;
}

AffinityMask::~AffinityMask() {
    if (ok_)
        sched_setaffinity(0, sizeof old_, &old_);
}

MemoryCeiling::MemoryCeiling(unsigned long bytes) {
    thread_ = std::thread([this, bytes] {
        const unsigned long page = static_cast<unsigned long>(::sysconf(_SC_PAGESIZE));
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the watch's period
            // Reopened on each pass to get current figures. They are counted in pages: with
            // 4096-byte pages, 25600 resident pages are 104857600 bytes, or 100 MiB. A peak that
            // comes and goes between two passes is not seen.
            std::ifstream statm("/proc/self/statm");
            unsigned long size = 0, resident = 0;
            if (statm >> size >> resident && resident * page > bytes) {
                std::fprintf(stderr, "resident memory passed %lu bytes: ended\n", bytes);
                // abort() ends the whole process from this thread even while the test's own thread
                // is stuck in a loop; destructors do not run.
                std::abort();
            }
        }
    });
}

MemoryCeiling::~MemoryCeiling() {
    stop_ = true;
    thread_.join();
}

int ended_pid() {
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status = 0;
    // Waiting reaps the child, so its id no longer belongs even to a zombie. The system may hand
    // the number out again later.
    waitpid(pid, &status, 0);
    return pid;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    old_cur_ = r.rlim_cur;
    // Ignored before the limit drops, so that no write in between can be killed by the signal. The
    // destructor goes the other way round: limit first, handler second.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes. The hard one stays, which lets an unprivileged process raise
    // the soft limit again afterwards.
    r.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &r) != 0)
        throw std::runtime_error("cannot limit the file size");
}

FileSizeLimit::~FileSizeLimit() {
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = old_cur_;
    setrlimit(RLIMIT_FSIZE, &r);
    std::signal(SIGXFSZ, old_handler_);
}

// The working folder belongs to the whole process, so other threads see the change too. Declare
// this after the TempDir it enters: it is then destroyed first and leaves the folder before that
// is removed.
WorkingDir::WorkingDir(const fs::path& dir) : old_(fs::current_path()) {
    fs::current_path(dir);
}
WorkingDir::~WorkingDir() {
    std::error_code ec;
    fs::current_path(old_, ec);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    // An empty file inserts no characters, which sets the fail bit of `ss` only; the result is
    // still an empty string.
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
    out << bytes;
}

void copy_raw_fixture(const std::string& name, const fs::path& to) {
    const fs::path found = fs::path(PC_SOURCE_DIR) / "tests" / "fixtures" / "raw" / name;
    if (!fs::is_regular_file(found))
        throw std::runtime_error("no raw fixture " + found.string());
    fs::create_directories(to.parent_path());
    fs::copy_file(found, to, fs::copy_options::overwrite_existing);
    // Replaces the mode instead of adding to it: copy_file carries over the fixture's permissions,
    // which may be read-only.
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
}

std::string capture_time_tiff(const std::string& date, const std::string& subsec, bool big_endian) {
    std::string t;
    // Appends two bytes in the chosen order: 0x8769 becomes 87 69 in big-endian and 69 87 in
    // little-endian.
    const auto u16 = [&](uint32_t v) {
        const char a = char(v & 0xFF), b = char((v >> 8) & 0xFF);
        t += big_endian ? std::string{b, a} : std::string{a, b};
    };
    const auto u32 = [&](uint32_t v) {
        if (big_endian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    t += big_endian ? "MM" : "II";
    u16(42);
    u32(8);
    // IFD0 at 8: one entry, the EXIF directory's offset; then no next directory.
    u16(1);
    // 26 is where the second directory starts: 8 for the header, 2 for the entry count, 12 for the
    // one entry and 4 for the next-directory offset.
    u16(0x8769), u16(4), u32(1), u32(26);
    u32(0);
    // The EXIF directory at 26: the date (20 bytes, after the directory) and the fraction
    // (held in the entry when it fits in four bytes).
    const uint32_t entries = subsec.empty() ? 1 : 2;
    // First byte after the EXIF directory: 26 + 2 + 12 + 4 = 44 with the date alone, 26 + 2 + 24 +
    // 4 = 56 with a fraction as well.
    const uint32_t data = 26 + 2 + 12 * entries + 4;
    const std::string d = date + std::string(1, '\0');
    const std::string f = subsec + std::string(1, '\0');
    u16(entries);
    u16(0x9003), u16(2), u32(uint32_t(d.size())), u32(data);
    if (!subsec.empty()) {
        u16(0x9291), u16(2), u32(uint32_t(f.size()));
        // Text is stored left-aligned in either byte order, so it is appended as it is and not
        // through u32. "123" with its NUL fills the four bytes; "1234" needs five and goes after
        // the date, at 56 + 20 = 76 for a 19-character date.
        if (f.size() <= 4)
            t += f + std::string(4 - f.size(), '\0');
        else
            u32(data + uint32_t(d.size()));
    }
    u32(0);
    t += d;
    if (f.size() > 4)
        t += f;
    return t;
}

std::string with_exif(const std::string& jpeg, const std::string& tiff) {
    // The explicit length 6 keeps both NULs, which a plain C-string conversion would cut off.
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker: a 64-byte `tiff` gives 6 +
    // 64 + 2 = 72, written as 00 48. It has to fit 16 bits, so `tiff` may have at most 65527
    // bytes.
    const size_t len = payload.size() + 2;
    std::string segment = {char(0xFF), char(0xE1), char(len >> 8), char(len & 0xFF)};
    return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

std::string rw2_with_orientation(std::string rw2, int orientation) {
    // The tag (SHORT, count 1) and its value as the fixture stores them, little-endian.
    const std::string tag("\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00", 10);
    const size_t at = rw2.find(tag);
    if (at == std::string::npos)
        throw std::runtime_error("no orientation tag of value 1 in the RW2 bytes");
    // Offset 8 is the low byte of the value, after two bytes of tag, two of type and four of
    // count. The high byte stays 0. Only the first match is changed.
    rw2[at + 8] = static_cast<char>(orientation);
    return rw2;
}

namespace {

// TIFF pieces for small_dng, little-endian.
struct IfdEntry {
    uint16_t tag, type;
    // Counts values of the given type, not bytes; `data` already holds them serialized.
    uint32_t count;
    std::string data;
};

void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 255);
    s += static_cast<char>((v >> 8) & 255);
}

void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// Type 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 10 SRATIONAL (given as numerator, denominator pairs).
IfdEntry entry(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values) {
    // A rational takes two numbers, so the 18 numbers of a 3 x 3 matrix give a count of 9.
    IfdEntry e{
        tag, type, static_cast<uint32_t>(type == 10 ? values.size() / 2 : values.size()), {}};
    for (uint32_t v : values) {
        if (type == 1 || type == 2)
            e.data += static_cast<char>(v);
        else if (type == 3)
            put16(e.data, v);
        else
            put32(e.data, v);
    }
    return e;
}

IfdEntry text_entry(uint16_t tag, const std::string& text) {
    return {tag, 2, static_cast<uint32_t>(text.size() + 1), text + '\0'};
}

// The IFD written at offset `at`, with the values that do not fit an entry right after it.
std::string ifd_at(std::vector<IfdEntry> entries, uint32_t at) {
    // TIFF wants the entries of a directory in ascending tag order, so callers may list them in
    // any order, as small_dng does when it appends the preview's tags.
    std::sort(entries.begin(), entries.end(),
              [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
    std::string head, extra;
    put16(head, static_cast<uint32_t>(entries.size()));
    // Where the overflow area begins: a directory of 8 entries at offset 8 has it at 8 + 2 + 96 +
    // 4 = 110.
    const uint32_t extra_at = at + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    for (const auto& e : entries) {
        put16(head, e.tag);
        put16(head, e.type);
        put32(head, e.count);
        if (e.data.size() <= 4) {
            head += e.data;
            head.append(4 - e.data.size(), '\0');
        } else {
            put32(head, extra_at + static_cast<uint32_t>(extra.size()));
            extra += e.data;
            // Keeps the next value on an even offset, as TIFF asks; the entry's count does not
            // include the pad byte.
            if (extra.size() % 2)
                extra += '\0';
        }
    }
    put32(head, 0);
    return head + extra;
}

} // namespace

std::string small_dng(int width, int height, int orientation) {
    return small_dng(width, height, DngLayout{.orientation = orientation});
}

std::string small_dng(int width, int height, const DngLayout& layout) {
    std::string raw;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Even row and even column is red, odd and odd is blue, the rest green. Left of the
            // middle red is strong (3500) and blue weak (200); on the right they swap, while green
            // stays at 800.
            const bool left = x < width / 2, red = y % 2 == 0 && x % 2 == 0,
                       blue = y % 2 == 1 && x % 2 == 1;
            put16(raw, layout.uniform ? 4095
                       : red          ? (left ? 3500 : 200)
                       : blue         ? (left ? 200 : 3500)
                                      : 800);
        }
    const int pw = layout.preview_width, ph = layout.preview_height;
    std::string jpeg;
    if (pw > 0 && ph > 0) {
        // OpenCV orders channels blue, green, red, so this scalar is red and the one for the right
        // half is blue.
        cv::Mat preview(ph, pw, CV_8UC3, cv::Scalar(0, 0, 255));
        preview.colRange(pw / 2, pw).setTo(cv::Scalar(255, 0, 0));
        std::vector<unsigned char> encoded;
        cv::imencode(".jpg", preview, encoded);
        jpeg.assign(encoded.begin(), encoded.end());
    }
    const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    // Called first with zero offsets, only to measure the directory, then with the real ones. This
    // works because an offset takes four bytes whatever its value.
    auto ifd0 = [&](uint32_t jpeg_at, uint32_t raw_ifd_at) {
        std::vector<IfdEntry> entries = {
            text_entry(271, "Testcam"),
            text_entry(272, "Testcam One"),
            entry(274, 3, {static_cast<uint32_t>(layout.orientation)}),
            entry(330, 4, {raw_ifd_at}),
            entry(50706, 1, {1, 4, 0, 0}),
            text_entry(50708, "Testcam One"),
            entry(50721, 10, {1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1}),
            entry(50778, 3, {21})};
        if (!jpeg.empty())
            entries.insert(entries.end(),
                           {entry(254, 4, {1}), entry(256, 4, {static_cast<uint32_t>(pw)}),
                            entry(257, 4, {static_cast<uint32_t>(ph)}), entry(258, 3, {8, 8, 8}),
                            entry(259, 3, {7}), entry(262, 3, {6}), entry(273, 4, {jpeg_at}),
                            entry(277, 3, {3}), entry(278, 4, {static_cast<uint32_t>(ph)}),
                            entry(279, 4, {static_cast<uint32_t>(jpeg.size())})});
        return entries;
    };
    auto ifd1 = [&](uint32_t raw_at) {
        return std::vector<IfdEntry>{entry(254, 4, {0}),
                                     entry(256, 4, {w}),
                                     entry(257, 4, {h}),
                                     entry(258, 3, {16}),
                                     entry(259, 3, {1}),
                                     entry(262, 3, {32803}),
                                     entry(273, 4, {raw_at}),
                                     entry(277, 3, {1}),
                                     entry(278, 4, {h}),
                                     entry(279, 4, {static_cast<uint32_t>(raw.size())}),
                                     entry(284, 3, {1}),
                                     entry(33421, 3, {2, 2}),
                                     entry(33422, 1, {0, 1, 1, 2}),
                                     entry(50717, 4, {4095})};
    };
    // Header, IFD0, the raw IFD, the preview, the raw data; the sizes do not depend on offsets.
    const uint32_t at0 = 8;
    // Without a preview IFD0 takes 102 bytes plus 104 of overflow, so the raw directory starts at
    // 8 + 206 = 214. That one takes 174 bytes, which puts the raw data at 388.
    const uint32_t at1 = at0 + static_cast<uint32_t>(ifd_at(ifd0(0, 0), at0).size());
    const uint32_t jpeg_at = at1 + static_cast<uint32_t>(ifd_at(ifd1(0), at1).size());
    // Rounds an odd preview length up to even; the pad byte appended after the preview below must
    // match, or the raw samples would be read one byte off.
    const uint32_t raw_at = jpeg_at + static_cast<uint32_t>(jpeg.size() + jpeg.size() % 2);
    std::string out("II*\0", 4);
    put32(out, at0);
    out += ifd_at(ifd0(jpeg_at, at1), at0) + ifd_at(ifd1(raw_at), at1) + jpeg;
    if (jpeg.size() % 2)
        out += '\0';
    return out + raw;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so tests can compare the result with a fixed list
    // only once it is sorted.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> windows_of(pid_t pid, const std::string& wm_class) {
    std::vector<std::string> args = {"/usr/bin/xdotool", "search", "--all",
                                     "--onlyvisible",    "--pid",  std::to_string(pid)};
    // xdotool takes a regular expression here; the anchors stop a class that merely contains
    // `wm_class` from matching.
    if (!wm_class.empty())
        args.insert(args.end(), {"--class", "^" + wm_class + "$"});
    std::vector<std::string> ids;
    std::istringstream lines(run_program(args).output);
    for (std::string id; std::getline(lines, id);)
        if (!id.empty())
            ids.push_back(id);
    return ids;
}

ProcessResult run_program(const std::vector<std::string>& args) {
    int out_pipe[2];
    if (pipe(out_pipe) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        close(out_pipe[0]);
        close(out_pipe[1]);
        // execv wants writable char pointers, so the words are copied. `argv` points into these
        // copies, which must not change before the call.
        std::vector<std::string> argv_s = args;
        std::vector<char*> argv;
        for (auto& a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. 127 is the shell's status for a command not found, and
        // `_exit` keeps the child from running the parent's exit handlers and static destructors.
        _exit(127);
    }
    // While the parent held this end open, the read loop would never see end of file.
    close(out_pipe[1]);
    ProcessResult r;
    std::array<char, 4096> buf{};
    ssize_t n;
    // Output is drained before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both.
    while ((n = ::read(out_pipe[0], buf.data(), buf.size())) > 0)
        r.output.append(buf.data(), static_cast<size_t>(n));
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and is reported as -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

ProcessResult run_python(const std::string& script, const std::vector<std::string>& args) {
    // With `-c`, python puts "-c" itself in sys.argv[0], so `args` start at index 1.
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

} // namespace testing_support
