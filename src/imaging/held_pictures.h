// The fitted pictures of the photos the viewer showed last, newest first, so that showing one
// of them again needs no decode: Control-z after a number key brings back the photo the key
// moved, and "Next" then comes to the one shown meanwhile. Only the GUI thread uses it.
#pragma once

#include "base/file_stamp.h"

#include <opencv2/core.hpp>

#include <deque>
#include <optional>
#include <string>

namespace imaging {

class HeldPictures {
  public:
    struct Picture {
        std::string path;
        base::FileStamp stamp;
        int W = 0; // the canvas it was fitted to
        int H = 0;
        int full_width = 0; // the photo's own size
        int full_height = 0;
        cv::Mat fitted;
        cv::Mat full;             // the full picture, when the worker does not make it
        bool approximate = false; // see imaging::FitDecode
    };

    // Keeps `picture` as the newest, in place of an older one of the same photo; the oldest
    // goes beyond tuning::viewer_held_pictures.
    void keep(Picture picture);
    // The picture of `path` fitted to a W x H canvas, while the file is as it was then.
    std::optional<Picture> find(const std::string& path, int W, int H) const;
    // The exact picture of `path` in place of the approximate one it held.
    void make_exact(const std::string& path, const base::FileStamp& stamp, const cv::Mat& fitted);

  private:
    std::deque<Picture> pictures_;
};

} // namespace imaging
