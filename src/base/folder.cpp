/*
 * Works on a folder's entries by system calls relative to its open descriptor, with names first
 * checked to hold no slash. read and append refuse a link through O_NOFOLLOW and check the type on
 * the descriptor they opened, while replace, remove and check_writable look at the entry through
 * regular_entry beforehand. For entry, read and remove a missing entry is an ordinary result;
 * other failures are thrown with the action and the entry's path. replace and create hold an
 * OwnTemp until their last step, so a failure on the way removes the unfinished file.
 */
#include "base/folder.h"

#include "base/atomic_file.h"
#include "base/error.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace base {

namespace {

// Only a name in this very folder: a path would reach past the descriptor.
void check_name(const Folder& f, const std::string& name, const std::string& action) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw Error(action, f.path_of(name), "not a file name");
}

// A file this folder made, removed again unless it was renamed into place.
class OwnTemp {
  public:
    // The descriptor is borrowed, not owned: the folder must stay open for as long as this object
    // lives.
    OwnTemp(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
    // An empty name means there is nothing to remove. The result of unlinkat is ignored, since
    // this also runs while an exception is on its way out.
    ~OwnTemp() {
        if (!name_.empty())
            ::unlinkat(dir_, name_.c_str(), 0);
    }
    OwnTemp(const OwnTemp&) = delete;
    OwnTemp& operator=(const OwnTemp&) = delete;
    const std::string& name() const { return name_; }
    void keep() { name_.clear(); }

  private:
    int dir_;
    std::string name_;
};

} // namespace

// open(2) fails on an empty path, so that is taken as the current folder.
Folder::Folder(const std::string& path, const std::string& action)
    : dir_(path.empty() ? "." : path, O_RDONLY | O_DIRECTORY, action) {}

Folder Folder::open_in(const Folder& parent, const std::string& name, const std::string& action,
                       bool create) {
    check_name(parent, name, action);
    const std::string path = parent.path_of(name);
    // EEXIST is no failure here: a folder already there is simply opened below, and anything else
    // at the name is refused by that open.
    if (create && ::mkdirat(parent.fd(), name.c_str(), 0777) != 0 && errno != EEXIST)
        throw system_error(action, path, errno);
    const int fd =
        ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because the lookup that finds a clearer reason makes a system call that may
        // overwrite errno.
        const int err = errno;
        const auto st = parent.entry(name, action);
        if (st && S_ISLNK(st->st_mode))
            throw Error(action, path, link_reason);
        if (st && !S_ISDIR(st->st_mode))
            throw Error(action, path, "is a file, not a folder");
        throw system_error(action, path, err);
    }
    return Folder(File(fd, path));
}

// Joins without doubling the slash: "a" in "/" gives "/a", in "/p" gives "/p/a", and in "." just
// "a".
std::string Folder::path_of(const std::string& name) const {
    const std::string& p = path();
    if (p.empty() || p == ".")
        return name;
    return p.back() == '/' ? p + name : p + "/" + name;
}

std::optional<struct stat> Folder::entry(const std::string& name, const std::string& action) const {
    check_name(*this, name, action);
    struct stat st {};
    if (::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return st;
    if (errno == ENOENT)
        return std::nullopt;
    throw system_error(action, path_of(name), errno);
}

std::optional<struct stat> Folder::regular_entry(const std::string& name,
                                                 const std::string& action) const {
    auto st = entry(name, action);
    if (!st || S_ISREG(st->st_mode))
        return st;
    if (S_ISLNK(st->st_mode))
        throw Error(action, path_of(name), link_reason);
    if (S_ISDIR(st->st_mode))
        throw Error(action, path_of(name), "is a folder, not a file");
    throw Error(action, path_of(name), "not a regular file");
}

std::optional<std::string> Folder::read(const std::string& name, const std::string& action,
                                        std::size_t max_bytes) const {
    check_name(*this, name, action);
    const std::string path = path_of(name);
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer forever.
    const int fd =
        ::openat(dir_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        if (errno == ELOOP)
            throw Error(action, path, link_reason);
        throw system_error(action, path, errno);
    }
    File f(fd, path);
    // Asked of the open descriptor, so the answer holds for the very file read below, whatever
    // happens to the name meanwhile.
    const struct stat st = f.status(action);
    if (S_ISDIR(st.st_mode))
        throw Error(action, path, "is a folder, not a file");
    if (!S_ISREG(st.st_mode))
        throw Error(action, path, "not a regular file");
    // Refused before the buffer is allocated, so a huge file costs no memory.
    if (static_cast<unsigned long long>(st.st_size) > max_bytes)
        throw system_error(action, path, EFBIG);
    // One byte more than the bound tells a file that grew past it since the fstat.
    std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = f.read_up_to(out.data(), out.size(), action);
    // A full buffer means there may be more. With max_bytes 100 and a size of 40 at the fstat, the
    // buffer holds 41 bytes, then 82, then 101; filling all 101 ends the loop and proves the file
    // too large.
    while (got == out.size() && out.size() <= max_bytes) {
        out.resize(std::min(out.size() * 2, max_bytes + 1));
        got += f.read_up_to(out.data() + got, out.size() - got, action);
    }
    if (got > max_bytes)
        throw system_error(action, path, EFBIG);
    out.resize(got);
    return out;
}

void Folder::check_writable(const std::string& name, const std::string& action) const {
    // "." relative to the descriptor tests the folder that was opened, even if its path now leads
    // elsewhere.
    if (::faccessat(fd(), ".", W_OK, 0) != 0)
        throw Error(action, path_of(name),
                    "its folder may not be written: " + system_reason(errno));
    // A missing entry passes: being allowed to write into the folder is enough to create it.
    if (regular_entry(name, action) && ::faccessat(fd(), name.c_str(), W_OK, 0) != 0)
        throw Error(action, path_of(name), "may not be written: " + system_reason(errno));
}

struct stat Folder::replace(const std::string& name, std::string_view bytes,
                            const std::string& action, const std::string& temp_prefix, bool sync,
                            const struct timespec* times) const {
    const std::string path = path_of(name);
    // Also checks the name, and refuses a link or folder before any temporary is made.
    const auto old = regular_entry(name, action);
    int fd = -1;
    std::string temp;
    // Only a name already taken leads to another try; any other error is thrown at once, naming
    // the target rather than the temporary.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temp_file_name(temp_prefix);
        // 0666 lets the umask decide, as creating the file directly would.
        fd = ::openat(dir_.get(), temp.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            throw system_error(action, path, errno);
    }
    if (fd < 0)
        throw system_error(action, path, EEXIST);
    // Declared before the File, so on a throw the descriptor is closed first and the temporary
    // unlinked after it. Until the rename succeeds, the old file stays untouched.
    OwnTemp own(dir_.get(), temp);
    File f(fd, path);
    if (old) {
        // Keep the owner where we may (only a privileged process can); failure is harmless.
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
        }
        // Replacing must not widen or narrow who may read the file.
        if (::fchmod(fd, old->st_mode & 07777) != 0)
            throw system_error(action, path, errno);
    }
    f.write_all(bytes, action);
    // Set after the writing, which would itself move the modification time on.
    if (times && ::futimens(fd, times) != 0)
        throw system_error(action, path, errno);
    if (sync)
        f.sync(action);
    // Taken while the descriptor is still open; the rename keeps the inode, size and modification
    // time, so these describe the file under its final name.
    const struct stat written = f.status(action);
    // Closed before the rename, so a write error reported only on closing still leaves the old
    // file in place.
    f.close(action);
    if (::renameat(dir_.get(), temp.c_str(), dir_.get(), name.c_str()) != 0)
        throw system_error(action, path, errno);
    // The temporary name is gone once renamed, so there is nothing left to remove.
    own.keep();
    return written;
}

void Folder::append(const std::string& name, std::string_view bytes,
                    const std::string& action) const {
    check_name(*this, name, action);
    const std::string path = path_of(name);
    // With O_NONBLOCK, opening a FIFO that has no reader fails instead of waiting; one that has a
    // reader opens, and the type check below refuses it before a byte is written.
    const int fd =
        ::openat(dir_.get(), name.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ELOOP)
            throw Error(action, path, link_reason);
        throw system_error(action, path, errno);
    }
    File f(fd, path);
    if (!S_ISREG(f.status(action).st_mode))
        throw Error(action, path, "not a regular file");
    f.write_all(bytes, action);
    f.close(action);
}

bool Folder::create(const std::string& name, std::string_view bytes, const std::string& action,
                    bool sync) const {
    check_name(*this, name, action);
    const std::string path = path_of(name);
    // O_EXCL makes the test for the name and the creation one step, so of two callers racing for a
    // name only one gets true.
    const int fd = ::openat(dir_.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw system_error(action, path, errno);
    }
    OwnTemp own(dir_.get(), name); // a file cut short is not left behind
    File f(fd, path);
    f.write_all(bytes, action);
    if (sync)
        f.sync(action);
    f.close(action);
    // Reached only after the close succeeded; from here the file stays.
    own.keep();
    return true;
}

bool Folder::remove(const std::string& name, const std::string& action) const {
    if (!regular_entry(name, action))
        return false;
    if (::unlinkat(dir_.get(), name.c_str(), 0) != 0) {
        // The entry can vanish between the lookup and the unlink, which counts as there being
        // none.
        if (errno == ENOENT)
            return false;
        throw system_error(action, path_of(name), errno);
    }
    return true;
}

} // namespace base
