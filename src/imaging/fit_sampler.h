// A photo resized to the size it is shown at, made from only the pixels the resize reads.
//
// OpenCV's 8-bit bilinear resize (cv::resize with INTER_LINEAR) reads, for each output pixel,
// two neighbouring columns of two neighbouring rows of its source; a picture shrunk five times
// reads one source pixel in six. FitSampler reproduces that resize bit for bit (its fixed-point
// weights and rounding, and the 2x2 average OpenCV takes instead when both sides halve exactly),
// with the EXIF orientation applied before it as decode_full applies it, while the picture as
// stored is handed to it row by row, each row holding only the columns it asks for. So a decoder
// can skip colour conversion for everything else, and nothing larger than a few rows is kept.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace imaging {

class FitSampler {
  public:
    // For a picture stored `stored_width` x `stored_height`, to be turned by EXIF `orientation`
    // (anything but 2..8 leaves it as stored) and resized to `width` x `height`. Throws
    // std::invalid_argument for a side below 1.
    FitSampler(int stored_width, int stored_height, int orientation, int width, int height);

    // The stored columns every row must hold, ascending.
    const std::vector<int>& columns() const { return columns_; }
    // Whether stored row `row` is read at all.
    bool wants(int row) const {
        return row >= 0 && row < static_cast<int>(wanted_.size()) && wanted_[row];
    }
    // Stored row `row`, B,G,R at columns(), in order. Rows come in ascending order; rows not
    // wanted may be left out.
    void add(int row, const unsigned char* bgr);
    // The resized picture, once every wanted row was added. Throws std::logic_error before.
    cv::Mat take();

  private:
    void emit_row(int dy, const unsigned char* a, const unsigned char* b);
    void emit_column(int dx, const unsigned char* a, const unsigned char* b);

    bool transposed_ = false; // stored rows are oriented columns (orientations 5 to 8)
    bool area_ = false;       // both sides halve exactly: 2x2 averages
    int width_ = 0;
    int height_ = 0;
    std::vector<int> columns_;
    std::vector<char> wanted_; // by stored row
    // Along the output's x axis (per dx) and y axis (per dy): the oriented source lines read
    // (line0, line1) and their weights (fixed point, 2048 = 1).
    std::vector<int> x0_, x1_, y0_, y1_;
    std::vector<short> ax0_, ax1_, by0_, by1_;
    // Where each oriented source line that lies across the stored rows sits in a stored row
    // handed to add(): byte offset, 3 x its index into columns().
    std::vector<int> slot0_, slot1_;
    // The stored rows each output line (transposed: column) reads.
    std::vector<int> row0_, row1_;
    // Output lines whose second source row arrives with stored row r.
    std::vector<std::vector<int>> completes_at_;
    std::vector<unsigned char> previous_, current_;
    int previous_row_ = -1, current_row_ = -1;
    int emitted_ = 0;
    cv::Mat out_;
};

} // namespace imaging
