#include "widgets/RestoreOffer.h"

#include <tk.h>

#include <algorithm>
#include <iostream>

namespace {

const char* const offer_title = "恢复选片";
const char* const offer_text = "上次的选片没有保存。是否恢复？";
const char* const restore_text = "恢复";
const char* const discard_text = "放弃";
constexpr int offer_gap = 8;

} // namespace

std::pair<int, int> offer_position(const ScreenRect& main, int width, int height, int screen_width,
                                   int screen_height, int gap) {
    // Along the side it sits on, keep it aligned with the main window as far as the screen lets.
    auto clamp_x = [&](int x) { return std::max(0, std::min(x, screen_width - width)); };
    auto clamp_y = [&](int y) { return std::max(0, std::min(y, screen_height - height)); };
    const int right = main.x + main.width + gap;
    if (right + width <= screen_width)
        return {right, clamp_y(main.y)};
    const int below = main.y + main.height + gap;
    if (below + height <= screen_height)
        return {clamp_x(main.x), below};
    const int left = main.x - gap - width;
    if (left >= 0)
        return {left, clamp_y(main.y)};
    const int above = main.y - gap - height;
    if (above >= 0)
        return {clamp_x(main.x), above};
    return {std::max(0, screen_width - width), std::max(0, screen_height - height)};
}

RestoreOffer::RestoreOffer(tk::Interp& in, tk::Obj font, std::function<void()> restore,
                           std::function<void()> discard)
    : in_(in) {
    // Each answer closes the window before it acts, so an answer counts once.
    auto answer = [this](std::function<void()> fn) {
        return tk::procedure([this, fn = std::move(fn)](const std::vector<tk::Obj>&) {
            if (!is_open())
                return;
            close();
            fn();
        });
    };
    commands_.reserve(2); // the references below must stay valid
    auto& on_restore = commands_.emplace_back(in, answer(std::move(restore)));
    auto& on_discard = commands_.emplace_back(in, answer(std::move(discard)));

    top_ = tk::Widget::create(in, "toplevel", tk::Widget::root(in));
    in.call("wm", "withdraw", top_.path()); // shown once it has its place
    in.call("wm", "title", top_.path(), offer_title);
    in.call("wm", "resizable", top_.path(), 0, 0);
    in.call("wm", "transient", top_.path(), ".");
    in.call("wm", "protocol", top_.path(), "WM_DELETE_WINDOW", on_discard.name());
    auto text = tk::Widget::create(in, "label", top_, "-text", offer_text, "-font", font);
    auto buttons = tk::Widget::create(in, "frame", top_);
    restore_ = tk::Widget::create(in, "button", buttons, "-text", restore_text, "-font", font,
                                  "-default", "active", "-command", on_restore.name());
    discard_ = tk::Widget::create(in, "button", buttons, "-text", discard_text, "-font", font,
                                  "-command", on_discard.name());
    text.pack("-side", "top", "-padx", 16, "-pady", tk::Obj::list(std::vector<tk::Obj>{14, 8}));
    buttons.pack("-side", "top", "-pady", tk::Obj::list(std::vector<tk::Obj>{4, 12}));
    restore_.pack("-side", "left", "-padx", 8);
    discard_.pack("-side", "left", "-padx", 8);
    top_.bind("<Return>", on_restore);
    top_.bind("<KP_Enter>", on_restore);
    top_.bind("<Escape>", on_discard);

    place_beside_main();
    in.call("wm", "deiconify", top_.path());
    in.call("focus", restore_.path());
}

RestoreOffer::~RestoreOffer() {
    try {
        close();
    } catch (const std::exception& e) {
        std::cerr << "cannot close the restore offer: " << e.what() << std::endl;
    }
}

bool RestoreOffer::is_open() const {
    // Once the main window is destroyed, so is the offer (and Tk's commands with it).
    return Tk_MainWindow(in_.raw()) != nullptr && top_.exists();
}

void RestoreOffer::close() {
    if (is_open())
        top_.destroy();
}

void RestoreOffer::place_beside_main() {
    in_.call("update", "idletasks");
    auto q = [&](const char* what, const std::string& w) {
        return tk::to_int(in_, in_.call("winfo", what, w));
    };
    // The window manager's frame: its origin from "wm geometry", its borders from how far the
    // inner window sits from that origin (the right and bottom borders taken as the left one).
    auto geometry =
        tk::to_list(in_, in_.call("scan", in_.call("wm", "geometry", "."), "%dx%d+%d+%d"));
    const int inner_x = q("rootx", "."), inner_y = q("rooty", ".");
    const int frame_x = geometry.size() == 4 ? tk::to_int(in_, geometry[2]) : inner_x;
    const int frame_y = geometry.size() == 4 ? tk::to_int(in_, geometry[3]) : inner_y;
    const int border = std::max(0, inner_x - frame_x);
    ScreenRect main{std::min(frame_x, inner_x), std::min(frame_y, inner_y),
                    q("width", ".") + 2 * border,
                    q("height", ".") + std::max(0, inner_y - frame_y) + border};
    // The offer's own frame is not known before it is shown; allow the main window's.
    const int width = q("reqwidth", top_.path()) + 2 * border;
    const int height = q("reqheight", top_.path()) + std::max(0, inner_y - frame_y) + border;
    auto [x, y] = offer_position(main, width, height, q("screenwidth", "."), q("screenheight", "."),
                                 offer_gap);
    in_.call("wm", "geometry", top_.path(), "+" + std::to_string(x) + "+" + std::to_string(y));
}
