/*
 * Runs a test body without root's rights and brings its result back as text. A caller who is not
 * root gets the body run in place; for root, a forked child becomes "nobody", runs the body and
 * writes the failure text to a pipe, which the parent drains before it reaps the child. The exit
 * status then tells a body that ran from a change of user that failed.
 */
#include "support/other_user.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

constexpr int cannot_change_user = 77;

bool nobody(uid_t& uid, gid_t& gid) {
    const passwd* pw = ::getpwnam("nobody");
    if (!pw)
        return false;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return true;
}

void write_all(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t k = ::write(fd, text.data() + done, text.size() - done);
        if (k <= 0)
            return;
        done += static_cast<std::size_t>(k);
    }
}

} // namespace

OtherUserRun as_other_user(const std::function<std::string()>& body) {
    OtherUserRun r;
    if (::geteuid() != 0) {
        r.ran = true;
        r.failure = body();
        return r;
    }
    uid_t uid = 0;
    gid_t gid = 0;
    if (!nobody(uid, gid)) {
        r.skip_reason = "running as root and there is no user \"nobody\" to become";
        return r;
    }
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        r.skip_reason = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        r.skip_reason = std::string("fork: ") + std::strerror(errno);
        return r;
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The groups go first and the user last: after setuid the process has no right left to
        // change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            write_all(pipe_fds[1],
                      std::string("cannot become \"nobody\": ") + std::strerror(errno));
            ::_exit(cannot_change_user);
        }
        std::string failure;
        try {
            failure = body();
        } catch (const std::exception& e) {
            failure = std::string("exception: ") + e.what();
        }
        // The _exit after this skips the exit handlers and the unflushed stdio buffers copied from
        // the parent, which would otherwise take effect twice.
        write_all(pipe_fds[1], failure);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buf[4096];
    // Reading comes before waitpid, since a child with more text than the pipe holds would block
    // in write and never end. The read gives 0 only because the parent has closed its own write
    // end.
    for (ssize_t k; (k = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            break;
        text.append(buf, static_cast<std::size_t>(k));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == cannot_change_user) {
        r.skip_reason = text;
        return r;
    }
    r.ran = true;
    // The number is the raw wait status, so on Linux an exit code of 1 shows as 256.
    r.failure = WIFEXITED(status) && WEXITSTATUS(status) == 0
                    ? text
                    : text + " (the child ended with status " + std::to_string(status) + ")";
    return r;
}

void give_to_other_user(const fs::path& dir) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (::geteuid() != 0 || !nobody(uid, gid))
        return;
    ::lchown(dir.c_str(), uid, gid);
    // lchown changes a symbolic link itself, so nothing outside the folder changes hands through
    // one.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        ::lchown(e.path().c_str(), uid, gid);
}

} // namespace testing_support
