// Small helpers shared by the test programs: temporary folders and an independent python3.
#pragma once

#include <atomic>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace testing_support {

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Makes `dir` the working folder for the lifetime of the object.
class WorkingDir {
  public:
    explicit WorkingDir(const std::filesystem::path& dir);
    ~WorkingDir();
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

  private:
    std::filesystem::path old_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);
// The raw fixture `name` (tests/fixtures/raw/ of the repository),
// copied to `to` as a file of our own (writable, so the temporary folder can be removed).
// Throws std::runtime_error when no such fixture is found.
void copy_raw_fixture(const std::string& name, const std::filesystem::path& to);
// The RW2 fixture's bytes with its orientation tag (IFD0's 0x0112) set to `orientation`.
// Throws std::runtime_error when the bytes have no such tag.
std::string rw2_with_orientation(std::string rw2, int orientation);
// An EXIF block (the TIFF structure that follows "Exif\0\0") whose EXIF directory holds
// DateTimeOriginal `date` and, unless empty, SubSecTimeOriginal `subsec`, in the byte order
// asked for.
std::string capture_time_tiff(const std::string& date, const std::string& subsec = "",
                              bool big_endian = false);
// `jpeg` with an EXIF segment (APP1) holding `tiff` right after its start-of-image marker.
std::string with_exif(const std::string& jpeg, const std::string& tiff);
// A DNG written here: IFD0 a 128 x 96 JPEG preview, its SubIFD a width x height 16-bit RGGB raw
// image; both red in their left half and blue in their right half. `orientation` is IFD0's
// orientation tag.
std::string small_dng(int width, int height, int orientation = 1);
// How else a small_dng may be made.
struct DngLayout {
    int orientation = 1;
    int preview_width = 128; // the preview's size; no preview when 0
    int preview_height = 96;
    bool uniform = false; // every raw sample 4095, as a reader running off the file's end gives
};
std::string small_dng(int width, int height, const DngLayout& layout);
// The names of the entries of `dir`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// Lets go of a reader that blocks on the FIFO at `fifo`: after `patience_ms`, opens it for
// writing whenever a reader waits and closes it again, so that the reader sees an empty file.
// A test of code that must never wait on a FIFO then fails instead of hanging.
class FifoUnblocker {
  public:
    explicit FifoUnblocker(std::filesystem::path fifo, int patience_ms = 5000);
    ~FifoUnblocker();
    FifoUnblocker(const FifoUnblocker&) = delete;
    FifoUnblocker& operator=(const FifoUnblocker&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// While it lives, ends the test program (with a message) as soon as its resident memory passes
// `bytes`: a test of code that must never read without end then fails at once instead of
// filling the machine's memory.
class MemoryCeiling {
  public:
    explicit MemoryCeiling(unsigned long bytes);
    ~MemoryCeiling();
    MemoryCeiling(const MemoryCeiling&) = delete;
    MemoryCeiling& operator=(const MemoryCeiling&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The id of a process that has ended: a child that exited at once and was waited for.
int ended_pid();

// While it lives, files this process writes stop growing at `bytes`: a write beyond fails with
// EFBIG instead of raising SIGXFSZ, as a write to a full disk fails with ENOSPC.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    unsigned long old_cur_ = 0;
    void (*old_handler_)(int) = nullptr;
};

// While it lives, the calling thread (and every thread it starts) may run on the first `cpus`
// CPUs of its affinity mask only, as under `taskset`. ok() is false when the mask has fewer
// CPUs or cannot be set; the old mask comes back on destruction.
class AffinityMask {
  public:
    explicit AffinityMask(unsigned cpus);
    ~AffinityMask();
    AffinityMask(const AffinityMask&) = delete;
    AffinityMask& operator=(const AffinityMask&) = delete;
    bool ok() const { return ok_; }

  private:
    cpu_set_t old_{};
    bool ok_ = false;
};

struct ProcessResult {
    int status = -1;
    std::string output; // standard output only
};

// Runs the program at the absolute path args[0] with args[1:]; collects its standard output.
ProcessResult run_program(const std::vector<std::string>& args);

// The visible top-level windows of process `pid` on the display, as X window ids, found by the
// _NET_WM_PID the program puts on them (never by a title another window may share); with
// `wm_class`, only those of that window class.
std::vector<std::string> windows_of(pid_t pid, const std::string& wm_class = {});

// Runs Debian's python3 (which has openpyxl) on `script`, with `args` passed as sys.argv[1:].
ProcessResult run_python(const std::string& script, const std::vector<std::string>& args = {});

} // namespace testing_support
