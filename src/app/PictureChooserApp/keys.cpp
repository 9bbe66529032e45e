// The main window's key table: browsing, slideshow, rotation and zoom act on the viewer; the
// number keys and Control-z move photos between the photo strip and the albums; Home and End go
// to the ends of the photo strip, Down and Up go by bursts, ? and F1 show the key help, z is the
// loupe, f the fit and l the zoom lock; c compares two photos side by side, and while it does,
// Left/Right, zoom and the number keys act on its panes, Return keeps the challenger and Escape
// ends it.
// A new key is one row here: the binding, the dispatch and its line in the help follow.
#include "app/PictureChooserApp.h"

#include "widgets/ComparePanes.h"
#include "widgets/EditableListbox.h"
#include "widgets/ImageCanvas.h"
#include "widgets/WindowPlace.h"

std::vector<KeyRow> PictureChooserApp::key_table() {
    ImageCanvas& v = *display_convas_;
    // With nothing shown yet (after an import or a restore) the browsing keys start at the
    // first photo of the strip instead of doing nothing.
    auto or_first = [this, &v](std::function<void()> step) {
        return [this, &v, step = std::move(step)](const KeyPress&) {
            if (v.image_path().empty() && !all_photoes_.empty())
                show_end_of_strip(false);
            else
                step();
        };
    };
    auto space = [this, &v](const KeyPress& k) {
        // A focused button acts on space itself; playing as well would undo a press on "Play".
        const std::string cls = interp_.call("winfo", "class", k.focus).str();
        if (cls == "Button" || cls == "Checkbutton" || cls == "Radiobutton")
            return;
        if (v.image_path().empty() && !all_photoes_.empty())
            show_end_of_strip(false);
        else
            v.auto_play();
    };
    // Up and Down in the album list move through its rows, as a list's keys do; not also by
    // bursts.
    auto by_bursts = [this](bool down) {
        return [this, down](const KeyPress& k) {
            if (interp_.call("winfo", "class", k.focus).str() != "Listbox")
                show_burst(down);
        };
    };
    // In compare the key acts on the panes instead.
    using Action = std::function<void(const KeyPress&)>;
    auto panes_or = [this](std::function<void(ComparePanes&)> in_compare, Action otherwise) {
        return [this, in_compare = std::move(in_compare),
                otherwise = std::move(otherwise)](const KeyPress& k) {
            if (compare_)
                in_compare(*compare_);
            else if (otherwise)
                otherwise(k);
        };
    };
    auto step = [this](bool back) {
        return [this, back](ComparePanes& c) {
            if (!c.step(back))
                bell();
        };
    };
    std::vector<KeyRow> rows = {
        {{"<Key-Left>"},
         "Left / Right",
         "上一张 / 下一张（对比时换右边的照片）",
         panes_or(step(true), or_first([&v] { v.pre_image(); }))},
        {{"<Key-Right>"},
         "Left / Right",
         "上一张 / 下一张（对比时换右边的照片）",
         panes_or(step(false), or_first([&v] { v.next_image(); }))},
        {{"<Key-Home>"},
         "Home / End",
         "照片条的第一张 / 最后一张",
         [this](auto&) { show_end_of_strip(false); }},
        {{"<Key-End>"},
         "Home / End",
         "照片条的第一张 / 最后一张",
         [this](auto&) { show_end_of_strip(true); }},
        {{"<Key-Down>"},
         "Down / Up",
         "下一组连拍 / 本组（在第一张时上一组）连拍的第一张；无连拍时下一张 / 上一张",
         by_bursts(true)},
        {{"<Key-Up>"},
         "Down / Up",
         "下一组连拍 / 本组（在第一张时上一组）连拍的第一张；无连拍时下一张 / 上一张",
         by_bursts(false)},
        {{"<Key-space>"}, "space", "开始 / 暂停幻灯片（每秒一张）", space},
        {{"<Key-r>"}, "r", "顺时针旋转 90 度", [&v](auto&) { v.rotate_image(); }},
        {{"<Key-plus>", "<Key-KP_Add>"},
         "plus / minus（KP_Add / KP_Subtract）",
         "放大 / 缩小 4%",
         panes_or([](ComparePanes& c) { c.zoom(true); }, [&v](auto&) { v.zoom(true); })},
        {{"<Key-minus>", "<Key-KP_Subtract>"},
         "plus / minus（KP_Add / KP_Subtract）",
         "放大 / 缩小 4%",
         panes_or([](ComparePanes& c) { c.zoom(false); }, [&v](auto&) { v.zoom(false); })},
        {{"<Key-z>"},
         "z",
         "100% 查看指针下的位置；再按一次回到适合窗口",
         panes_or([](ComparePanes& c) { c.loupe(); }, [&v](auto&) { v.loupe(); })},
        {{"<Key-f>"},
         "f",
         "适合窗口，并把平移复位",
         panes_or([](ComparePanes& c) { c.fit(); }, [&v](auto&) { v.fit_view(); })},
        {{"<Key-c>"},
         "c / Escape",
         "对比：左边保留当前照片，右边是下一张 / 结束对比（c 再按一次也结束），回到单张",
         [this](auto&) { toggle_compare(); }},
        {{"<Key-Return>", "<Key-KP_Enter>"},
         "Return",
         "对比时：右边的照片改为保留，它后面的一张到右边",
         panes_or([](ComparePanes& c) { c.promote(); }, nullptr)},
        {{"<Key-Escape>"},
         "c / Escape",
         "对比：左边保留当前照片，右边是下一张 / 结束对比（c 再按一次也结束），回到单张",
         [this](auto&) { leave_compare(); }},
        {{"<Key-l>"},
         "l",
         "锁定缩放：换照片时保持缩放比例与画面中心的位置；再按一次解除",
         [this, &v](auto&) {
             v.set_zoom_lock(!v.zoom_locked());
             follow_shown();
         }},
    };
    // The number keys, on the main keyboard and on the keypad, name album rows.
    for (int k = 1; k <= 9; ++k)
        rows.push_back(
            {{"<Key-" + std::to_string(k) + ">", "<Key-KP_" + std::to_string(k) + ">"},
             "1 … 9（KP_1 … KP_9）",
             "把当前照片（对比时：有按键的一边）放入相册列表第 1 … 9 行的相册，并显示下一张",
             [this, k](auto&) {
                 if (compare_)
                     put_compared_into_album(k);
                 else
                     put_shown_into_album(k);
             }});
    std::vector<KeyRow> more = {
        // As for Tk's own undo: with Caps Lock on, X reports the key as "Z".
        {{"<Control-Key-z>", "<Control-Lock-Key-Z>"},
         "Control-z",
         "撤销上一次照片在照片条与相册之间的移动",
         [this](auto&) { undo_move(); }},
        {{"<Control-Shift-Key-Z>", "<Control-Key-y>", "<Control-Lock-Key-Y>"},
         "Control-Shift-z / Control-y",
         "重做上一次撤销的移动（直到再做新的移动）",
         [this](auto&) { redo_move(); }},
        {{"<Key-F11>"},
         "F11",
         "全屏 / 退出全屏",
         [this](auto&) { window_place_->toggle_fullscreen(); }},
        {{"<Key-question>", "<Key-F1>"},
         "question / F1",
         "显示本窗口",
         [this](auto&) { show_help(); }},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

bool PictureChooserApp::typing_album_name(const std::string& focus) const {
    // The entry may not exist yet at start-up.
    return editable_listbox_ && focus == editable_listbox_->nameEntry.path();
}
