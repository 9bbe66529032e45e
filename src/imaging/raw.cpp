#include "imaging/raw.h"

#include "imaging/decode.h"
#include "imaging/exif.h"
#include "imaging/jpeg.h"
#include "imaging/memory_budget.h"

#include "base/error.h"
#include "base/file.h"
#include "imaging/raw_stream.h"

#include <fcntl.h>
#include <libraw/libraw.h>
#include <opencv2/imgproc.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

namespace imaging::raw {

namespace {

// LibRaw's default handler prints to standard error for every short read, which every raw
// whose data was cut (or is damaged) causes; the failing call reports it anyway.
void quiet(void*, const char*, const int) {}

std::string reason(int code) {
    return libraw_strerror(code);
}

// A LibRaw object for the calling thread, recycled between files: a fresh one costs a
// large allocation and clearing per file. Lent to one Opened at a time; a second one opened on
// the same thread meanwhile gets an object of its own.
class Lent {
  public:
    Lent() {
        thread_local std::unique_ptr<LibRaw> kept;
        thread_local libraw_output_params_t defaults;
        thread_local bool lent = false;
        if (!lent) {
            if (!kept) {
                kept = std::make_unique<LibRaw>();
                defaults = kept->imgdata.params;
            }
            kept->imgdata.params = defaults; // recycle() keeps the last file's, such as half_size
            lr_ = kept.get();
            lent_ = &lent;
            lent = true;
        } else {
            own_ = std::make_unique<LibRaw>();
            lr_ = own_.get();
        }
        lr_->set_dataerror_handler(quiet, nullptr);
    }
    ~Lent() {
        if (lent_) {
            lr_->recycle(); // frees what the file needed, closes LibRaw's own stream
            *lent_ = false;
        }
    }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    LibRaw* get() const { return lr_; }
    LibRaw* operator->() const { return lr_; }

  private:
    LibRaw* lr_ = nullptr;
    bool* lent_ = nullptr;
    std::unique_ptr<LibRaw> own_;
};

// An opened raw file. LibRaw keeps `data` and reads from it until it is destroyed.
class Opened {
  public:
    Opened(const unsigned char* data, std::size_t size) : size_(INT64(size)) {
        if (size == 0)
            throw Error("empty file");
        check_open(lr_->open_buffer(const_cast<unsigned char*>(data), size));
    }
    // The open regular file `file` of `size` bytes, which LibRaw reads itself, only the parts
    // it needs (the headers and the preview are a small part of a raw file).
    Opened(const base::File& file, INT64 size)
        : size_(size), stream_(std::make_unique<FileStream>(file.get(), size)) {
        check_open(lr_->open_datastream(stream_.get()));
    }
    LibRaw& operator*() { return *lr_.get(); }
    LibRaw* operator->() { return lr_.get(); }

    // The raw's orientation as an EXIF value (LibRaw's flip: 3 half turn, 5 left, 6 right).
    int orientation() const {
        switch (lr_->imgdata.sizes.flip) {
        case 3:
            return 3;
        case 5:
            return 8;
        case 6:
            return 6;
        default:
            return 1;
        }
    }
    // What the headers say of the photo: its size and capture time.
    void describe(Picture& p) const {
        const auto& s = lr_->imgdata.sizes;
        const bool turned = (s.flip & 4) != 0;
        p.photo_width = turned ? s.height : s.width;
        p.photo_height = turned ? s.width : s.height;
        p.timestamp = static_cast<long long>(lr_->imgdata.other.timestamp);
    }

    // Throws when the raw data LibRaw would decode is not in the file: a file cut before its
    // end, whose missing part some of LibRaw's readers take for one value throughout.
    void check_raw_data_in_file() const {
        const auto& u = lr_->get_internal_data_pointer()->unpacker_data;
        const INT64 end = u.data_offset + INT64(u.data_size);
        if ((u.data_offset > 0 && u.data_offset >= size_) || (u.data_size > 0 && end > size_))
            throw Error("damaged: the file ends at byte " + std::to_string(size_) +
                        ", before its raw data (bytes " + std::to_string(u.data_offset) + " to " +
                        std::to_string(end) + ")");
    }
    // Throws when the unpacked raw data is one value throughout, which no sensor gives: what a
    // reader makes of data that is not there.
    void check_raw_data_varies() const {
        const auto& r = lr_->imgdata.rawdata;
        const std::size_t pixels = std::size_t(r.sizes.raw_width) * r.sizes.raw_height;
        const auto one_value = [](const unsigned short* p, std::size_t n) {
            return n > 0 && std::all_of(p + 1, p + n, [&](unsigned short v) { return v == *p; });
        };
        if ((r.raw_image && one_value(r.raw_image, pixels)) ||
            (r.color3_image && one_value(&r.color3_image[0][0], pixels * 3)) ||
            (r.color4_image && one_value(&r.color4_image[0][0], pixels * 4)))
            throw Error("damaged: its raw data is one value throughout");
    }

  private:
    static void check_open(int e) {
        if (e != LIBRAW_SUCCESS)
            throw Error("LibRaw cannot open it: " + reason(e));
    }
    INT64 size_;                         // of the file
    std::unique_ptr<FileStream> stream_; // what LibRaw reads from, if not a buffer
    // Declared last so that it is recycled first: it reads from the stream until then.
    Lent lr_;
};

// The raw file at `path`, opened once: the descriptor checked is the one LibRaw reads, so a file
// swapped for a FIFO (which would block the reader) after a check by name is never read.
struct RawFile {
    base::File file;
    INT64 size = 0;
};

RawFile open_raw(const std::string& path) {
    std::optional<base::RegularFile> opened;
    try {
        opened.emplace(base::open_regular(path, "open"));
    } catch (const base::Error& e) {
        throw Error(e.reason()); // the caller names the file
    }
    if (opened->status.st_size == 0)
        throw Error("empty file");
    return {std::move(opened->file), opened->status.st_size};
}

cv::Mat from_rgb(const unsigned char* rgb, int width, int height, int colors) {
    cv::Mat wrapped(height, width, colors == 1 ? CV_8UC1 : CV_8UC3,
                    const_cast<unsigned char*>(rgb));
    cv::Mat out;
    cv::cvtColor(wrapped, out, colors == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_RGB2BGR);
    return out;
}

// The JPEG preview in `size` bytes at `data`, checked, at the largest DCT reduction that keeps
// both sides at least `min_side` (0: in full); `reduction` receives it.
cv::Mat jpeg_preview(const unsigned char* data, std::size_t size, int min_side, int& reduction) {
    if (auto damage = check_whole({data, size}))
        throw Error("damaged preview: " + *damage);
    reduction = 1;
    if (min_side > 0) {
        const auto h = jpeg::header(data, size);
        reduction = thumbnail_reduction(h.width, h.height, min_side);
    }
    cv::Mat out;
    jpeg::decode(data, size, reduction, out); // its own orientation, if any, is the raw's
    return out;
}

// The largest preview of `raw`, as preview() describes it; a JPEG preview of at most
// `keep_jpeg` bytes is kept in the picture.
Picture preview_of(Opened& raw, int min_side, std::size_t keep_jpeg = 0) {
    const auto& t = raw->imgdata.thumbnail;
    // LibRaw copies the preview out of the file: that and its decode are in flight.
    auto memory = decode_budget().admit(t.tlength, "the preview of a raw file");
    if (const int e = raw->unpack_thumb(); e != LIBRAW_SUCCESS)
        throw Error("no embedded preview: " + reason(e));
    Picture p;
    p.preview = true;
    raw.describe(p);
    const int orientation = raw.orientation();
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
        const auto* jpeg = reinterpret_cast<const unsigned char*>(t.thumb);
        int reduction = 1;
        p.bgr = jpeg_preview(jpeg, t.tlength, min_side, reduction);
        if (t.tlength <= keep_jpeg) {
            p.jpeg.assign(jpeg, jpeg + t.tlength);
            p.reduction = reduction;
            p.orientation = orientation;
        }
    } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.tcolors >= 1 && t.twidth > 0 &&
               t.theight > 0 &&
               t.tlength >= std::size_t(t.twidth) * t.theight * std::size_t(t.tcolors)) {
        p.bgr = from_rgb(reinterpret_cast<const unsigned char*>(t.thumb), t.twidth, t.theight,
                         t.tcolors == 1 ? 1 : 3);
    } else {
        throw Error("no embedded preview of a kind that is read");
    }
    exif::apply(p.bgr, orientation);
    return p;
}

// The half-size decode of `raw`, as half_size() describes it.
Picture half_size_of(Opened& raw) {
    raw.check_raw_data_in_file();
    raw->imgdata.params.half_size = 1;
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 8;
    const auto& s = raw->imgdata.sizes;
    // The raw data (16 bits a sample), the half-size image (four 16-bit channels) and the
    // 8-bit output, all held at once.
    const std::size_t half = std::size_t(s.width / 2 + 1) * (s.height / 2 + 1);
    auto memory = decode_budget().admit(std::size_t(s.raw_width) * s.raw_height * 2 + half * 11,
                                        "the raw data of a raw file");
    if (int e = raw->unpack(); e != LIBRAW_SUCCESS)
        throw Error("raw data cannot be decoded: " + reason(e));
    raw.check_raw_data_varies();
    if (int e = raw->dcraw_process(); e != LIBRAW_SUCCESS)
        throw Error("raw data cannot be decoded: " + reason(e));
    int e = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> img(
        raw->dcraw_make_mem_image(&e), LibRaw::dcraw_clear_mem);
    if (!img || e != LIBRAW_SUCCESS)
        throw Error("raw data cannot be decoded: " + reason(e));
    if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != 8 ||
        (img->colors != 1 && img->colors != 3))
        throw Error("raw data cannot be decoded: an unexpected pixel format");
    Picture p;
    raw.describe(p);
    // LibRaw has turned the picture by the raw's orientation already.
    p.bgr = from_rgb(img->data, img->width, img->height, img->colors);
    return p;
}

// The preview of the raw file `open()` opens, else its half-size decode (opened anew).
template <class Open>
Picture shown_from(const Open& open, int min_side, std::size_t keep_jpeg = 0) {
    try {
        Opened raw = open();
        return preview_of(raw, min_side, keep_jpeg);
    } catch (const Error& no_preview) {
        try {
            Opened raw = open();
            return half_size_of(raw);
        } catch (const Error& no_data) {
            const std::string a = no_preview.what(), b = no_data.what();
            throw Error(a == b ? a : a + "; " + b);
        }
    }
}

} // namespace

Picture preview(const unsigned char* data, std::size_t size, int min_side) {
    Opened raw(data, size);
    return preview_of(raw, min_side);
}

Picture half_size(const unsigned char* data, std::size_t size) {
    Opened raw(data, size);
    return half_size_of(raw);
}

Picture shown(const unsigned char* data, std::size_t size, int min_side) {
    return shown_from([&] { return Opened(data, size); }, min_side);
}

Picture shown(const std::string& path, int min_side, std::size_t keep_jpeg) {
    const RawFile raw = open_raw(path);
    return shown_from([&] { return Opened(raw.file, raw.size); }, min_side, keep_jpeg);
}

cv::Mat render_preview(const std::vector<unsigned char>& jpeg, int reduction, int orientation) {
    if (auto damage = check_whole(jpeg))
        throw Error("damaged preview: " + *damage);
    cv::Mat out;
    jpeg::decode(jpeg.data(), jpeg.size(), reduction, out);
    exif::apply(out, orientation);
    return out;
}

long long timestamp(const std::string& path) {
    const RawFile raw = open_raw(path);
    Opened opened(raw.file, raw.size);
    return static_cast<long long>(opened->imgdata.other.timestamp);
}

Picture for_viewer(const unsigned char* data, std::size_t size) {
    Picture p = shown(data, size);
    if (!p.preview || std::max(p.bgr.cols, p.bgr.rows) >= kSmallPreviewSide)
        return p;
    try {
        return half_size(data, size);
    } catch (const Error&) {
        return p; // the small preview stays what is shown
    }
}

} // namespace imaging::raw
