// LibRaw's input read from a file descriptor the caller opened and checked, so that the file
// LibRaw reads is the one that was checked, and LibRaw reads only the parts it asks for.
#pragma once

#include <libraw/libraw_datastream.h>

#include <cstddef>
#include <vector>

namespace imaging::raw {

// Reads the `size` bytes of the open regular file `fd` (which it does not own, and which must
// stay open while LibRaw uses the stream) through a small buffer, with pread(2): any number of
// streams may share one descriptor. A read error or a file cut short since reads as its end.
class FileStream : public LibRaw_abstract_datastream {
  public:
    FileStream(int fd, INT64 size) : fd_(fd), size_(size) {}

    int valid() override { return fd_ >= 0; }
    // As fread(3): the number of whole items of `size` bytes read.
    int read(void* dst, size_t size, size_t count) override;
    // Positions outside the file are moved to its start or its end.
    int seek(INT64 offset, int whence) override;
    INT64 tell() override { return pos_; }
    INT64 size() override { return size_; }
    int get_char() override;
    // As fgets(3).
    char* gets(char* dst, int size) override;
    // As fscanf(3) with one conversion.
    int scanf_one(const char* format, void* value) override;
    int eof() override { return pos_ >= size_; }
    void* make_jas_stream() override { return nullptr; } // no JPEG 2000 raws

  private:
    // Reads at most `n` bytes at the current position into `dst`; the count read.
    size_t take(char* dst, size_t n);
    // Makes the buffer hold the bytes from the current position on; false at the end.
    bool fill();

    static constexpr size_t buffer_size = 64 * 1024;
    int fd_;
    INT64 size_;
    INT64 pos_ = 0;
    std::vector<char> buffer_;
    INT64 buffer_start_ = 0; // file offset of buffer_[0]
};

} // namespace imaging::raw
