// The main window's keys: browsing, slideshow, rotation and zoom act on the viewer; the number
// keys and Control-z move photos between the photo strip and the albums; Home and End go to the
// ends of the photo strip, ? and F1 show the key help, z is the loupe and f the fit.
#include "app/PictureChooserApp.h"

#include "widgets/ImageCanvas.h"

#include <utility>

namespace {

// Keys on the main window, as {event, key name passed to on_key}.
const std::vector<std::pair<std::string, std::string>>& key_bindings() {
    static const auto keys = [] {
        std::vector<std::pair<std::string, std::string>> k = {
            {"<Key-Left>", "Left"},     {"<Key-Right>", "Right"},
            {"<Key-space>", "space"},   {"<Key-r>", "r"},
            {"<Key-plus>", "plus"},     {"<Key-KP_Add>", "plus"},
            {"<Key-minus>", "minus"},   {"<Key-KP_Subtract>", "minus"},
            {"<Key-Home>", "Home"},     {"<Key-End>", "End"},
            {"<Key-question>", "help"}, {"<Key-F1>", "help"},
            {"<Key-z>", "z"},           {"<Key-f>", "f"},
        };
        // The number keys, on the main keyboard and on the keypad, name album rows.
        for (char d = '1'; d <= '9'; ++d) {
            k.emplace_back(std::string("<Key-") + d + ">", std::string(1, d));
            k.emplace_back(std::string("<Key-KP_") + d + ">", std::string(1, d));
        }
        // As for Tk's own undo: with Caps Lock on, X reports the key as "Z".
        k.emplace_back("<Control-Key-z>", "undo");
        k.emplace_back("<Control-Lock-Key-Z>", "undo");
        return k;
    }();
    return keys;
}

} // namespace

void PictureChooserApp::bind_keys() {
    auto& key = commands_.emplace_back(interp_, tk::procedure([this](const auto& a) {
                                           tk::check_args(a, 2, "key window");
                                           on_key(a[0].str(), a[1].str());
                                       }));
    for (const auto& [event, name] : key_bindings())
        interp_.call("bind", ".", event, key.script(name + " %W"));
}

void PictureChooserApp::on_key(const std::string& key, const std::string& focus) {
    // Typing an album name must not browse photos.
    if (typing_album_name(focus) || !display_convas_)
        return;
    ImageCanvas& viewer = *display_convas_;
    if (key == "Left") {
        viewer.pre_image();
    } else if (key == "Right") {
        viewer.next_image();
    } else if (key == "space") {
        // A focused button acts on space itself; playing as well would undo a press on "Play".
        const std::string cls = interp_.call("winfo", "class", focus).str();
        if (cls == "Button" || cls == "Checkbutton" || cls == "Radiobutton")
            return;
        viewer.auto_play();
    } else if (key == "r") {
        viewer.rotate_image();
    } else if (key == "plus" || key == "minus") {
        viewer.zoom(key == "plus");
    } else if (key.size() == 1 && key[0] >= '1' && key[0] <= '9') {
        put_shown_into_album(key[0] - '0');
    } else if (key == "undo") {
        undo_move();
    } else if (key == "Home" || key == "End") {
        show_end_of_strip(key == "End");
    } else if (key == "help") {
        show_help();
    } else if (key == "z") {
        viewer.loupe();
    } else if (key == "f") {
        viewer.fit_view();
    }
}
