#include "imaging/raw_stream.h"

#include "base/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace imaging::raw {

bool FileStream::fill() {
    if (pos_ >= buffer_start_ && pos_ < buffer_start_ + INT64(buffer_.size()))
        return true;
    if (pos_ >= size_)
        return false;
    // No further than the size LibRaw was told, even if the file has grown since.
    buffer_.resize(size_t(std::min<INT64>(buffer_size, size_ - pos_)));
    const ssize_t got =
        base::retry_interrupted([&] { return ::pread(fd_, buffer_.data(), buffer_.size(), pos_); });
    buffer_.resize(got > 0 ? size_t(got) : 0);
    buffer_start_ = pos_;
    return got > 0;
}

size_t FileStream::take(char* dst, size_t n) {
    size_t done = 0;
    while (done < n && fill()) {
        const size_t at = size_t(pos_ - buffer_start_);
        const size_t k = std::min(n - done, buffer_.size() - at);
        std::memcpy(dst + done, buffer_.data() + at, k);
        done += k;
        pos_ += INT64(k);
    }
    return done;
}

int FileStream::read(void* dst, size_t size, size_t count) {
    if (size == 0 || count == 0)
        return 0;
    return int(take(static_cast<char*>(dst), size * count) / size);
}

int FileStream::seek(INT64 offset, int whence) {
    INT64 to = offset;
    if (whence == SEEK_CUR)
        to += pos_;
    else if (whence == SEEK_END)
        to += size_;
    else if (whence != SEEK_SET)
        return -1;
    pos_ = std::clamp<INT64>(to, 0, size_);
    return 0;
}

int FileStream::get_char() {
    char c;
    return take(&c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
}

char* FileStream::gets(char* dst, int size) {
    if (size <= 0)
        return nullptr;
    int n = 0;
    for (int c; n < size - 1 && (c = get_char()) >= 0;) {
        dst[n++] = char(c);
        if (c == '\n')
            break;
    }
    dst[n] = '\0';
    return n > 0 ? dst : nullptr;
}

int FileStream::scanf_one(const char* format, void* value) {
    // LibRaw scans one "%d" or one "%f" at a time, of the few bytes of a number; as a stream
    // does, the number may follow blanks and the position moves to just after it.
    char text[32] = {};
    const INT64 start = pos_;
    take(text, sizeof text - 1);
    char* end = text;
    if (std::strcmp(format, "%d") == 0) {
        const long n = std::strtol(text, &end, 10);
        if (end != text)
            *static_cast<int*>(value) = int(n);
    } else {
        const float f = std::strtof(text, &end);
        if (end != text)
            *static_cast<float*>(value) = f;
    }
    pos_ = start + INT64(end - text);
    return end == text ? EOF : 1;
}

} // namespace imaging::raw
