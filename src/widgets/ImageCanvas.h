// The viewer: a canvas that shows one photo fitted to it, with zoom, pan, rotation,
// previous/next and a slideshow, and its own controls on top.
#pragma once

#include "tk/interp.h"
#include "tk/widget.h"

#include <string>
#include <type_traits>
#include <vector>

class PictureChooserApp;

class ImageCanvas {
  public:
    // Creates the canvas as a child of the main window; `options` go to the Tk canvas as they
    // are (the main window passes "-background" "#aaa").
    template <class... A>
    requires(!(std::is_same_v<std::decay_t<A>, std::vector<tk::Obj>> ||
               ...)) explicit ImageCanvas(PictureChooserApp& parent, A&&... options)
        : ImageCanvas(parent, std::vector<tk::Obj>{tk::Obj(std::forward<A>(options))...}) {}
    ImageCanvas(PictureChooserApp& parent, const std::vector<tk::Obj>& options);
    ~ImageCanvas();
    ImageCanvas(const ImageCanvas&) = delete;
    ImageCanvas& operator=(const ImageCanvas&) = delete;

    const tk::Widget& widget() const { return canvas_; }

    void load_image(const std::string& image_path);
    void updateFont();

  private:
    PictureChooserApp& parent;
    tk::Widget canvas_;
};
