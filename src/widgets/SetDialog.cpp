#include "widgets/SetDialog.h"

#include "tk/dialogs.h"
#include "widgets/ControlFont.h"
#include "widgets/MainWindow.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <stdexcept>

namespace {

const char* const dialog_title = "设置";
const char* const size_caption = "字体大小";
const char* const folder_option_caption = "按相册存储图片";
const char* const save_failed_title = "保存设置失败";
const char* const save_failed_text = "设置已生效，但没有保存到设置文件：\n";
// The options added under "按相册存储图片", one row each, in this order. One that only means
// something with the album folders (`needs_folders`) can be changed only while they are on.
struct AddedOption {
    const char* key;
    const char* caption;
    bool needs_folders = false;
};
const AddedOption added_options[] = {
    {"small_pictures", "表格中嵌入小图"},
    {"original_copies", "相册文件夹保存原图", true},
    {"xmp_sidecars", "写入 XMP 附属文件"},
};
constexpr int dialog_width = 300;
constexpr int dialog_height = 200;
constexpr int first_size = 8;
constexpr int last_size = 32;

} // namespace

std::string dialog_position(int parent_x, int parent_y, int parent_width, int parent_height) {
    // Exact division, then truncation toward zero: -0.5 becomes 0, -188.5 becomes -188.
    const auto x = static_cast<long long>(std::trunc(parent_x + (parent_width - 400) / 2.0));
    const auto y = static_cast<long long>(std::trunc(parent_y + (parent_height - 300) / 2.0));
    return "+" + std::to_string(x) + "+" + std::to_string(y);
}

std::optional<int> whole_number(const std::string& text) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t begin = 0, end = text.size();
    while (begin < end && space(text[begin]))
        ++begin;
    while (end > begin && space(text[end - 1]))
        --end;
    // from_chars takes a '-' itself; a '+' is ours to skip, but only one, and not before '-'.
    if (begin < end && text[begin] == '+') {
        ++begin;
        if (begin == end || text[begin] == '+' || text[begin] == '-')
            return std::nullopt;
    }
    int value = 0;
    const auto [stop, ec] = std::from_chars(text.data() + begin, text.data() + end, value);
    if (ec != std::errc() || stop != text.data() + end)
        return std::nullopt;
    return value;
}

OptionToggle::OptionToggle(tk::Interp& in, std::string key_)
    : key(std::move(key_)), var(in, "::pc::" + key) {}

SetDialog::SetDialog(MainWindow& parent_, UpdateUI updateUI)
    : parent(parent_), edit_size(parent_.interp(), "::pc::edit_size"),
      toggle_var(parent_.interp(), "::pc::toggle_var"), updateUI_(std::move(updateUI)) {
    auto& in = parent.interp();
    const auto& s = parent.settings();
    top_ = tk::Widget::create(in, "toplevel", parent.root());
    const std::string cancel =
        commands_
            .emplace_back(in,
                          tk::procedure([this](const std::vector<tk::Obj>&) { cancel_settings(); }))
            .name();
    // The title bar's close button is Cancel.
    in.call("wm", "protocol", top_.path(), "WM_DELETE_WINDOW", cancel);
    in.call("wm", "title", top_.path(), dialog_title);
    in.call("wm", "geometry", top_.path(),
            std::to_string(dialog_width) + "x" + std::to_string(dialog_height));

    const int parent_width = parent.root().winfo("width");
    const int parent_height = parent.root().winfo("height");
    const int parent_x = parent.root().winfo("rootx");
    const int parent_y = parent.root().winfo("rooty");
    in.call("wm", "geometry", top_.path(),
            dialog_position(parent_x, parent_y, parent_width, parent_height));

    top_.configure("-background", s.text("bg_color"));
    const int button_row = 2 + static_cast<int>(std::size(added_options));
    for (int i = 0; i <= button_row; ++i)
        in.call("grid", "rowconfigure", top_.path(), i, "-weight", 1);
    for (int i : {0, 1})
        in.call("grid", "columnconfigure", top_.path(), i, "-weight", 1);

    const tk::Obj font = control_font(s);
    const auto place = [](const tk::Widget& w, int row, int column) {
        w.grid("-row", row, "-column", column, "-sticky", "nsew", "-pady", "10 0");
    };
    label_size = tk::Widget::create(in, "label", top_, "-text", size_caption, "-font", font);
    place(label_size, 0, 0);
    edit_size.set(s.text("text_size"));
    // tk_optionMenu keeps the variable's value when it exists already, so a size outside the
    // choices (40 from an edited file) shows until one is picked.
    const tk::Widget option_menu(in, tk::Widget::child_path(in, top_.path()));
    std::vector<tk::Obj> words{"tk_optionMenu", option_menu.path(), edit_size.name()};
    for (int size = first_size; size <= last_size; ++size)
        words.emplace_back(std::to_string(size));
    in.evalv(words);
    place(option_menu, 0, 1);
    option_menu.configure("-font", font);

    toggle_var.set(s.flag("sound_on"));
    const std::string folders_toggled =
        commands_
            .emplace_back(
                in, tk::procedure([this](const std::vector<tk::Obj>&) { enable_folder_options(); }))
            .name();
    bool_toggle =
        tk::Widget::create(in, "checkbutton", top_, "-text", folder_option_caption, "-variable",
                           toggle_var.name(), "-font", font, "-command", folders_toggled);
    place(bool_toggle, 1, 0);
    for (const AddedOption& option : added_options) {
        auto& toggle = *added_toggles.emplace_back(std::make_unique<OptionToggle>(in, option.key));
        toggle.needs_folders = option.needs_folders;
        toggle.var.set(s.flag(option.key));
        toggle.box = tk::Widget::create(in, "checkbutton", top_, "-text", option.caption,
                                        "-variable", toggle.var.name(), "-font", font);
        place(toggle.box, 1 + static_cast<int>(added_toggles.size()), 0);
    }
    enable_folder_options();

    const std::string ok =
        commands_
            .emplace_back(in,
                          tk::procedure([this](const std::vector<tk::Obj>&) { update_settings(); }))
            .name();
    const auto ok_button =
        tk::Widget::create(in, "button", top_, "-text", "OK", "-command", ok, "-font", font);
    place(ok_button, button_row, 0);
    const auto cancel_button = tk::Widget::create(in, "button", top_, "-text", "Cancel", "-command",
                                                  cancel, "-font", font);
    place(cancel_button, button_row, 1);

    // Tk on X11 drops "-alpha" given before the window is mapped, so map it first.
    in.call("update", "idletasks");
    grow_to_controls();
    in.call("wm", "attributes", top_.path(), "-alpha", s.text("alpha"));
}

void SetDialog::enable_folder_options() {
    // Disabled, a box keeps its tick: OK saves what the record had.
    const bool on = tk::to_bool(parent.interp(), toggle_var.get());
    for (const auto& toggle : added_toggles)
        if (toggle->needs_folders)
            toggle->box.configure("-state", on ? "normal" : "disabled");
}

void SetDialog::grow_to_controls() {
    // 300 x 200 holds the size and the first check box; the rows added under it, or a large
    // font, need more, and a cut-off caption or a hidden OK is worse than a taller dialog. The
    // position stays where it was.
    auto& in = parent.interp();
    const int width = std::max(dialog_width, top_.winfo("reqwidth"));
    const int height = std::max(dialog_height, top_.winfo("reqheight"));
    if (width != dialog_width || height != dialog_height)
        in.call("wm", "geometry", top_.path(),
                std::to_string(width) + "x" + std::to_string(height));
}

SetDialog::~SetDialog() {
    tk::try_call("closing the settings dialog", [&] {
        if (is_open())
            top_.destroy();
    });
}

const OptionToggle& SetDialog::added_toggle(const std::string& key) const {
    for (const auto& toggle : added_toggles)
        if (toggle->key == key)
            return *toggle;
    throw std::out_of_range("the settings dialog has no check box for " + key);
}

bool SetDialog::is_open() const {
    // Once the main window is gone Tk's commands are too, and with them every dialog.
    return parent.alive() && top_.exists();
}

void SetDialog::update_settings() {
    if (!is_open())
        return;
    auto& in = parent.interp();
    auto& s = parent.settings();
    const std::string size_text = edit_size.get().str();
    const std::optional<int> new_size = whole_number(size_text);
    if (!new_size)
        throw settings::Error("the font size \"" + size_text + "\" is not a whole number");
    const bool option_value = tk::to_bool(in, toggle_var.get());
    bool size_changed = false;

    // Compared as values, so a stored 1 counts as true and 16.0 as 16; anything else is
    // replaced by the dialog's boolean or integer.
    if (!settings::same_value(s.get("sound_on"), option_value))
        s.set("sound_on", option_value);
    // An added option left at its default stays out of a file that lacks it.
    for (const auto& toggle : added_toggles) {
        const bool value = tk::to_bool(in, toggle->var.get());
        if (!settings::same_value(s.get(toggle->key), value))
            s.set(toggle->key, value);
    }
    if (!settings::same_value(s.get("text_size"), *new_size)) {
        s.set("text_size", *new_size);
        size_changed = true;
    }
    updateUI_(false, false, size_changed);

    try {
        // From now on the file holds the record, so the next OK compares with what it holds.
        parent.save_settings();
    } catch (const settings::Error& e) {
        // The new values stay in force for this run; the open dialog lets the user try again
        // once the cause is mended, or cancel.
        tk::dialogs::showerror(in, save_failed_title, save_failed_text + std::string(e.what()));
        return;
    }
    top_.destroy();
}

void SetDialog::cancel_settings() {
    if (is_open())
        top_.destroy();
}
