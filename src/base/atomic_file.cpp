/*
 * Replaces a file by filling a temporary neighbour and renaming it over the target. The
 * constructor settles the real destination, creates the temporary and copies an existing file's
 * mode; the caller writes, then commit() syncs, closes and renames. Without a commit the
 * destructor deletes the temporary. A killed process skips that, so the name carries the process
 * id, which remove_stale_temp_files() parses back out to find leftovers whose maker is gone.
 */
#include "base/atomic_file.h"

#include "base/error.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <signal.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace base {

namespace {

// Where a write to `f` really lands: the end of its chain of symbolic links, if any.
fs::path follow_links(const fs::path& f) {
    fs::path p = f;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        // A missing path is no symlink either, so a new target, or the absent end of a dangling
        // link, is returned as it is.
        if (!fs::is_symlink(fs::symlink_status(p, ec)))
            return p;
        fs::path target = fs::read_symlink(p, ec);
        if (ec)
            return p;
        // A relative link counts from the folder that holds it: /a/link pointing to b/c gives
        // /a/b/c.
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p; // a loop: let the rename report it
}

std::string random_tag() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    char buf[17];
    // Zero padding keeps the tag at exactly 16 digits, the length temp_file_owner() insists on;
    // the 17th byte is the terminator.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
    return buf;
}

} // namespace

AtomicFile::AtomicFile(const std::string& target, const std::string& action, ReplaceOptions o)
    : target_(target), action_(action), sync_(o.sync) {
    const fs::path real = o.follow_links ? follow_links(target) : fs::path(target);
    if (real.filename().empty())
        throw Error(action, target, "not a file name");
    real_ = real.string();
    struct stat old {};
    const bool exists = ::stat(real_.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        throw system_error(action, target, EISDIR);

    // The temporary shares the target's folder because rename() cannot cross file systems.
    const fs::path folder = real.has_parent_path() ? real.parent_path() : fs::path(".");
    const std::string prefix =
        o.temp_prefix.empty() ? "." + real.filename().string() + "." : o.temp_prefix;
    for (int attempt = 0; attempt < 100 && !file_.is_open(); ++attempt) {
        temp_ = (folder / temp_file_name(prefix)).string();
        // 0666 lets the umask decide, as creating the file directly would.
        int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            throw system_error(action, target, errno);
        if (fd >= 0)
            file_ = File(fd, target); // messages name the file the user knows
    }
    if (!file_.is_open()) {
        temp_.clear();
        throw system_error(action, target, EEXIST);
    }
    // Owner before mode: changing the owner may clear the set-user-ID and set-group-ID bits, which
    // fchmod() then puts back.
    if (exists && S_ISREG(old.st_mode)) {
        // Keep the owner where we may (only a privileged process can); failure is harmless.
        if (::fchown(file_.get(), old.st_uid, old.st_gid) != 0) {
        }
        // Replacing must not widen or narrow who may read the file.
        if (::fchmod(file_.get(), old.st_mode & 07777) != 0) {
            // A throwing constructor gets no destructor call, so the temporary is removed here;
            // errno is saved first because unlink() may change it.
            int err = errno;
            ::unlink(temp_.c_str());
            throw system_error(action, target, err);
        }
    }
}

AtomicFile::~AtomicFile() {
    if (!committed_ && !temp_.empty())
        ::unlink(temp_.c_str());
}

void AtomicFile::commit() {
    if (sync_)
        file_.sync(action_);
    // Closing can report a late write error, so it comes before the rename, while the target is
    // still untouched. On failure committed_ stays false and the destructor removes the temporary.
    file_.close(action_);
    if (::rename(temp_.c_str(), real_.c_str()) != 0)
        throw system_error(action_, target_, errno);
    committed_ = true;
}

void replace_file(const std::string& target, std::string_view bytes, const std::string& action,
                  ReplaceOptions o) {
    AtomicFile f(target, action, std::move(o));
    f.write(bytes);
    f.commit();
}

std::string temp_file_name(const std::string& prefix) {
    return prefix + std::to_string(::getpid()) + "." + random_tag() + ".tmp";
}

int remove_stale_temp_files(const std::string& folder, const std::string& prefix) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto owner = temp_file_owner(it->path().filename().string(), prefix);
        if (!owner || !fs::is_regular_file(it->symlink_status(ec)))
            continue;
        // EPERM means the process runs (under another user): only ESRCH says it is gone.
        if (::kill(*owner, 0) == 0 || errno != ESRCH)
            continue;
        std::error_code gone;
        // remove() returns false for a file that has vanished meanwhile, so the count holds only
        // files this call deleted.
        if (fs::remove(it->path(), gone))
            ++removed;
    }
    return removed;
}

int remove_stale_temp_files_of(const std::string& target) {
    const fs::path p(target);
    return remove_stale_temp_files(p.parent_path().string(), "." + p.filename().string() + ".");
}

std::optional<pid_t> temp_file_owner(const std::string& name, const std::string& prefix) {
    // <prefix><pid>.<16 hex>.tmp
    if (!name.starts_with(prefix) || !name.ends_with(".tmp"))
        return std::nullopt;
    std::string_view rest(name);
    rest.remove_prefix(prefix.size());
    rest.remove_suffix(4);
    // For "1234.0123456789abcdef" the dot is at 4 and 21 - 4 - 1 = 16 digits follow.
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || rest.size() - dot - 1 != 16)
        return std::nullopt;
    for (char c : rest.substr(dot + 1))
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + dot, pid);
    // kill() takes zero and negative ids as process groups, so they are refused here.
    if (ec != std::errc() || end != rest.data() + dot || pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace base
