/*
 * Defines fsync, rename and renameat in front of the C library's, so that a call adds a line to a
 * shared list while recording is on, then goes on to the real function found with dlsym. A
 * SyncCalls object empties the list and starts recording; its destructor stops it and empties the
 * list again. Two objects alive at once would therefore wipe each other's lines.
 */
#include "support/sync_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex calls_mutex;
std::vector<std::string> calls;
bool recording = false;

std::string path_of(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string path_at(int dir, const char* name) {
    if (name[0] == '/' || dir == AT_FDCWD)
        return name;
    return path_of(dir) + "/" + name;
}

void record(std::string call) {
    std::lock_guard lock(calls_mutex);
    if (recording)
        calls.push_back(std::move(call));
}

} // namespace

extern "C" int fsync(int fd) {
    static const auto next = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    // The path is looked up at the time of the call, so a file synced before its rename is listed
    // under its old name.
    record("fsync " + path_of(fd));
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto next =
        reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    record(std::string("rename ") + from + " " + to);
    return next(from, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static const auto next = reinterpret_cast<int (*)(int, const char*, int, const char*)>(
        ::dlsym(RTLD_NEXT, "renameat"));
    // Written as "rename" too, so a test sees the same line whichever call was used.
    record("rename " + path_at(from_dir, from) + " " + path_at(to_dir, to));
    return next(from_dir, from, to_dir, to);
}

namespace testing_support {

SyncCalls::SyncCalls() {
    std::lock_guard lock(calls_mutex);
    ::calls.clear();
    recording = true;
}

SyncCalls::~SyncCalls() {
    std::lock_guard lock(calls_mutex);
    recording = false;
    ::calls.clear();
}

std::vector<std::string> SyncCalls::calls() const {
    std::lock_guard lock(calls_mutex);
    return ::calls;
}

} // namespace testing_support
