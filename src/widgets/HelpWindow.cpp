#include "widgets/HelpWindow.h"

#include "widgets/BesideMain.h"

#include <tk.h>

namespace {

const char* const help_title = "快捷键";
constexpr int help_gap = 8;

} // namespace

const std::vector<std::pair<std::string, std::string>>& HelpWindow::other_lines() {
    static const std::vector<std::pair<std::string, std::string>> l = {
        {"Escape", "在相册名输入框中：把按键交还主窗口；在本窗口中：关闭本窗口"},
        {"Button-1（缩略图）", "显示该照片"},
        {"Button-1 拖到照片上松开", "把照片放入所选相册 / 从相册放回照片条"},
        {"B1-Motion（照片上）", "平移照片"},
        {"MouseWheel（照片上）", "以 4% 为一步缩放"},
        {"MouseWheel（照片条 / 相册条）", "左右 / 上下滚动一格"},
        {"Button-3", "菜单：打开相片、创建相册、导出选片结果(.xlsx)、设置"},
    };
    return l;
}

HelpWindow::HelpWindow(tk::Interp& in, const tk::Obj& font, Lines key_lines) : in_(in) {
    close_ = tk::Command(in, tk::procedure([this](const std::vector<tk::Obj>&) { close(); }));
    top_ = tk::Widget::create(in, "toplevel", tk::Widget::root(in));
    in.call("wm", "withdraw", top_.path()); // shown once it has its place
    in.call("wm", "title", top_.path(), help_title);
    in.call("wm", "resizable", top_.path(), 0, 0);
    in.call("wm", "transient", top_.path(), ".");
    in.call("wm", "protocol", top_.path(), "WM_DELETE_WINDOW", close_.name());
    auto table = tk::Widget::create(in, "frame", top_);
    table.pack("-padx", 12, "-pady", 8);
    int row = 0;
    key_lines.insert(key_lines.end(), other_lines().begin(), other_lines().end());
    for (const auto& [keys, what] : key_lines) {
        auto k =
            tk::Widget::create(in, "label", table, "-text", keys, "-font", font, "-anchor", "w");
        auto w =
            tk::Widget::create(in, "label", table, "-text", what, "-font", font, "-anchor", "w");
        k.grid("-row", row, "-column", 0, "-sticky", "w", "-padx",
               tk::Obj::list(std::vector<tk::Obj>{0, 16}));
        w.grid("-row", row, "-column", 1, "-sticky", "w");
        ++row;
    }
    top_.bind("<Key-Escape>", close_);
    place_beside_main(in, top_, help_gap);
    in.call("wm", "deiconify", top_.path());
    in.call("focus", top_.path());
}

// Does not go through close(), so destroying the object leaves the focus alone.
HelpWindow::~HelpWindow() {
    tk::try_call("closing the key help", [&] {
        if (is_open())
            top_.destroy();
    });
}

// The main window is tested first: && then skips exists() when it is gone.
bool HelpWindow::is_open() const {
    // Once the main window is destroyed, so is this one (and Tk's commands with it).
    return Tk_MainWindow(in_.raw()) != nullptr && top_.exists();
}

// A second call does nothing, so the focus is not pulled to the main window again.
void HelpWindow::close() {
    if (!is_open())
        return;
    top_.destroy();
    // The help had the keys: the main window takes them back at once (without -force the
    // keys would go nowhere until the window manager gives the main window the focus).
    in_.call("focus", "-force", ".");
}

// Call it only while is_open() holds: Tk reports an error for the path of a destroyed window.
void HelpWindow::raise() {
    in_.call("raise", top_.path());
    in_.call("focus", top_.path());
}
