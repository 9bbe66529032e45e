/*
 * Asks whether to restore the last selection and passes on one answer. The constructor makes two
 * commands, ties the buttons, the keys and the title bar's close button to them, places the window
 * while it is hidden and then shows it. Whichever command runs first destroys the window and then
 * calls its callback. close() and the destructor take the window away without an answer.
 */
#include "widgets/RestoreOffer.h"

#include <tk.h>

namespace {

const char* const offer_title = "恢复选片";
const char* const offer_text = "上次的选片没有保存。是否恢复？";
const char* const restore_text = "恢复";
const char* const discard_text = "放弃";
constexpr int offer_gap = 8;

} // namespace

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
    // Bound on the toplevel, so Return restores even while the discard button has the focus;
    // "-default active" only changes how the button is drawn.
    top_.bind("<Return>", on_restore);
    top_.bind("<KP_Enter>", on_restore);
    top_.bind("<Escape>", on_discard);

    place_beside_main();
    in.call("wm", "deiconify", top_.path());
    in.call("focus", restore_.path());
}

RestoreOffer::~RestoreOffer() {
    tk::try_call("cannot close the restore offer", [&] { close(); });
}

// The order of the two tests matters: the first asks Tk's C API, which still answers when the
// commands that exists() needs are gone.
bool RestoreOffer::is_open() const {
    // Once the main window is destroyed, so is the offer (and Tk's commands with it).
    return Tk_MainWindow(in_.raw()) != nullptr && top_.exists();
}

void RestoreOffer::close() {
    if (is_open())
        top_.destroy();
}

// The leading :: picks the free function; without it the name would find this member, which takes
// no arguments.
void RestoreOffer::place_beside_main() {
    ::place_beside_main(in_, top_, offer_gap);
}
