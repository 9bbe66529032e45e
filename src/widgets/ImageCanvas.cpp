#include "widgets/ImageCanvas.h"

#include "app/PictureChooserApp.h"

ImageCanvas::ImageCanvas(PictureChooserApp& parent_, const std::vector<tk::Obj>& options)
    : parent(parent_) {
    auto& in = parent.interp();
    std::vector<tk::Obj> words{"canvas", tk::Widget::child_path(in, ".")};
    words.insert(words.end(), options.begin(), options.end());
    in.evalv(words);
    canvas_ = tk::Widget(in, words[1].str());
    canvas_.pack("-fill", "both", "-expand", 1);
}

ImageCanvas::~ImageCanvas() = default;

void ImageCanvas::load_image(const std::string&) {}
void ImageCanvas::updateFont() {}
