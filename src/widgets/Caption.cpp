/*
 * Builds the caption's text and keeps it within its share of the viewer's width. The whole text
 * stays in text_; set, set_font and a resize of the viewer go through fit, which starts again from
 * that text, so a caption shortened earlier grows back when there is room.
 */
#include "widgets/Caption.h"

#include "widgets/ControlFont.h"

#include <algorithm>
#include <vector>

std::string Caption::text_for(const Whereabouts& w) {
    std::string out;
    // With k at 0 the album is left out as well. Album Trip, photo 3 of 12, locked, gives "Trip
    // 3/12 a.jpg 锁定".
    if (w.k > 0) {
        if (!w.album.empty())
            out = w.album + " ";
        out += std::to_string(w.k) + "/" + std::to_string(w.n) + " ";
    }
    out += w.name;
    if (w.burst_k > 0) {
        out += " 连拍 " + std::to_string(w.burst_k) + "/" + std::to_string(w.burst_n);
        if (w.sharpness)
            out += " 清晰度 " + std::to_string(*w.sharpness);
    }
    if (!w.note.empty())
        out += " " + w.note;
    if (w.locked)
        out += " 锁定";
    return out;
}

Caption::Caption(const tk::Widget& viewer, tk::Obj font)
    : viewer_(viewer), font_(std::move(font)), fonts_(viewer.interp()) {
    auto& in = viewer.interp();
    label_ = tk::Widget::create(in, "label", viewer_, "-background", "#aaa", "-padx", 4, "-pady", 0,
                                "-font", font_);
    resized_ = std::make_unique<tk::Command>(
        in, tk::procedure([this](const std::vector<tk::Obj>&) { fit(); }));
    // Beside the viewer's own <Configure> bindings, if it has any.
    in.call("bind", viewer_.path(), "<Configure>", "+" + resized_->script());
}

Caption::~Caption() = default;

void Caption::set(const std::string& text) {
    text_ = text;
    if (text_.empty()) {
        label_.configure("-text", "");
        viewer_.interp().call("place", "forget", label_.path());
        return;
    }
    label_.place("-relx", 0.99, "-rely", 0.01, "-anchor", "ne");
    fit();
}

void Caption::set_font(tk::Obj font) {
    font_ = std::move(font);
    fit();
}

void Caption::fit() {
    if (text_.empty())
        return;
    // A viewer 1000 pixels wide gives 450.
    const int room = std::max(1, static_cast<int>(viewer_.winfo("width") * max_width));
    label_.configure("-text", text_);
    fit_control_font(label_, font_, room, true, &fonts_);
    // Still too long at the smallest size: the middle of the text gives way to "…", so that the
    // place at the front and the end of the name stay readable.
    std::vector<size_t> starts; // where each UTF-8 character begins
    // Bytes of the form 10xxxxxx continue a character, so a cut at one of these starts never
    // splits one.
    for (size_t i = 0; i < text_.size(); ++i)
        if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    const size_t chars = starts.size();
    for (size_t drop = 1; drop < chars && label_.winfo("reqwidth") > room; ++drop) {
        const size_t keep = chars - drop;
        // Of 10 characters with 3 dropped, 7 are kept: 4 in front and 3 at the back.
        const size_t front = (keep + 1) / 2;
        const size_t back = keep - front;
        // When a single character is kept, back is 0 and starts[chars] would lie past the end.
        label_.configure("-text", text_.substr(0, starts[front]) + "…" +
                                      (back ? text_.substr(starts[chars - back]) : ""));
    }
}
