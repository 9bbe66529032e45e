#include "widgets/BesideMain.h"

#include <algorithm>
#include <string>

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

void place_beside_main(tk::Interp& in, const tk::Widget& top, int gap) {
    in.call("update", "idletasks");
    auto q = [&](const char* what, const std::string& w) {
        return tk::to_int(in, in.call("winfo", what, w));
    };
    // The window manager's frame: its origin from "wm geometry", its borders from how far the
    // inner window sits from that origin (the right and bottom borders taken as the left one).
    auto geometry = tk::to_list(in, in.call("scan", in.call("wm", "geometry", "."), "%dx%d+%d+%d"));
    const int inner_x = q("rootx", "."), inner_y = q("rooty", ".");
    const int frame_x = geometry.size() == 4 ? tk::to_int(in, geometry[2]) : inner_x;
    const int frame_y = geometry.size() == 4 ? tk::to_int(in, geometry[3]) : inner_y;
    const int border = std::max(0, inner_x - frame_x);
    ScreenRect main{std::min(frame_x, inner_x), std::min(frame_y, inner_y),
                    q("width", ".") + 2 * border,
                    q("height", ".") + std::max(0, inner_y - frame_y) + border};
    // The window's own frame is not known before it is shown; allow the main window's.
    const int width = q("reqwidth", top.path()) + 2 * border;
    const int height = q("reqheight", top.path()) + std::max(0, inner_y - frame_y) + border;
    auto [x, y] =
        offer_position(main, width, height, q("screenwidth", "."), q("screenheight", "."), gap);
    in.call("wm", "geometry", top.path(), "+" + std::to_string(x) + "+" + std::to_string(y));
}
