/*
 * Shrinks a three-channel byte picture by weighted sums, one source row at a time. The constructor
 * works out once how source columns and rows overlap the destination ones. add_row then reduces a
 * row sideways into line_ and adds that, weighted by its vertical overlap, to the sums of the
 * destination rows it touches. finish_row turns a completed sum into bytes and moves the two-row
 * window down. All src_h_ rows must be fed, top to bottom, before take hands the picture over.
 */
#include "imaging/area_reducer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace imaging {

// The outer loop runs over source pixels, so the result is sorted by src, which add_row's cursor
// relies on. For 5 to 2 (scale 2.5), source 2 gives 0.5 to destination 0 and 0.5 to destination 1.
std::vector<AreaReducer::Share> AreaReducer::shares(int src, int dst) {
    // Destination pixel d covers source [d * scale, (d + 1) * scale).
    const double scale = static_cast<double>(src) / dst;
    std::vector<Share> out;
    for (int s = 0; s < src; ++s) {
        // Clamped because rounding in the division could otherwise give dst itself.
        const int first = std::min(dst - 1, static_cast<int>(s / scale));
        for (int d = first; d < dst && d * scale < s + 1; ++d) {
            const double lo = std::max<double>(s, d * scale);
            const double hi = std::min<double>(s + 1, (d + 1) * scale);
            if (hi > lo)
                out.push_back({s, d, hi - lo});
        }
    }
    return out;
}

std::vector<AreaReducer::Column> AreaReducer::columns(int src, int dst) {
    const double scale = static_cast<double>(src) / dst;
    std::vector<Column> out;
    for (int d = 0; d < dst; ++d) {
        const double lo = d * scale;
        // The last column ends at exactly src, so rounding can neither drop a sliver nor reach
        // past the row.
        const double hi = d + 1 == dst ? src : (d + 1) * scale;
        // For 5 to 2, column 0 is whole pixels [0, 2) plus half of pixel 2 on its right; column 1
        // is half of pixel 2 on its left plus [3, 5).
        Column c{static_cast<int>(std::ceil(lo)), static_cast<int>(std::floor(hi)), -1, -1, 0, 0};
        if (c.begin > lo) {
            c.left = c.begin - 1;
            c.left_weight = c.begin - lo;
        }
        if (hi > c.end && c.end < src) {
            c.right = c.end;
            c.right_weight = hi - c.end;
        }
        out.push_back(c);
    }
    return out;
}

AreaReducer::AreaReducer(int src_w, int src_h, int dst_w, int dst_h)
    : src_w_(src_w), src_h_(src_h), dst_w_(dst_w), dst_h_(dst_h) {
    // Destination sides no larger than the source keep the scale at 1 or more, so a source row
    // meets at most two destination rows and two sums suffice.
    if (dst_w < 1 || dst_h < 1 || dst_w > src_w || dst_h > src_h)
        throw std::invalid_argument("area reduction needs 1 <= destination <= source sides");
    columns_ = columns(src_w, dst_w);
    rows_ = shares(src_h, dst_h);
    line_.assign(static_cast<size_t>(dst_w) * 3, 0.0);
    for (auto& s : sums_)
        s.assign(static_cast<size_t>(dst_w) * 3, 0.0);
    out_.create(dst_h, dst_w, CV_8UC3);
}

void AreaReducer::finish_row(int y) {
    const double area =
        (static_cast<double>(src_w_) / dst_w_) * (static_cast<double>(src_h_) / dst_h_);
    unsigned char* o = out_.ptr(y);
    for (size_t i = 0; i < sums_[0].size(); ++i)
        o[i] = cv::saturate_cast<unsigned char>(sums_[0][i] / area);
    // The sums of row open_ + 1 become those of the new open_, and the emptied buffer serves the
    // row after.
    std::swap(sums_[0], sums_[1]);
    std::fill(sums_[1].begin(), sums_[1].end(), 0.0);
    ++open_;
}

void AreaReducer::add_row(const unsigned char* row) {
    if (fed_ >= src_h_)
        throw std::logic_error("more rows than the picture has");
    // Whole pixels summed in integers (the bulk of the work), the edges weighted.
    double* l = line_.data();
    for (const Column& c : columns_) {
        // 32 bits hold up to 16,843,009 samples of 255 per column.
        uint32_t b = 0, g = 0, r = 0;
        for (const unsigned char *p = row + size_t(c.begin) * 3, *e = row + size_t(c.end) * 3;
             p < e; p += 3) {
            b += p[0];
            g += p[1];
            r += p[2];
        }
        double sb = b, sg = g, sr = r;
        if (c.left >= 0) {
            const unsigned char* p = row + size_t(c.left) * 3;
            sb += p[0] * c.left_weight;
            sg += p[1] * c.left_weight;
            sr += p[2] * c.left_weight;
        }
        if (c.right >= 0) {
            const unsigned char* p = row + size_t(c.right) * 3;
            sb += p[0] * c.right_weight;
            sg += p[1] * c.right_weight;
            sr += p[2] * c.right_weight;
        }
        l[0] = sb;
        l[1] = sg;
        l[2] = sr;
        l += 3;
    }
    for (; next_row_share_ < rows_.size() && rows_[next_row_share_].src == fed_;
         ++next_row_share_) {
        const Share& r = rows_[next_row_share_];
        if (r.dst < open_ || r.dst > open_ + 1) // cannot happen while dst <= src
            throw std::logic_error("area reduction lost its row");
        std::vector<double>& s = sums_[r.dst - open_];
        for (size_t i = 0; i < s.size(); ++i)
            s[i] += line_[i] * r.weight;
    }
    ++fed_;
    // A destination row is complete once no later source row reaches it.
    const double scale = static_cast<double>(src_h_) / dst_h_;
    // The tolerance absorbs rounding in the product. For 5 rows to 2, row 0 is finished after the
    // third source row (2.5 <= 3) and row 1 after the fifth.
    while (open_ < dst_h_ && (open_ + 1) * scale <= fed_ + 1e-9)
        finish_row(open_);
}

cv::Mat AreaReducer::take() {
    if (fed_ != src_h_)
        throw std::logic_error("the picture was not fed whole");
    while (open_ < dst_h_)
        finish_row(open_);
    // Moving leaves out_ empty, so the picture can be taken once.
    return std::move(out_);
}

} // namespace imaging
