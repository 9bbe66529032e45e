#include "support/test_support.h"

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

TempDir::TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        auto p = fs::temp_directory_path() /
                 ("pc-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        if (fs::create_directory(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so they can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

FifoUnblocker::FifoUnblocker(fs::path fifo, int patience_ms) {
    thread_ = std::thread([this, fifo = std::move(fifo), patience_ms] {
        const auto start = std::chrono::steady_clock::now();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    stop_ = true;
    thread_.join();
}

AffinityMask::AffinityMask(unsigned cpus) {
    if (sched_getaffinity(0, sizeof old_, &old_) != 0 || CPU_COUNT(&old_) < static_cast<int>(cpus))
        return;
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    unsigned taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < cpus; ++c)
        if (CPU_ISSET(c, &old_)) {
            CPU_SET(c, &fewer);
            ++taken;
        }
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
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream statm("/proc/self/statm");
            unsigned long size = 0, resident = 0;
            if (statm >> size >> resident && resident * page > bytes) {
                std::fprintf(stderr, "resident memory passed %lu bytes: ended\n", bytes);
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
    waitpid(pid, &status, 0);
    return pid;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    old_cur_ = r.rlim_cur;
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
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
    for (fs::path up = fs::absolute(PC_SOURCE_DIR); up.has_relative_path(); up = up.parent_path()) {
        const fs::path found = up / "shared" / "test-data" / "raw" / name;
        if (fs::is_regular_file(found)) {
            fs::create_directories(to.parent_path());
            fs::copy_file(found, to, fs::copy_options::overwrite_existing);
            fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
            return;
        }
    }
    throw std::runtime_error("no raw fixture " + name + " in a shared/test-data/raw above " +
                             std::string(PC_SOURCE_DIR));
}

std::string rw2_with_orientation(std::string rw2, int orientation) {
    // The tag (SHORT, count 1) and its value as the fixture stores them, little-endian.
    const std::string tag("\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00", 10);
    const size_t at = rw2.find(tag);
    if (at == std::string::npos)
        throw std::runtime_error("no orientation tag of value 1 in the RW2 bytes");
    rw2[at + 8] = static_cast<char>(orientation);
    return rw2;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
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
        std::vector<std::string> argv_s = args;
        std::vector<char*> argv;
        for (auto& a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    ProcessResult r;
    std::array<char, 4096> buf{};
    ssize_t n;
    while ((n = ::read(out_pipe[0], buf.data(), buf.size())) > 0)
        r.output.append(buf.data(), static_cast<size_t>(n));
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

ProcessResult run_python(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

} // namespace testing_support
