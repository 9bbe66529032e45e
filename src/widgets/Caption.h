// The line at the viewer's top right that says which photo is shown and where it stands:
// "k/N name", or "album k/N name" for a photo of an album; nothing while no photo is shown. A
// frame of a burst adds "连拍 k/n", and its sharpness against the burst's sharpest frame
// "清晰度 N" (the sharpest is 100); "锁定" says that the zoom lock is on.
#pragma once

#include "tk/font.h"
#include "tk/interp.h"
#include "tk/widget.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

// Where the photo shown stands, as the caption tells it.
struct Whereabouts {
    std::string album;            // empty for the photo strip
    size_t k = 0;                 // its place, from 1; 0 when it is in no strip
    size_t n = 0;                 // the number of photos there
    std::string name;             // the file's base name
    std::string note;             // said after the name when not empty (what the picture shown is)
    size_t burst_k = 0;           // its place in its burst, from 1; 0 when it is in none
    size_t burst_n = 0;           // the frames of that burst
    std::optional<int> sharpness; // of a frame of a burst, 0..100, when it was measured
    bool locked = false;          // the zoom lock is on: said as "锁定"
};

class Caption {
  public:
    // A label on `viewer` in the control font `font` on the controls' background.
    Caption(const tk::Widget& viewer, tk::Obj font);
    ~Caption();
    Caption(const Caption&) = delete;
    Caption& operator=(const Caption&) = delete;

    // The caption's text for `w`: "k/N name", "album k/N name", or the name alone; then the
    // burst ("连拍 k/n", "清晰度 N"), the note and "锁定".
    static std::string text_for(const Whereabouts& w);
    // Shows `text`, or takes the caption away when it is empty.
    void set(const std::string& text);
    void set_font(tk::Obj font);
    const tk::Widget& label() const { return label_; }
    // The text asked for (the label may show it shortened to fit).
    const std::string& text() const { return text_; }
    // The widest the caption may be, as a fraction of the viewer's width: it stays clear of the
    // middle, where the picture's centre lies.
    static constexpr double max_width = 0.45;

  private:
    void fit();
    tk::Widget viewer_;
    tk::Widget label_;
    tk::Obj font_;
    tk::FontHold fonts_; // the sizes tried: the text changes with every photo shown
    std::string text_;
    std::unique_ptr<tk::Command> resized_;
};
