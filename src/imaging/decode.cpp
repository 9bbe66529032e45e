#include "imaging/decode.h"
#include "imaging/memory_budget.h"

#include "base/photo_name.h"
#include "base/tuning.h"
#include "imaging/raw.h"

#include "base/error.h"
#include "base/file.h"
#include "imaging/exif.h"
#include "imaging/geometry.h"
#include "imaging/jpeg.h"
#include "imaging/opencv_codecs.h"
#include "imaging/png.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

namespace imaging {

namespace {

bool looks_like_jpeg(const unsigned char* b, size_t n) {
    return n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool looks_like_png(const unsigned char* b, size_t n) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return n >= 8 && std::equal(signature, signature + 8, b);
}

// Whether a PNG's last chunk, IEND (empty, so its length field is 0), is there. Searched from
// the end: anything a program appended after it does not count against the file.
bool has_png_end(const unsigned char* b, size_t n) {
    static const unsigned char iend[8] = {0, 0, 0, 0, 'I', 'E', 'N', 'D'};
    if (n < 8 + 12)
        return false;
    for (size_t i = n - 12; i >= 8; --i)
        if (std::equal(iend, iend + 8, b + i))
            return true;
    return false;
}

// The budget tickets of the decodes of this thread's current piece of work (a thumbnail, a fitted
// picture, an album copy), given back once its caller is done with the full-size picture: the
// outermost HeldDecode on the thread holds them.
thread_local std::vector<MemoryBudget::Ticket>* held_tickets = nullptr;

class HeldDecode {
  public:
    HeldDecode() : outer_(held_tickets == nullptr) {
        if (outer_)
            held_tickets = &tickets_;
    }
    ~HeldDecode() {
        if (outer_)
            held_tickets = nullptr;
    }
    HeldDecode(const HeldDecode&) = delete;
    HeldDecode& operator=(const HeldDecode&) = delete;

  private:
    const bool outer_;
    std::vector<MemoryBudget::Ticket> tickets_;
};

// Makes OpenCV's decoded pictures once the budget has room for them: OpenCV allocates the
// picture after its codec has read the header, before any pixel is decoded, so every format
// asks the budget first (JPEG and PNG ask it in their own decoders).
class AdmittingAllocator : public cv::MatAllocator {
  public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        if (!data) {
            size_t total = CV_ELEM_SIZE(type);
            for (int i = 0; i < dims; ++i)
                total *= static_cast<size_t>(sizes[i]);
            const std::string what = dims == 2 ? "a " + std::to_string(sizes[1]) + " x " +
                                                     std::to_string(sizes[0]) + " picture"
                                               : std::string("a picture");
            // Mat::create falls back to the standard allocator when this one throws, so a
            // picture larger than the whole budget cannot be refused here: OpenCV refuses it
            // itself once its header is read (its pixel limit is set from the budget, see
            // opencv_codecs.cpp).
            if (total <= decode_budget().limit()) {
                auto ticket = decode_budget().admit(total, what);
                if (held_tickets)
                    held_tickets->push_back(std::move(ticket));
            }
        }
        return std_->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag a, cv::UMatUsageFlags f) const override {
        return std_->allocate(u, a, f);
    }
    void deallocate(cv::UMatData* u) const override { std_->deallocate(u); }

  private:
    cv::MatAllocator* std_ = cv::Mat::getStdAllocator();
};

cv::MatAllocator* admitting_allocator() {
    // Never destroyed: Mats made with it may outlive any static object.
    static AdmittingAllocator* allocator = new AdmittingAllocator;
    return allocator;
}

// Decodes `size` bytes (JPEG at 1/`reduction`), EXIF orientation applied unless `as_stored`,
// turning every way it can fail into Error without a file name. JPEG and PNG go to libjpeg and
// libpng, anything else to OpenCV's codecs.
void decode_memory(const unsigned char* data, size_t size, int reduction, cv::Mat& dst,
                   bool as_stored = false) {
    dst.release();
    if (auto damage = check_whole({data, size}))
        throw Error(*damage);
    HeldDecode held;
    try {
        int orientation = 0;
        if (looks_like_jpeg(data, size)) {
            orientation = jpeg::decode(data, size, reduction, dst);
        } else if (looks_like_png(data, size)) {
            png::Decoder png(data, size);
            png.read(dst);
            orientation = png.orientation();
        } else {
            dst = opencv_codecs::decode(data, size, opencv_codecs::Mode::colour,
                                        admitting_allocator());
        }
        if (!as_stored)
            exif::apply(dst, orientation);
    } catch (const Error& e) {
        dst.release();
        const std::string what = e.what();
        if (what.rfind("not a readable image", 0) == 0)
            throw;
        throw Error("not a readable image (" + what + ")");
    } catch (const cv::Exception& e) {
        dst.release();
        throw Error(e.what());
    }
    if (dst.empty() || dst.cols < 1 || dst.rows < 1) {
        dst.release();
        throw Error("not a readable image (unknown format or damaged data)");
    }
    if (dst.type() != CV_8UC3) {
        dst.release();
        throw Error("decoded to an unexpected pixel format");
    }
}

// Runs `fn` and turns a failure into Error(path: not a readable image (reason)), as decode_memory
// words it.
template <class F> auto with_reason(const std::string& path, F&& fn) {
    try {
        try {
            return fn();
        } catch (const Error& e) {
            const std::string what = e.what();
            if (what.rfind("not a readable image", 0) == 0)
                throw;
            throw Error("not a readable image (" + what + ")");
        } catch (const cv::Exception& e) {
            throw Error(e.what());
        }
    } catch (const Error& e) {
        throw Error(path, e.what());
    }
}

// A PNG too large to hold whole that can be read row by row.
bool streamed_png(const png::Decoder& png) {
    return !png.interlaced() &&
           size_t(png.width()) * size_t(png.height()) * 3 > kStreamedDecodeBytes;
}

// A streamed PNG reduced to at most dst_w x dst_h (given in its displayed orientation), then
// turned as its EXIF orientation asks.
cv::Mat reduced_png(png::Decoder& png, int dst_w, int dst_h) {
    if (png.orientation() >= 5 && png.orientation() <= 8)
        std::swap(dst_w, dst_h);
    cv::Mat out =
        png.read_reduced(std::clamp(dst_w, 1, png.width()), std::clamp(dst_h, 1, png.height()));
    exif::apply(out, png.orientation());
    return out;
}

void decode_bytes(const std::vector<unsigned char>& bytes, int reduction, const std::string& path,
                  cv::Mat& dst, bool as_stored = false) {
    try {
        decode_memory(bytes.data(), bytes.size(), reduction, dst, as_stored);
    } catch (const Error& e) {
        throw Error(path, e.what());
    }
}

class ReusingAllocator : public cv::MatAllocator {
  public:
    ReusingAllocator() = default;
    ~ReusingAllocator() override { cv::fastFree(cached_); }
    ReusingAllocator(const ReusingAllocator&) = delete;
    ReusingAllocator& operator=(const ReusingAllocator&) = delete;
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        if (data) // a header over someone else's memory: nothing of ours to reuse
            return std_->allocate(dims, sizes, type, data, step, flags, usage);
        // Dense layout, as the standard allocator makes it: step[i] is the byte distance
        // between neighbours along dimension i.
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step)
                step[i] = total;
            total *= static_cast<size_t>(sizes[i]);
        }
        void* block = take(total);
        if (!block)
            block = cv::fastMalloc(total);
        auto* u = new (std::nothrow) cv::UMatData(this);
        if (!u) {
            cv::fastFree(block);
            throw std::bad_alloc();
        }
        u->data = u->origdata = static_cast<uchar*>(block);
        u->size = total;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag a, cv::UMatUsageFlags f) const override {
        return std_->allocate(u, a, f);
    }

    void deallocate(cv::UMatData* u) const override {
        if (!u)
            return;
        void* block = u->origdata;
        const size_t size = u->size;
        u->origdata = u->data = nullptr;
        delete u;
        keep(block, size);
    }

  private:
    static constexpr size_t kMinKept = tuning::kept_pixel_buffer_min;

    void* take(size_t size) const {
        std::lock_guard lock(mutex_);
        if (!cached_ || cached_size_ != size)
            return nullptr;
        return std::exchange(cached_, nullptr);
    }

    void keep(void* block, size_t size) const {
        if (!block)
            return;
        void* old = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (size >= kMinKept) {
                old = std::exchange(cached_, block);
                cached_size_ = size;
                block = nullptr;
            }
        }
        cv::fastFree(old);
        cv::fastFree(block);
    }

    cv::MatAllocator* std_ = cv::Mat::getStdAllocator();
    mutable std::mutex mutex_;
    mutable void* cached_ = nullptr;
    mutable size_t cached_size_ = 0;
};

} // namespace

cv::MatAllocator* reusing_allocator() {
    // Never destroyed: Mats made with it may outlive any static object.
    static ReusingAllocator* allocator = new ReusingAllocator;
    return allocator;
}

void read_bytes_into(const std::string& path, std::vector<unsigned char>& out) {
    base::ReadOptions o;
    o.regular_only = true;
    try {
        base::read_file_into(path, out, "cannot read", o);
    } catch (const base::Error& e) {
        throw Error(e);
    }
}

std::vector<unsigned char> read_bytes(const std::string& path) {
    std::vector<unsigned char> out;
    read_bytes_into(path, out);
    return out;
}

std::optional<std::string> check_whole(std::span<const unsigned char> bytes) {
    const unsigned char* b = bytes.data();
    const size_t n = bytes.size();
    if (n == 0)
        return "the file is empty";
    if (looks_like_jpeg(b, n)) {
        // libjpeg pads a cut-off scan with grey and reports success; a half-grey photo is damage.
        auto info = jpeg_info(b, n);
        if (!info)
            return "not a JPEG picture (no frame header)";
        if (!info->complete)
            return "truncated JPEG (no end-of-image marker)";
    } else if (looks_like_png(b, n) && !has_png_end(b, n)) {
        return "truncated PNG (no IEND chunk)";
    }
    return std::nullopt;
}

std::optional<JpegInfo> jpeg_info(const std::vector<unsigned char>& bytes) {
    return jpeg_info(bytes.data(), bytes.size());
}

std::optional<JpegInfo> jpeg_info(const unsigned char* b, size_t n) {
    if (!looks_like_jpeg(b, n))
        return std::nullopt;
    std::optional<JpegInfo> info;
    size_t scan = 0; // offset of the first scan's data, 0 while none was seen
    size_t pos = 2;
    while (pos < n) {
        if (b[pos] != 0xFF) { // stray bytes between segments; libjpeg skips them too
            ++pos;
            continue;
        }
        const jpeg::Marker m = jpeg::read_marker(b, n, pos);
        if (m.kind == jpeg::Marker::cut || (m.kind == jpeg::Marker::standalone && m.code == 0xD9))
            break;
        if (m.kind == jpeg::Marker::segment) {
            if (m.length < 2)
                break;
            if (jpeg::is_frame_marker(m.code) && !info && m.length >= 8 && m.body + 5 <= n) {
                info = JpegInfo{};
                info->height = (b[m.body + 1] << 8) | b[m.body + 2];
                info->width = (b[m.body + 3] << 8) | b[m.body + 4];
            }
            if (m.code == 0xDA) {
                scan = m.next;
                break;
            }
        }
        pos = m.next;
    }
    if (!info)
        return std::nullopt;
    if (scan > 0 && scan < n)
        info->complete = jpeg::has_end_of_image(b, n, scan);
    return info;
}

int dct_reduction(int width, int height, int min_width, int min_height) {
    for (int r : {8, 4, 2}) {
        // libjpeg's scaled output sides are ceil(side / r).
        int w = (width + r - 1) / r;
        int h = (height + r - 1) / r;
        if (w >= min_width && h >= min_height)
            return r;
    }
    return 1;
}

int thumbnail_reduction(int width, int height, int side) {
    return dct_reduction(width, height, side, side);
}

void decode_full_into(const std::string& path, cv::Mat& dst, std::vector<unsigned char>& bytes) {
    // Releasing first hands a sole-owned buffer to the allocator's cache; a failed decode
    // must not leave the previous picture behind, so an empty Mat is the only safe start.
    dst.release();
    dst.allocator = reusing_allocator();
    read_bytes_into(path, bytes);
    if (base::raw_photo_name(path)) {
        dst = with_reason(path, [&] { return raw::for_viewer(bytes.data(), bytes.size()).bgr; });
        return;
    }
    decode_bytes(bytes, 1, path, dst);
}

namespace {

// The PNG copy streamed from rows, for a PNG too large to be decoded whole; else nothing.
std::optional<std::vector<unsigned char>> streamed_png_copy(const unsigned char* data, size_t size,
                                                            int quality) {
    if (!looks_like_png(data, size))
        return std::nullopt;
    return with_reason("", [&]() -> std::optional<std::vector<unsigned char>> {
        png::Decoder png(data, size);
        if (!streamed_png(png) || png.orientation() >= 2)
            return std::nullopt;
        jpeg::Encoder out(png.width(), png.height(), 3, quality);
        png.read_rows([&](const unsigned char* row, int) { out.write_row(row); });
        return out.finish();
    });
}

} // namespace

struct CopyBuffers::State {
    ReusingAllocator allocator; // before `picture`, which it outlives
    cv::Mat picture;
    jpeg::Encoder::Output output;
};

CopyBuffers::CopyBuffers() : s_(std::make_unique<State>()) {
    s_->picture.allocator = &s_->allocator;
}

CopyBuffers::~CopyBuffers() = default;

std::vector<unsigned char> jpeg_copy(const unsigned char* data, size_t size, int quality,
                                     CopyBuffers& buffers) {
    HeldDecode held; // through the encoding
    if (auto copy = streamed_png_copy(data, size, quality))
        return std::move(*copy);
    cv::Mat& picture = buffers.s_->picture;
    decode_memory(data, size, 1, picture); // into the last copy's pages, when of its size
    std::vector<unsigned char> out = jpeg::encode(picture, quality, &buffers.s_->output);
    // Kept in the allocator, not in `picture`: a picture turned upright may be a fresh one.
    picture.release();
    picture.allocator = &buffers.s_->allocator;
    return out;
}

std::vector<unsigned char> jpeg_copy(const unsigned char* data, size_t size, int quality) {
    CopyBuffers fresh;
    return jpeg_copy(data, size, quality, fresh);
}

cv::Mat decode_picture(const unsigned char* data, size_t size) {
    cv::Mat out;
    decode_memory(data, size, 1, out);
    return out;
}

namespace {

// `img` as a side x side thumbnail, shrunk (or stretched) with INTER_AREA.
cv::Mat squared(cv::Mat img, int side) {
    if (img.cols == side && img.rows == side)
        return img;
    cv::Mat out;
    cv::resize(img, out, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    return out;
}

cv::Mat resized(const cv::Mat& picture, int width, int height, int interpolation) {
    cv::Mat out;
    cv::resize(picture, out, cv::Size(width, height), 0, 0, interpolation);
    return out;
}

} // namespace

cv::Mat decode_full(const std::string& path) {
    std::vector<unsigned char> bytes;
    cv::Mat out;
    decode_full_into(path, out, bytes);
    return out;
}

cv::Mat decode_stored(const std::vector<unsigned char>& bytes, const std::string& name) {
    cv::Mat out;
    decode_bytes(bytes, 1, name, out, true);
    return out;
}

RawThumbnail decode_raw_thumbnail(const std::string& path, int side, std::size_t keep_jpeg,
                                  cv::Mat* decoded) {
    if (side < 1)
        throw std::invalid_argument("thumbnail side must be at least 1, got " +
                                    std::to_string(side));
    HeldDecode held; // through the resize
    // A raw file's cell needs its preview alone: LibRaw reads just that much of the file.
    raw::Picture p = with_reason(path, [&] { return raw::shown(path, side, keep_jpeg); });
    if (decoded)
        *decoded = p.bgr.cols > side || p.bgr.rows > side ? p.bgr : cv::Mat();
    return {squared(std::move(p.bgr), side), std::move(p.jpeg), p.reduction, p.orientation};
}

cv::Mat raw_preview_thumbnail(const std::vector<unsigned char>& jpeg, int reduction,
                              int orientation, int side) {
    return squared(raw::render_preview(jpeg, reduction, orientation), side);
}

cv::Mat decode_thumbnail(const std::string& path, int side, std::vector<unsigned char>& bytes,
                         cv::Mat* decoded) {
    if (side < 1)
        throw std::invalid_argument("thumbnail side must be at least 1, got " +
                                    std::to_string(side));
    HeldDecode held; // through the resize
    const auto made_from = [&](cv::Mat img) {
        if (decoded)
            *decoded = img.cols > side || img.rows > side ? img : cv::Mat();
        return squared(std::move(img), side);
    };
    if (base::raw_photo_name(path))
        return decode_raw_thumbnail(path, side, 0, decoded).thumbnail;
    read_bytes_into(path, bytes);
    if (looks_like_png(bytes.data(), bytes.size())) {
        cv::Mat small = with_reason(path, [&] {
            png::Decoder png(bytes.data(), bytes.size());
            return streamed_png(png) ? reduced_png(png, side, side) : cv::Mat();
        });
        if (!small.empty())
            return made_from(std::move(small));
    }
    int reduction = 1;
    if (auto info = jpeg_info(bytes); info && info->width > 0 && info->height > 0)
        reduction = thumbnail_reduction(info->width, info->height, side);

    cv::Mat img;
    decode_bytes(bytes, reduction, path, img);
    if (reduction > 1 && (img.cols < side || img.rows < side))
        decode_bytes(bytes, 1, path, img); // the headers misled us; stay exact
    return made_from(std::move(img));
}

FitDecode decode_for_fit(const std::string& path, int W, int H, std::vector<unsigned char>& bytes) {
    HeldDecode held; // through the fitting resize
    read_bytes_into(path, bytes);
    FitDecode out;
    const auto fitted_to_canvas = [&](const cv::Mat& from) {
        const auto f = fit(out.full_width, out.full_height, W, H);
        if (f.width > 0 && f.height > 0)
            out.fitted = resized(from, f.width, f.height, cv::INTER_LINEAR);
    };
    if (base::raw_photo_name(path)) {
        // The preview now; a small one is followed by the half-size decode (decode_full).
        raw::Picture p = with_reason(path, [&] { return raw::shown(bytes.data(), bytes.size()); });
        out.picture = std::move(p.bgr);
        out.full_width = out.picture.cols;
        out.full_height = out.picture.rows;
        out.finer_follows =
            p.preview && std::max(out.full_width, out.full_height) < raw::kSmallPreviewSide;
        if (p.preview && (p.photo_width > out.full_width || p.photo_height > out.full_height)) {
            out.photo_width = p.photo_width;
            out.photo_height = p.photo_height;
        }
        fitted_to_canvas(out.picture);
        return out;
    }
    if (looks_like_png(bytes.data(), bytes.size())) {
        // Too large to keep whole: kept at the size the zoom bound lets a W x H canvas show.
        const bool kept = with_reason(path, [&] {
            png::Decoder png(bytes.data(), bytes.size());
            if (!streamed_png(png))
                return false;
            const bool turned = png.orientation() >= 5 && png.orientation() <= 8;
            out.full_width = turned ? png.height() : png.width();
            out.full_height = turned ? png.width() : png.height();
            const auto f =
                fit(out.full_width, out.full_height, 4 * std::max(W, 1), 4 * std::max(H, 1));
            out.picture = reduced_png(png, f.width, f.height);
            out.kept_reduced = true;
            return true;
        });
        if (kept) {
            fitted_to_canvas(out.picture);
            return out;
        }
    }
    if (looks_like_jpeg(bytes.data(), bytes.size())) {
        std::optional<jpeg::Header> h;
        try {
            h = jpeg::header(bytes.data(), bytes.size());
        } catch (const Error&) {
            // the full decode below reports what is wrong
        }
        if (h && h->width > 0 && h->height > 0) {
            const bool turned = h->orientation >= 5 && h->orientation <= 8;
            out.full_width = turned ? h->height : h->width;
            out.full_height = turned ? h->width : h->height;
            const auto f = fit(out.full_width, out.full_height, W, H);
            // The reduced decode must cover the fitted picture on both (stored) sides.
            const int reduction =
                f.width > 0 && f.height > 0
                    ? dct_reduction(h->width, h->height, turned ? f.height : f.width,
                                    turned ? f.width : f.height)
                    : 1;
            if (reduction > 1) {
                cv::Mat reduced;
                decode_bytes(bytes, reduction, path, reduced);
                if (reduced.cols >= f.width && reduced.rows >= f.height) {
                    out.fitted = resized(reduced, f.width, f.height, cv::INTER_AREA);
                    out.approximate = true;
                    return out;
                }
                // the headers misled us: decode in full below
            }
        }
    }
    decode_bytes(bytes, 1, path, out.picture);
    out.full_width = out.picture.cols;
    out.full_height = out.picture.rows;
    fitted_to_canvas(out.picture);
    return out;
}

cv::Mat decode_thumbnail(const std::string& path, int side) {
    std::vector<unsigned char> bytes;
    return decode_thumbnail(path, side, bytes);
}

} // namespace imaging
