#include "export/files.h"

#include "export/workbook.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace exporting::files {

namespace {

// An open file descriptor, closed on destruction.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close (delayed write errors) can be reported; 0 or errno.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

Fd open_for_reading(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw Error("cannot read photo", path, os_error(errno));
    return fd;
}

// Appends up to `n` bytes to `out`; stops early at end of file.
void read_into(int fd, std::string& out, std::size_t n, const std::string& path) {
    std::size_t start = out.size();
    out.resize(start + n);
    std::size_t got = 0;
    while (got < n) {
        ssize_t k = ::read(fd, out.data() + start + got, n - got);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            throw Error("cannot read photo", path, os_error(errno));
        }
        if (k == 0)
            break;
        got += static_cast<std::size_t>(k);
    }
    out.resize(start + got);
}

std::string random_tag() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
    return buf;
}

} // namespace

std::string os_error(int err) {
    return std::system_category().message(err);
}

std::string read_head(const std::string& path, std::size_t n) {
    Fd fd = open_for_reading(path);
    std::string out;
    read_into(fd.get(), out, n, path);
    return out;
}

std::string read_all(const std::string& path) {
    Fd fd = open_for_reading(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw Error("cannot read photo", path, os_error(errno));
    std::string out;
    // The size is only a hint: keep reading until the end in case the file grew.
    std::size_t chunk = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 1 << 16;
    for (;;) {
        std::size_t before = out.size();
        read_into(fd.get(), out, chunk, path);
        if (out.size() - before < chunk)
            return out;
        chunk = 1 << 20;
    }
}

void write_all(const std::string& path, std::string_view bytes, const std::string& action) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        throw Error(action, path, os_error(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t k = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            throw Error(action, path, os_error(errno));
        }
        done += static_cast<std::size_t>(k);
    }
    if (int err = fd.close())
        throw Error(action, path, os_error(err));
}

std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

TempFile::TempFile(const std::string& target) : target_(target) {
    const std::string action = "cannot write workbook";
    struct stat st {};
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throw Error(action, target, os_error(EISDIR));
    // A short name, so that a target whose name is near the length limit still gets a temporary.
    const std::string folder = folder_of(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = join(folder, ".export-" + random_tag() + ".tmp");
        Fd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0) {
            if (errno == EEXIST)
                continue;
            throw Error(action, target, os_error(errno));
        }
        path_ = candidate;
        if (exists && S_ISREG(st.st_mode))
            ::fchmod(fd.get(), st.st_mode & 07777);
        return;
    }
    throw Error(action, target, os_error(EEXIST));
}

TempFile::~TempFile() {
    if (!committed_ && !path_.empty())
        ::unlink(path_.c_str());
}

void TempFile::commit() {
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        throw Error("cannot write workbook", target_, os_error(errno));
    committed_ = true;
}

ScratchDir::~ScratchDir() {
    if (dir_.empty())
        return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string ScratchDir::new_path(const std::string& suffix) {
    if (dir_.empty()) {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec)
            base = "/tmp";
        std::string templ = (base / "pc-export-XXXXXX").string();
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data()))
            throw Error("cannot create temporary folder", templ, os_error(errno));
        dir_ = buf.data();
    }
    return join(dir_, std::to_string(next_++) + suffix);
}

} // namespace exporting::files
