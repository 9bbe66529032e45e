// Shrinking a picture that arrives row by row, by area averaging (each output pixel is the mean
// of the source area it covers, as cv::INTER_AREA computes it), so that a picture of any size
// can be reduced while holding only one row of it and one row of sums.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace imaging {

class AreaReducer {
  public:
    // Reduces a src_w x src_h B,G,R picture to dst_w x dst_h; each destination side must be
    // at least 1 and at most the source side (std::invalid_argument otherwise).
    AreaReducer(int src_w, int src_h, int dst_w, int dst_h);

    // Feeds the next source row (src_w x 3 bytes), top to bottom.
    void add_row(const unsigned char* row);

    // The reduced picture, once every source row was fed (std::logic_error before).
    cv::Mat take();

  private:
    struct Share {
        int src;
        int dst;
        double weight; // length of the overlap, in source pixels
    };
    // Destination column d: whole source pixels [begin, end) and partly covered ones at its
    // edges (index -1 when there is none).
    struct Column {
        int begin, end;
        int left, right;
        double left_weight, right_weight;
    };
    static std::vector<Share> shares(int src, int dst);
    static std::vector<Column> columns(int src, int dst);
    void finish_row(int y);

    int src_w_, src_h_, dst_w_, dst_h_;
    std::vector<Column> columns_;
    std::vector<Share> rows_; // sorted by source row
    size_t next_row_share_ = 0;
    int fed_ = 0;
    int open_ = 0; // the first destination row not written yet
    std::vector<double> line_;
    std::vector<double> sums_[2]; // destination rows open_ and open_ + 1
    cv::Mat out_;
};

} // namespace imaging
