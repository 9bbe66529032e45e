/*
 * Keeps a Tk photo image alive through its name alone: the pixels live in the interpreter, and
 * each put() looks the image up again by that name. A null in_ means the object owns no image,
 * which is the state that moving and release() leave behind.
 */
#include "tk/photo.h"

#include <tk.h>

namespace tk {

Photo::Photo(Interp& in) : in_(&in), name_("::pc::img" + in.unique("")) {
    in.call("image", "create", "photo", name_);
}

Photo::Photo(Interp& in, const std::uint8_t* bgr, int width, int height, std::size_t stride)
    : Photo(in) {
    // The delegated constructor has already completed the object, so if put() throws, the
    // destructor still deletes the new image.
    put(bgr, width, height, stride);
}

Photo::Photo(Photo&& other) noexcept : in_(other.in_), name_(std::move(other.name_)) {
    other.in_ = nullptr;
}

Photo& Photo::operator=(Photo&& other) noexcept {
    if (this != &other) {
        // Must come before name_ is overwritten, or the old image would stay in the interpreter
        // with no owner.
        release();
        in_ = other.in_;
        name_ = std::move(other.name_);
        other.in_ = nullptr;
    }
    return *this;
}

Photo::~Photo() {
    release();
}

void Photo::release() noexcept {
    if (in_ && in_->raw() && !Tcl_InterpDeleted(in_->raw())) {
        Tcl_Obj* words[] = {Tcl_NewStringObj("image", -1), Tcl_NewStringObj("delete", -1),
                            Tcl_NewStringObj(name_.c_str(), -1)};
        // Tcl_EvalObjv needs the caller to hold a reference to each word during the call.
        for (auto* w : words)
            Tcl_IncrRefCount(w);
        // Tk deletes every image with the main window; only a failure before that is news.
        if (Tcl_EvalObjv(in_->raw(), 3, words, TCL_EVAL_GLOBAL) != TCL_OK && in_->has_main_window())
            report_failure("deleting a photo image", Tcl_GetStringResult(in_->raw()));
        for (auto* w : words)
            Tcl_DecrRefCount(w);
    }
    in_ = nullptr;
}

void Photo::put(const std::uint8_t* bgr, int width, int height, std::size_t stride) {
    Tk_PhotoHandle handle = Tk_FindPhoto(in_->raw(), name_.c_str());
    if (!handle)
        throw Error("photo image " + name_ + " does not exist");
    Tk_PhotoImageBlock block;
    block.pixelPtr = const_cast<unsigned char*>(bgr);
    block.width = width;
    block.height = height;
    // Row y starts at y * stride: 5 pixels fill 15 bytes, but with stride 16 row 1 starts at byte
    // 16.
    block.pitch = static_cast<int>(stride);
    block.pixelSize = 3;
    // B,G,R in memory; an alpha offset outside the pixel means "no alpha".
    block.offset[0] = 2;
    block.offset[1] = 1;
    block.offset[2] = 0;
    block.offset[3] = 3;
    // Putting a block can enlarge an image but not shrink it, so the size is set first.
    if (Tk_PhotoSetSize(in_->raw(), handle, width, height) != TCL_OK ||
        Tk_PhotoPutBlock(in_->raw(), handle, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) !=
            TCL_OK)
        throw Error(Obj(Tcl_GetObjResult(in_->raw())).str());
}

} // namespace tk
