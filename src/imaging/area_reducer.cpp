#include "imaging/area_reducer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace imaging {

std::vector<AreaReducer::Share> AreaReducer::shares(int src, int dst) {
    // Destination pixel d covers source [d * scale, (d + 1) * scale).
    const double scale = static_cast<double>(src) / dst;
    std::vector<Share> out;
    for (int s = 0; s < src; ++s) {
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

AreaReducer::AreaReducer(int src_w, int src_h, int dst_w, int dst_h)
    : src_w_(src_w), src_h_(src_h), dst_w_(dst_w), dst_h_(dst_h) {
    if (dst_w < 1 || dst_h < 1 || dst_w > src_w || dst_h > src_h)
        throw std::invalid_argument("area reduction needs 1 <= destination <= source sides");
    columns_ = shares(src_w, dst_w);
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
    std::swap(sums_[0], sums_[1]);
    std::fill(sums_[1].begin(), sums_[1].end(), 0.0);
    ++open_;
}

void AreaReducer::add_row(const unsigned char* row) {
    if (fed_ >= src_h_)
        throw std::logic_error("more rows than the picture has");
    std::fill(line_.begin(), line_.end(), 0.0);
    for (const Share& c : columns_) {
        const unsigned char* p = row + static_cast<size_t>(c.src) * 3;
        double* l = line_.data() + static_cast<size_t>(c.dst) * 3;
        l[0] += p[0] * c.weight;
        l[1] += p[1] * c.weight;
        l[2] += p[2] * c.weight;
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
    while (open_ < dst_h_ && (open_ + 1) * scale <= fed_ + 1e-9)
        finish_row(open_);
}

cv::Mat AreaReducer::take() {
    if (fed_ != src_h_)
        throw std::logic_error("the picture was not fed whole");
    while (open_ < dst_h_)
        finish_row(open_);
    return std::move(out_);
}

} // namespace imaging
