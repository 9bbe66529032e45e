#include "imaging/fit_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace imaging {

namespace {

// OpenCV's fixed point for 8-bit resizing: weights in 1/2048, as saturate_cast<short> makes
// them from floats (rounding half to even).
constexpr int kOne = 2048;

short weight(float w) {
    const long v = std::lrint(w * kOne);
    return static_cast<short>(std::clamp<long>(v, -32768, 32767));
}

// The vertical step of OpenCV's 8-bit bilinear resize on two horizontal sums: the same in its
// vector code and its scalar tail.
inline unsigned char vertical(int a, int b, int wa, int wb) {
    return static_cast<unsigned char>((((wa * (a >> 4)) >> 16) + ((wb * (b >> 4)) >> 16) + 2) >> 2);
}

// Source lines and weights along one axis, as cv::resize computes them for `dst` output
// pixels from `src` source pixels. `area`: both axes halve exactly, where OpenCV averages 2x2.
// Beyond the edges OpenCV reads the edge line: across a row (`horizontal`) at full weight, down
// a column with the weights unchanged (which rounds differently).
void axis(int src, int dst, bool area, bool horizontal, std::vector<int>& l0, std::vector<int>& l1,
          std::vector<short>& w0, std::vector<short>& w1) {
    l0.resize(dst);
    l1.resize(dst);
    w0.resize(dst);
    w1.resize(dst);
    const double scale = 1. / (static_cast<double>(dst) / src);
    for (int d = 0; d < dst; ++d) {
        if (area) {
            l0[d] = 2 * d;
            l1[d] = 2 * d + 1;
            w0[d] = w1[d] = 0;
            continue;
        }
        float f = static_cast<float>((d + 0.5) * scale - 0.5);
        int s = static_cast<int>(std::floor(f));
        f -= static_cast<float>(s);
        if (!horizontal) {
            w0[d] = weight(1.f - f);
            w1[d] = weight(f);
            l0[d] = std::clamp(s, 0, src - 1);
            l1[d] = w1[d] != 0 ? std::clamp(s + 1, 0, src - 1) : l0[d];
            continue;
        }
        bool two = true;
        if (s < 0)
            f = 0, s = 0;
        if (s + 1 >= src) {
            // From here on the resize reads one source line at full weight.
            two = false;
            if (s >= src - 1)
                f = 0, s = src - 1;
        }
        l0[d] = s;
        w0[d] = weight(1.f - f);
        w1[d] = weight(f);
        l1[d] = two && w1[d] != 0 ? s + 1 : s;
        if (!two) {
            w0[d] = kOne;
            w1[d] = 0;
        }
    }
}

// One output line where both sides halve exactly: each pixel the mean of the 2 x 2 block at
// slots i0, i1 of the two source lines, rounded as OpenCV's area-fast path rounds it. The same
// for a row and a turned column: the mean does not depend on which pair is which.
void average_line(unsigned char* out, size_t step, int n, const int* slot0, const int* slot1,
                  const unsigned char* a, const unsigned char* b) {
    for (int k = 0; k < n; ++k, out += step) {
        const int i0 = slot0[k], i1 = slot1[k];
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<unsigned char>(
                (a[i0 + c] + a[i1 + c] + b[i0 + c] + b[i1 + c] + 2) >> 2);
    }
}

} // namespace

FitSampler::FitSampler(int stored_width, int stored_height, int orientation, int width, int height)
    : width_(width), height_(height) {
    if (stored_width < 1 || stored_height < 1 || width < 1 || height < 1)
        throw std::invalid_argument("cannot resize a " + std::to_string(stored_width) + " x " +
                                    std::to_string(stored_height) + " picture to " +
                                    std::to_string(width) + " x " + std::to_string(height));
    transposed_ = orientation >= 5 && orientation <= 8;
    const int ow = transposed_ ? stored_height : stored_width;
    const int oh = transposed_ ? stored_width : stored_height;
    area_ = ow == 2 * width && oh == 2 * height;
    // cv::resize of two equal sizes copies; the weights then are 1 and 0 anyway.
    axis(ow, width, area_, true, x0_, x1_, ax0_, ax1_);
    axis(oh, height, area_, false, y0_, y1_, by0_, by1_);

    // Oriented column x and row y as stored row or column (see exif::apply).
    const bool flip_x =
        orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    const bool flip_y =
        orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
    const auto stored_x = [&](int x) { return flip_x ? ow - 1 - x : x; };
    const auto stored_y = [&](int y) { return flip_y ? oh - 1 - y : y; };
    // Turned pictures: an oriented column is a stored row and an oriented row a stored column;
    // the flips above are along the oriented axes, which for 6 and 8 is stored height/width.
    const auto row_of_line = [&](bool along_x, int v) {
        return along_x ? stored_x(v) : stored_y(v);
    };

    // Lines across the stored rows are selected by column; lines along them arrive as rows.
    const std::vector<int>& cross0 = transposed_ ? y0_ : x0_;
    const std::vector<int>& cross1 = transposed_ ? y1_ : x1_;
    const std::vector<int>& down0 = transposed_ ? x0_ : y0_;
    const std::vector<int>& down1 = transposed_ ? x1_ : y1_;
    const bool cross_is_x = !transposed_;

    std::vector<int> slot(static_cast<size_t>(stored_width), -1);
    for (size_t i = 0; i < cross0.size(); ++i) {
        slot[row_of_line(cross_is_x, cross0[i])] = 0;
        slot[row_of_line(cross_is_x, cross1[i])] = 0;
    }
    for (int c = 0; c < stored_width; ++c)
        if (slot[c] == 0) {
            slot[c] = static_cast<int>(columns_.size());
            columns_.push_back(c);
        }
    slot0_.resize(cross0.size());
    slot1_.resize(cross0.size());
    for (size_t i = 0; i < cross0.size(); ++i) {
        slot0_[i] = 3 * slot[row_of_line(cross_is_x, cross0[i])];
        slot1_[i] = 3 * slot[row_of_line(cross_is_x, cross1[i])];
    }

    wanted_.assign(static_cast<size_t>(stored_height), 0);
    completes_at_.resize(static_cast<size_t>(stored_height));
    row0_.resize(down0.size());
    row1_.resize(down0.size());
    for (size_t i = 0; i < down0.size(); ++i) {
        const int r0 = row0_[i] = row_of_line(!cross_is_x, down0[i]);
        const int r1 = row1_[i] = row_of_line(!cross_is_x, down1[i]);
        wanted_[r0] = wanted_[r1] = 1;
        completes_at_[std::max(r0, r1)].push_back(static_cast<int>(i));
    }
    out_.create(height, width, CV_8UC3);
}

void FitSampler::add(int row, const unsigned char* bgr) {
    if (!wants(row))
        return;
    if (row <= current_row_)
        throw std::logic_error("picture rows must come in ascending order");
    std::swap(previous_, current_);
    previous_row_ = current_row_;
    current_.assign(bgr, bgr + columns_.size() * 3);
    current_row_ = row;

    const auto source = [&](int r) -> const unsigned char* {
        if (r == current_row_)
            return current_.data();
        if (r == previous_row_)
            return previous_.data();
        throw std::logic_error("a picture row needed for resizing was left out");
    };
    for (int i : completes_at_[row]) {
        if (transposed_)
            emit_column(i, source(row0_[i]), source(row1_[i]));
        else
            emit_row(i, source(row0_[i]), source(row1_[i]));
    }
}

void FitSampler::emit_row(int dy, const unsigned char* a, const unsigned char* b) {
    unsigned char* out = out_.ptr(dy);
    const int* slot0 = slot0_.data();
    const int* slot1 = slot1_.data();
    if (area_) {
        average_line(out, 3, width_, slot0, slot1, a, b);
    } else {
        const int wa = by0_[dy], wb = by1_[dy];
        const short* ax0 = ax0_.data();
        const short* ax1 = ax1_.data();
        for (int dx = 0; dx < width_; ++dx, out += 3) {
            const int i0 = slot0[dx], i1 = slot1[dx];
            const int w0 = ax0[dx], w1 = ax1[dx];
            for (int c = 0; c < 3; ++c)
                out[c] = vertical(a[i0 + c] * w0 + a[i1 + c] * w1, b[i0 + c] * w0 + b[i1 + c] * w1,
                                  wa, wb);
        }
    }
    ++emitted_;
}

void FitSampler::emit_column(int dx, const unsigned char* a, const unsigned char* b) {
    // a: oriented column x0, b: column x1, both held at the oriented rows' slots.
    const size_t step = out_.step;
    unsigned char* out = out_.ptr(0) + dx * 3;
    if (area_) {
        average_line(out, step, height_, slot0_.data(), slot1_.data(), a, b);
    } else {
        const int w0 = ax0_[dx], w1 = ax1_[dx];
        for (int dy = 0; dy < height_; ++dy, out += step) {
            const int j0 = slot0_[dy], j1 = slot1_[dy];
            for (int c = 0; c < 3; ++c)
                out[c] = vertical(a[j0 + c] * w0 + b[j0 + c] * w1, a[j1 + c] * w0 + b[j1 + c] * w1,
                                  by0_[dy], by1_[dy]);
        }
    }
    ++emitted_;
}

cv::Mat FitSampler::take() {
    if (emitted_ != (transposed_ ? width_ : height_))
        throw std::logic_error("the picture was resized before all its rows came");
    return std::move(out_);
}

} // namespace imaging
