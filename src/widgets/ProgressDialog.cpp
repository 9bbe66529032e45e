/*
 * Shows a modal window that reports long work and lets the user ask for it to stop. The
 * constructor builds the window hidden, centres it over its owner and shows it; the <Map> event
 * that follows takes the grab. The code doing the work calls show() as it goes on. The button, the
 * keys and the title bar's close button lead to cancel(), which only passes the wish on: the
 * window stays until the object is destroyed.
 */
#include "widgets/ProgressDialog.h"

namespace {

const char* const cancel_text = "取消";
const char* const stopping_text = "正在取消……";
constexpr int bar_length = 320;  // pixels
constexpr int detail_width = 36; // characters: a long album name must not widen the dialog

} // namespace

std::string centred_position(int owner_x, int owner_y, int owner_width, int owner_height, int width,
                             int height) {
    // A dialog larger than its owner sticks out on both sides: an owner 300 wide at x 0 and a
    // dialog 340 wide give -20, written "+-20". Tk reads that as 20 pixels left of the screen's
    // left edge, while "-20" would count from the right edge.
    const int x = owner_x + (owner_width - width) / 2;
    const int y = owner_y + (owner_height - height) / 2;
    return "+" + std::to_string(x) + "+" + std::to_string(y);
}

ProgressDialog::ProgressDialog(const tk::Widget& owner, const std::string& title,
                               std::function<void()> on_cancel)
    : in_(owner.interp()), on_cancel_(std::move(on_cancel)),
      cancel_cmd_(in_, tk::procedure([this](const std::vector<tk::Obj>&) { cancel(); })),
      map_cmd_(in_, tk::procedure([this](const std::vector<tk::Obj>&) { on_map(); })) {
    top_ = tk::Widget::create(in_, "toplevel", owner);
    const std::string& top = top_.path();
    in_.call("wm", "withdraw", top);
    in_.call("wm", "title", top, title);
    in_.call("wm", "transient", top, owner.path());
    in_.call("wm", "resizable", top, 0, 0);
    in_.call("wm", "protocol", top, "WM_DELETE_WINDOW", cancel_cmd_.name());

    auto frame = tk::Widget::create(in_, "ttk::frame", top_, "-padding", 12);
    frame.pack("-fill", "both", "-expand", 1);
    count_ = tk::Widget::create(in_, "ttk::label", frame, "-text", "0 / 0");
    detail_ = tk::Widget::create(in_, "ttk::label", frame, "-text", "", "-width", detail_width);
    bar_ = tk::Widget::create(in_, "ttk::progressbar", frame, "-orient", "horizontal", "-mode",
                              "determinate", "-length", bar_length, "-maximum", 1, "-value", 0);
    button_ = tk::Widget::create(in_, "ttk::button", frame, "-text", cancel_text, "-command",
                                 cancel_cmd_.name());
    count_.grid("-row", 0, "-column", 0, "-sticky", "w");
    detail_.grid("-row", 1, "-column", 0, "-sticky", "w", "-pady",
                 tk::Obj::list(std::vector<tk::Obj>{0, 6}));
    bar_.grid("-row", 2, "-column", 0, "-sticky", "ew");
    button_.grid("-row", 3, "-column", 0, "-pady", tk::Obj::list(std::vector<tk::Obj>{10, 0}));

    // Space presses a focused ttk::button already; Return and Escape press it too. Bound on the
    // dialog, so they work wherever its focus is. Scripts made of our own widget path only.
    const std::string press = button_.path() + " invoke";
    for (const char* key : {"<Return>", "<KP_Enter>", "<Escape>"})
        in_.call("bind", top, key, press);
    in_.call("bind", top, "<Map>", map_cmd_.name());

    // The requested sizes read below are right only once Tk has laid out the grid, which it can do
    // while the window is withdrawn.
    in_.call("update", "idletasks");
    const int owner_x = owner.winfo("rootx"), owner_y = owner.winfo("rooty");
    in_.call("wm", "geometry", top,
             centred_position(owner_x, owner_y, owner.winfo("width"), owner.winfo("height"),
                              top_.winfo("reqwidth"), top_.winfo("reqheight")));
    in_.call("focus", button_.path());
    in_.call("wm", "deiconify", top);
}

ProgressDialog::~ProgressDialog() {
    tk::try_call("cannot close the progress window", [&] { top_.destroy(); });
}

void ProgressDialog::on_map() {
    // A grab needs a window on screen; <Map> of the dialog (and of its children, harmlessly
    // again) comes once it is.
    in_.call("focus", button_.path());
    in_.call("grab", "set", top_.path());
}

void ProgressDialog::show(int done, int total, const std::string& detail) {
    count_.configure("-text", std::to_string(done) + " / " + std::to_string(total));
    // A total of 0 gets a maximum of 1, so the bar still has a range and stays empty.
    bar_.configure("-maximum", std::max(total, 1), "-value", done);
    // After a cancel the count and the bar still move while the work winds down, but the line
    // keeps saying that it is stopping.
    if (!cancelled_)
        detail_.configure("-text", detail);
}

void ProgressDialog::cancel() {
    if (cancelled_)
        return;
    // Set before the callback runs, so that closing the window again does not call it twice; the
    // disabled button does not stop the title bar's close.
    cancelled_ = true;
    button_.configure("-state", "disabled");
    detail_.configure("-text", stopping_text);
    on_cancel_();
}
