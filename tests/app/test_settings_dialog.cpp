// The settings dialog: where it opens, what it shows, and what OK, Cancel and closing do to the
// record, the open window and the settings file.
#include "app_fixture.h"
#include "support/test_access.h"

#include "settings/setting.h"
#include "widgets/EditableListbox.h"
#include "widgets/ImageCanvas.h"
#include "widgets/SetDialog.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using testing_support::read_file;

namespace {

// The expected corner is x + width / 2 - 200 and y + height / 2 - 150, worked out in fractions and
// cut to a whole number once, at the end. The rows cover even and odd sizes on both sides of zero,
// because rounding down and truncation differ just for negative halves.
TEST(DialogPosition, FollowsTheMainWindowWithTheFixedConstants) {
    struct Case {
        int x, y, width, height;
        const char* geometry;
    };
    // The first row by hand: 100 + 800 / 2 - 200 = 300 and 80 + 600 / 2 - 150 = 230. In the row
    // with -10 the sum is -10 + 200.5 - 200 = -9.5, which truncates to -9; halving 401 in whole
    // numbers first would give -10.
    const std::vector<Case> cases = {
        {100, 80, 800, 600, "+300+230"},
        {412 - 200, 230 - 150, 800, 600, "+412+230"},
        {0, 100, 340, 300, "+-30+100"}, // a minus sign stays after the plus
        {0, 0, 399, 299, "+0+0"},       // -0.5 truncates toward zero, not down
        {10, 10, 3, 4, "+-188+-138"},   // -188.5 and -138: toward zero again
        {0, 0, 401, 301, "+0+0"},
        {-10, -10, 401, 301, "+-9+-9"}, // -9.5: not the -10 of adding the halves apart
        {-50, -40, 1000, 700, "+250+160"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.geometry);
        EXPECT_EQ(dialog_position(c.x, c.y, c.width, c.height), c.geometry);
    }
}

// The value is an optional so that a text that is no number stays apart from a real 0. Blanks
// around the digits and one leading sign are accepted; a second sign, a fraction, an exponent or a
// unit makes the whole text invalid instead of yielding the digits before it.
TEST(WholeNumber, TakesWhatAFontSizeTextCanHoldAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    // "16.0" is refused although its value is whole, since the spelling decides, not the value.
    // The last row has digits alone but is too large for an int, so it must come back empty and
    // not wrapped or cut to the limit.
    const std::vector<Case> cases = {
        {"20", 20},
        {" 20\t", 20},
        {"+20", 20},
        {"-3", -3},
        {"0", 0},
        {"16.5", std::nullopt},
        {"16.0", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"20px", std::nullopt},
        {"+-3", std::nullopt},
        {"++3", std::nullopt},
        {"+", std::nullopt},
        {"1e2", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        // The quotes keep the empty text, the single blank and the trailing tab apart in a failure
        // message.
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(whole_number(c.text), c.value);
    }
}

// The helpers work on the live Tk widgets by path: open() shows a dialog, pick_size() and press()
// act on it as a user would, and the readers ask Tk, the record or the file what came of it. The
// path comes from the dialog object, which is kept after its window closes, so dialog_exists() can
// still be asked then.
class SettingsDialogTest : public AppTest {
  protected:
    // Room for every size the dialog offers, so that no control of the main window draws its
    // text smaller to fit and each shows the settings' font as it is.
    void SetUp() override {
        AppTest::SetUp();
        // Tk limits a window to about the screen's size unless told otherwise, so the limit has to
        // go up before the geometry is asked for; 3900x3000 stays under the new one.
        in().call("wm", "maxsize", ".", 4000, 4000);
        in().call("wm", "geometry", ".", "3900x3000");
        // A geometry request is carried out later, by the window manager, so the new width has to
        // be waited for. If it does not come, the fatal failure in SetUp keeps the test body from
        // running with controls whose fonts were shrunk.
        ASSERT_TRUE(wait_for([&] { return app->root().winfo("width") == 3900; }));
        settle();
    }
    // Opens the dialog as the menu entry does and waits until it is on screen.
    SetDialog& open() {
        // The reference handed back belongs to the application's login_window and is good until
        // the next open() puts another dialog there. Tests that open several dialogs must
        // therefore take the new reference each time.
        app->show_set_window();
        const std::string top = app->login_window()->widget().path();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns one.
        EXPECT_TRUE(
            wait_for([&] { return tk::to_bool(in(), in().call("winfo", "viewable", top)); }, 5));
        settle();
        return *app->login_window();
    }
    std::string top() { return app->login_window()->widget().path(); }
    // The dialog's child of a Tk class, with the given text if one is asked for.
    std::string child(const std::string& tk_class, const std::string& text = "") {
        // Looks at the direct children and takes the first that matches. With no text given, the
        // class alone decides, which is enough for the one Menubutton. A miss is recorded as a
        // failure and gives an empty path, so the caller still goes on.
        for (auto& c : tk::to_list(in(), in().call("winfo", "children", top()))) {
            if (in().call("winfo", "class", c).str() != tk_class)
                continue;
            // An empty text is tested first so that -text is not asked of a widget class that may
            // lack the option.
            if (text.empty() || in().call(c, "cget", "-text").str() == text)
                return c.str();
        }
        ADD_FAILURE() << "no " << tk_class << " " << text << " in the dialog";
        return {};
    }
    std::string option_menu() { return in().call(child("Menubutton"), "cget", "-menu").str(); }
    // Picks a size from the option menu as a click on its entry does.
    void pick_size(int size) {
        // The entries begin at 8, so a size sits at index size - 8: 20 is entry 12, and 8 to 32
        // can be picked. The label is checked before the entry is invoked, so a changed list fails
        // here instead of choosing another size unnoticed.
        const std::string menu = option_menu();
        const int index = size - 8;
        ASSERT_EQ(in().call(menu, "entrycget", index, "-label").str(), std::to_string(size));
        in().call(menu, "invoke", index);
    }
    // Invoking runs the button's command within this call, so its effects can be checked on the
    // next line, and a Tcl error raised by the command reaches the test as an exception.
    void press(const std::string& caption) { in().call(child("Button", caption), "invoke"); }
    bool dialog_exists() { return tk::to_bool(in(), in().call("winfo", "exists", top())); }
    // Without a window argument Tk names the windows of this application that hold a grab; an
    // empty string means there is none.
    std::string grab() { return in().call("grab", "current").str(); }
    // The font is split as a Tcl list, so a family name with a blank stays one element and the
    // size is the second, as text: "Microsoft YaHei" and "16".
    std::vector<std::string> font_of(const std::string& widget) {
        std::vector<std::string> out;
        for (auto& part : tk::to_list(in(), in().call(widget, "cget", "-font")))
            out.push_back(part.str());
        return out;
    }
    // One button stands for the main window here; tests that must see the viewer restyled too look
    // at its rotate button as well.
    std::vector<std::string> editor_font() {
        return font_of(app->editable_listbox().rename_button.path());
    }
    // The raw bytes show a change in spacing or key order that comparing parsed values would miss.
    std::string file_bytes() { return read_file(app->settingsfile()); }
    // The settings file as python's json module reads it, written back compactly in its order.
    nlohmann::ordered_json file_as_python_reads_it() {
        // Opening the file as ASCII makes python fail on a raw non-ASCII byte, so the file has to
        // hold such characters as escapes. The ordered type on the C++ side keeps the keys in file
        // order, which keys() depends on.
        auto r = testing_support::run_python("import json, sys\n"
                                             "d = json.load(open(sys.argv[1], encoding='ascii'))\n"
                                             "print(json.dumps(d))\n",
                                             {fs::absolute(app->settingsfile()).string()});
        EXPECT_EQ(r.status, 0);
        return nlohmann::ordered_json::parse(r.output);
    }
    static std::vector<std::string> keys(const nlohmann::ordered_json& o) {
        std::vector<std::string> out;
        for (auto& [k, v] : o.items())
            out.push_back(k);
        return out;
    }
    // Directory iteration has no fixed order, so the paths are sorted before two listings are
    // compared.
    std::vector<std::string> folder_listing() {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(dir->path()))
            out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Covers a dialog at its minimum size, one that grows for a larger font, and one opened from
// another place and window size. The corner depends on the main window alone, so growing must not
// move it.
TEST_F(SettingsDialogTest, OpensTitledAndSizedAtTheFixedOffsetFromTheMainWindow) {
    in().call("wm", "geometry", ".", "800x600+100+80");
    ASSERT_TRUE(wait_for(
        [&] {
            // Position is awaited as well as size, since the dialog is placed from both. With
            // these figures its corner is 100 + 400 - 200 = 300 and 80 + 300 - 150 = 230.
            return app->root().winfo("width") == 800 && app->root().winfo("height") == 600 &&
                   app->root().winfo("rootx") == 100 && app->root().winfo("rooty") == 80;
        },
        5));
    settle();
    // A small font: every control fits the 300 x 200 the dialog has always had.
    app->settings().set("text_size", 9);
    open();
    EXPECT_EQ(in().call("wm", "title", top()).str(), "设置");
    EXPECT_EQ(in().call("wm", "geometry", top()).str(), "300x200+300+230");
    EXPECT_EQ(tk::to_int(in(), in().call("winfo", "rootx", top())), 300);
    EXPECT_EQ(tk::to_int(in(), in().call("winfo", "rooty", top())), 230);
    in().call("destroy", top());

    // The default font needs more room for the check boxes under the first: the dialog grows
    // to what its controls ask for, from the same corner, and no caption is cut.
    app->settings().set("text_size", 16);
    open();
    // What the controls ask for depends on the fonts of the machine, so it is read from Tk and not
    // written down as a number.
    const int wanted_width = tk::to_int(in(), in().call("winfo", "reqwidth", top()));
    const int wanted_height = tk::to_int(in(), in().call("winfo", "reqheight", top()));
    // Makes sure the large font really outgrows the minimum; otherwise the checks below would say
    // nothing about growing. It is also why the width needs no lower bound in the expected
    // geometry, while the height keeps its 200.
    EXPECT_GT(wanted_width, 300);
    EXPECT_EQ(in().call("wm", "geometry", top()).str(),
              std::to_string(wanted_width) + "x" + std::to_string(std::max(200, wanted_height)) +
                  "+300+230");
    for (const char* key : {"small_pictures", "original_copies", "xmp_sidecars"}) {
        const std::string box = app->login_window()->added_toggle(key).box.path();
        EXPECT_GE(tk::to_int(in(), in().call("winfo", "width", box)),
                  tk::to_int(in(), in().call("winfo", "reqwidth", box)))
            << key;
    }
    in().call("destroy", top());

    // Somewhere else, checked against the real main window's own figures.
    in().call("wm", "geometry", ".", "640x500+37+21");
    ASSERT_TRUE(wait_for([&] { return app->root().winfo("width") == 640; }, 5));
    settle();
    // The window manager may put the window somewhere other than asked, so the expected corner is
    // computed from where it really is. The result starts with its plus sign and can be joined
    // straight onto the size.
    const std::string expected =
        dialog_position(app->root().winfo("rootx"), app->root().winfo("rooty"),
                        app->root().winfo("width"), app->root().winfo("height"));
    app->settings().set("text_size", 9);
    open();
    EXPECT_EQ(in().call("wm", "geometry", top()).str(), "300x200" + expected);
}

TEST_F(SettingsDialogTest, ControlsStartFromTheRecordAndUseItsFont) {
    // Each value differs from the default, so a control that ignored the record would be noticed.
    app->settings().set("alpha", "0.8");
    app->settings().set("bg_color", "#123456");
    app->settings().set("text_size", 40); // outside the choices: shows all the same
    app->settings().set("sound_on", true);
    auto& dlg = open();

    // Compared as numbers, because the text Tk gives back for an opacity need not be spelled like
    // the stored one.
    EXPECT_DOUBLE_EQ(std::stod(in().call("wm", "attributes", top(), "-alpha").str()), 0.8);
    EXPECT_EQ(in().call(top(), "cget", "-background").str(), "#123456");
    EXPECT_EQ(dlg.edit_size.get().str(), "40");
    EXPECT_EQ(in().call(child("Menubutton"), "cget", "-text").str(), "40");
    EXPECT_TRUE(tk::to_bool(in(), dlg.toggle_var.get()));
    EXPECT_EQ(in().call(dlg.label_size.path(), "cget", "-text").str(), "字体大小");
    EXPECT_EQ(in().call(dlg.bool_toggle.path(), "cget", "-text").str(), "按相册存储图片");
    // The box must be bound to the very variable the dialog holds; otherwise a click would change
    // the picture on screen but not the value read through toggle_var.
    EXPECT_EQ(in().call(dlg.bool_toggle.path(), "cget", "-variable").str(), dlg.toggle_var.name());

    const std::vector<std::string> font = {"Microsoft YaHei", "40"};
    for (const std::string& w : {dlg.label_size.path(), child("Menubutton"), dlg.bool_toggle.path(),
                                 dlg.added_toggle("small_pictures").box.path(),
                                 dlg.added_toggle("original_copies").box.path(),
                                 dlg.added_toggle("xmp_sidecars").box.path(), child("Button", "OK"),
                                 child("Button", "Cancel")}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(font_of(w), font);
    }

    const std::string menu = option_menu();
    // The last index is 24, which makes 25 entries, 8 to 32. pick_size() relies on this list
    // having no gaps.
    ASSERT_EQ(tk::to_int(in(), in().call(menu, "index", "end")), 24);
    for (int i = 0; i <= 24; ++i)
        EXPECT_EQ(in().call(menu, "entrycget", i, "-label").str(), std::to_string(8 + i));

    // The grid: six rows and two columns sharing the space, every cell stretched, 10 above.
    for (int row : {0, 1, 2, 3, 4, 5})
        EXPECT_EQ(in().call("grid", "rowconfigure", top(), row, "-weight").str(), "1");
    for (int column : {0, 1})
        EXPECT_EQ(in().call("grid", "columnconfigure", top(), column, "-weight").str(), "1");
    struct Cell {
        std::string widget;
        int row, column;
    };
    // The size and button rows fill both columns, while each check box has column 0 of its own
    // row. Adding an option therefore moves OK and Cancel down a row and changes the row count
    // checked above.
    for (const auto& c : std::vector<Cell>{{dlg.label_size.path(), 0, 0},
                                           {child("Menubutton"), 0, 1},
                                           {dlg.bool_toggle.path(), 1, 0},
                                           {dlg.added_toggle("small_pictures").box.path(), 2, 0},
                                           {dlg.added_toggle("original_copies").box.path(), 3, 0},
                                           {dlg.added_toggle("xmp_sidecars").box.path(), 4, 0},
                                           {child("Button", "OK"), 5, 0},
                                           {child("Button", "Cancel"), 5, 1}}) {
        SCOPED_TRACE(c.widget);
        // Tk returns the options as one flat list of names and values in turn, so the loop takes
        // two at a time. Testing i + 1 < size() ends at once on an empty list, where size() - 1
        // would wrap round to a huge number.
        auto info = tk::to_list(in(), in().call("grid", "info", c.widget));
        std::map<std::string, std::string> o;
        for (size_t i = 0; i + 1 < info.size(); i += 2)
            o[info[i].str()] = info[i + 1].str();
        EXPECT_EQ(o["-row"], std::to_string(c.row));
        EXPECT_EQ(o["-column"], std::to_string(c.column));
        // Tk reports the sides in this order however they were given.
        EXPECT_EQ(o["-sticky"], "nesw");
        EXPECT_EQ(o["-pady"], "10 0");
        EXPECT_EQ(o["-padx"], "0");
    }
}

TEST_F(SettingsDialogTest, OkWithoutAChangeWritesNothingAndCloses) {
    // Bytes, time and listing are all taken before the dialog opens. The bytes alone would not
    // reveal a rewrite with the same content; the time does.
    const std::string before = file_bytes();
    const auto mtime = fs::last_write_time(app->settingsfile());
    const auto listing = folder_listing();
    open();
    press("OK");
    EXPECT_FALSE(dialog_exists());
    EXPECT_EQ(file_bytes(), before);
    EXPECT_EQ(fs::last_write_time(app->settingsfile()), mtime);
    EXPECT_EQ(folder_listing(), listing); // no temporary file left either
    EXPECT_TRUE(asked().empty());
}

TEST_F(SettingsDialogTest, NewSizeAppliesToTheOpenWindowAndIsSavedInTheFileOrder) {
    const auto keys_before = keys(file_as_python_reads_it());
    // States the starting font, so that the later 20 is proved to come from OK.
    ASSERT_EQ(editor_font(), (std::vector<std::string>{"Microsoft YaHei", "16"}));
    open();
    pick_size(20);
    press("OK");

    EXPECT_FALSE(dialog_exists());
    EXPECT_EQ(app->settings().get("text_size"), 20);
    EXPECT_EQ(editor_font(), (std::vector<std::string>{"Microsoft YaHei", "20"}));
    EXPECT_EQ(font_of(app->display_convas().controls().rotate_button.path()),
              (std::vector<std::string>{"Microsoft YaHei", "20"}));
    const auto saved = file_as_python_reads_it();
    // Changing a value must leave its key where it was, and the file must neither gain nor lose a
    // key.
    EXPECT_EQ(keys(saved), keys_before);
    EXPECT_EQ(saved["text_size"], 20);
    // The comparison above would also accept 20.0, since JSON numbers compare by value; the size
    // has to be saved as an integer.
    EXPECT_TRUE(saved["text_size"].is_number_integer());
    EXPECT_EQ(saved["sound_on"], false);
    EXPECT_TRUE(asked().empty());

    // The next dialog starts from the record as it is now.
    auto& again = open();
    EXPECT_EQ(again.edit_size.get().str(), "20");
}

TEST_F(SettingsDialogTest, EveryOkThatChangesTheRecordFromTheFileWritesItAndNoOtherDoes) {
    struct Step {
        const char* what;
        std::optional<int> pick; // a size chosen in the option menu
        bool tick;               // a click on the check box
        int size;                // what the file holds afterwards
        bool sound_on;
        bool written;
    };
    // The steps build on one another: each starts from the record and file the one before left. A
    // tick is a click, so the same step turns sound_on to true and then back to false. The last
    // one picks the size already in force, which is an action but no change.
    const std::vector<Step> steps = {
        {"16 to 20", 20, false, 20, false, true},
        {"20 back to 16", 16, false, 16, false, true},
        {"nothing changed", std::nullopt, false, 16, false, false},
        {"box ticked", std::nullopt, true, 16, true, true},
        {"box unticked again", std::nullopt, true, 16, false, true},
        {"the size it has picked again", 16, false, 16, false, false},
    };
    // The file is dated a day back before each step, so a write shows as a new time even if the
    // steps follow within one tick of a coarse file clock.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        fs::last_write_time(app->settingsfile(), long_ago);
        const auto stamp =
            fs::last_write_time(app->settingsfile()); // as precise as the disk keeps it
        auto& dlg = open();
        if (step.pick)
            pick_size(*step.pick);
        if (step.tick)
            in().call(dlg.bool_toggle.path(), "invoke");
        press("OK");
        EXPECT_FALSE(dialog_exists());
        // Checks both directions: a step that should write must move the time, and one that should
        // not must leave it alone.
        EXPECT_EQ(fs::last_write_time(app->settingsfile()) != stamp, step.written);
        const auto saved = file_as_python_reads_it();
        EXPECT_EQ(saved["text_size"], step.size);
        EXPECT_EQ(saved["sound_on"], step.sound_on);
        EXPECT_EQ(app->settings().get("text_size"), step.size);
        EXPECT_EQ(editor_font(),
                  (std::vector<std::string>{"Microsoft YaHei", std::to_string(step.size)}));
    }
    EXPECT_TRUE(asked().empty());
}

TEST_F(SettingsDialogTest, TheAddedOptionsShowTheRecordAndAreSavedWithTheOtherValues) {
    const std::string defaults = file_bytes();
    auto& first = open();
    for (const auto& [key, caption] :
         std::vector<std::pair<std::string, std::string>>{{"small_pictures", "表格中嵌入小图"},
                                                          {"original_copies", "相册文件夹保存原图"},
                                                          {"xmp_sidecars", "写入 XMP 附属文件"}}) {
        SCOPED_TRACE(key);
        const auto& toggle = first.added_toggle(key);
        EXPECT_EQ(in().call(toggle.box.path(), "cget", "-text").str(), caption);
        EXPECT_EQ(in().call(toggle.box.path(), "cget", "-variable").str(), toggle.var.name());
        EXPECT_FALSE(tk::to_bool(in(), toggle.var.get()));
    }
    // Left unticked, they stay out of the file: OK writes nothing.
    press("OK");
    // Unticked boxes whose keys are absent count as no change, so false is not added to the file
    // for them.
    EXPECT_EQ(file_bytes(), defaults);

    struct Step {
        const char* what;
        std::vector<std::string> ticks; // check boxes clicked
        std::optional<int> pick;
        // what python reads for each key afterwards (null: absent)
        settings::Json small_pictures, original_copies, sound_on;
        int size;
        settings::Json xmp_sidecars = nullptr;
    };
    // Also cumulative. In the second step sound_on is clicked before original_copies, which can be
    // changed only once the folders are on. A key absent at first reads as null until its box is
    // first ticked; after that, unticking stores false and does not remove it, as small_pictures
    // shows by going from true to false.
    const std::vector<Step> steps = {
        {"small pictures ticked", {"small_pictures"}, std::nullopt, true, nullptr, false, 16},
        {"both boxes and a size", {"sound_on", "original_copies"}, 18, true, true, true, 18},
        {"small pictures unticked", {"small_pictures"}, std::nullopt, false, true, true, 18},
        {"sidecars ticked", {"xmp_sidecars"}, std::nullopt, false, true, true, 18, true},
        {"sidecars unticked", {"xmp_sidecars"}, std::nullopt, false, true, true, 18, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        auto& dlg = open();
        for (const auto& key : step.ticks)
            in().call(key == "sound_on" ? dlg.bool_toggle.path() : dlg.added_toggle(key).box.path(),
                      "invoke");
        if (step.pick)
            pick_size(*step.pick);
        press("OK");
        EXPECT_FALSE(dialog_exists());
        const auto saved = file_as_python_reads_it();
        // The key is looked for first because indexing a constant JSON object by a missing key is
        // undefined. Absence becomes null, which the steps use as their mark for it.
        const auto read = [&](const char* key) {
            return saved.contains(key) ? saved[key] : settings::Json(nullptr);
        };
        EXPECT_EQ(read("small_pictures"), step.small_pictures);
        EXPECT_EQ(read("original_copies"), step.original_copies);
        EXPECT_EQ(read("sound_on"), step.sound_on);
        EXPECT_EQ(read("text_size"), step.size);
        EXPECT_EQ(read("xmp_sidecars"), step.xmp_sidecars);
        // The record follows, and the next dialog shows it.
        auto& next = open();
        EXPECT_EQ(tk::to_bool(in(), next.added_toggle("small_pictures").var.get()),
                  app->settings().flag("small_pictures"));
        // Null is not equal to true, so a key still absent from the file is expected to show as an
        // unticked box.
        EXPECT_EQ(app->settings().flag("small_pictures"), step.small_pictures == true);
        EXPECT_EQ(tk::to_bool(in(), next.added_toggle("original_copies").var.get()),
                  step.original_copies == true);
        EXPECT_EQ(tk::to_bool(in(), next.added_toggle("xmp_sidecars").var.get()),
                  step.xmp_sidecars == true);
        // Leaves by Cancel, so that looking at the record cannot itself write the file before the
        // next step.
        press("Cancel");
    }
}

TEST_F(SettingsDialogTest, OriginalCopiesCanBeChangedOnlyWhileTheAlbumFoldersAreOn) {
    // Both helpers take the dialog as an argument because the test looks at two of them, the one
    // it clicks in and the one opened after saving.
    auto state = [&](const SetDialog& dlg, const char* key) {
        return in().call(dlg.added_toggle(key).box.path(), "cget", "-state").str();
    };
    auto ticked = [&](const SetDialog& dlg, const char* key) {
        return tk::to_bool(in(), dlg.added_toggle(key).var.get());
    };
    struct Step {
        const char* what;
        std::vector<std::string> clicks; // check boxes clicked, in order
        const char* state;               // of "相册文件夹保存原图" afterwards
        bool original_copies;            // its tick afterwards
    };
    // The clicks add up within one open dialog. Invoking a disabled check box does nothing in Tk,
    // so the first and last steps leave the tick as it was: off in the first, on in the last.
    // Disabling must lock the value, not clear it.
    const std::vector<Step> steps = {
        {"the folders off: a click changes nothing", {"original_copies"}, "disabled", false},
        {"the folders on", {"sound_on"}, "normal", false},
        {"ticked with them", {"original_copies"}, "normal", true},
        {"the folders off again: it keeps its tick", {"sound_on"}, "disabled", true},
        {"and cannot be unticked", {"original_copies"}, "disabled", true},
    };
    auto& dlg = open();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        for (const auto& key : step.clicks)
            in().call(key == "sound_on" ? dlg.bool_toggle.path() : dlg.added_toggle(key).box.path(),
                      "invoke");
        EXPECT_EQ(state(dlg, "original_copies"), step.state);
        EXPECT_EQ(ticked(dlg, "original_copies"), step.original_copies);
        // The others do not depend on the folders.
        EXPECT_EQ(state(dlg, "small_pictures"), "normal");
        EXPECT_EQ(state(dlg, "xmp_sidecars"), "normal");
    }
    // OK saves what the boxes hold, the disabled one too; the next dialog shows it as it was.
    press("OK");
    const auto saved = file_as_python_reads_it();
    // The two values are independent in the file: the folders are off, yet the choice for the
    // original copies stays true and is there when they are turned on again.
    EXPECT_EQ(saved["sound_on"], false);
    EXPECT_EQ(saved["original_copies"], true);
    auto& next = open();
    // The state has to be right from the moment the dialog opens, worked out from the stored
    // sound_on, and not just after a click on that box.
    EXPECT_EQ(state(next, "original_copies"), "disabled");
    EXPECT_TRUE(ticked(next, "original_copies"));
    in().call(next.bool_toggle.path(), "invoke");
    EXPECT_EQ(state(next, "original_copies"), "normal");
    press("Cancel");
}

TEST_F(SettingsDialogTest, TickingTheBoxSavesSoundOnAndRestylesNothing) {
    // Values the dialog does not edit: OK must not apply them (alpha and background flags are
    // false), and with the size unchanged the controls keep whatever font they have.
    app->settings().set("bg_color", "red");
    app->settings().set("alpha", "0.5");
    // A font that no setting asks for serves as a marker: had OK restyled the controls, it would
    // have been replaced by the settings' font.
    app->editable_listbox().rename_button.configure("-font", "Courier 9");
    auto& dlg = open();
    in().call(dlg.bool_toggle.path(), "invoke");
    press("OK");

    EXPECT_FALSE(dialog_exists());
    EXPECT_EQ(app->settings().get("sound_on"), true);
    EXPECT_EQ(file_as_python_reads_it()["sound_on"], true);
    EXPECT_EQ(editor_font(), (std::vector<std::string>{"Courier", "9"}));
    EXPECT_EQ(font_of(app->display_convas().controls().rotate_button.path()),
              (std::vector<std::string>{"Microsoft YaHei", "16"}));
    // The record says red and 0.5, but the window still has its earlier background and full
    // opacity, so storing a value and applying it remain separate steps.
    EXPECT_EQ(app->root().cget("-background"), "white");
    EXPECT_DOUBLE_EQ(std::stod(in().call("wm", "attributes", ".", "-alpha").str()), 1.0);
}

TEST_F(SettingsDialogTest, AStoredOneCountsAsTickedAndIsKept) {
    // Compared by value: 1 and a ticked box agree, so the record keeps its 1 (and writes it as
    // 1); a text "16" differs from the size 16 and is replaced by the number.
    struct Case {
        const char* key;
        settings::Json stored, after;
    };
    for (const auto& c : std::vector<Case>{{"sound_on", 1, 1}, {"text_size", "16", 16}}) {
        SCOPED_TRACE(c.key);
        app->settings().set(c.key, c.stored);
        open();
        press("OK");
        EXPECT_EQ(app->settings().get(c.key), c.after);
        // Equal numbers can be held as different JSON types, so the type is compared as well as
        // the value.
        EXPECT_EQ(app->settings().get(c.key).type(), c.after.type());
        EXPECT_EQ(settings::load(app->settingsfile())[c.key], c.after);
        app->settings().set(c.key, settings::s()[c.key]);
    }
}

TEST_F(SettingsDialogTest, CancelOrTheTitleBarLeavesRecordWindowAndFileAsTheyWere) {
    const std::string before = file_bytes();
    const auto values = app->settings().values();
    // Both ways out must come to the same end, so one body checks them against a state taken
    // before the first dialog.
    for (const std::string how : {"Cancel", "title bar"}) {
        SCOPED_TRACE(how);
        auto& dlg = open();
        // A size and a tick are changed first, so that leaving has something to discard.
        pick_size(30);
        in().call(dlg.bool_toggle.path(), "invoke");
        // Asked without a new command, wm protocol returns the handler registered for the window;
        // running that handler does what the close button of the title bar would.
        if (how == "Cancel")
            press("Cancel");
        else
            in().evalv({in().call("wm", "protocol", top(), "WM_DELETE_WINDOW")});
        EXPECT_FALSE(dialog_exists());
        // A grab left behind would keep the main window from taking any input.
        EXPECT_EQ(grab(), "");
        EXPECT_EQ(app->settings().values(), values);
        EXPECT_EQ(editor_font(), (std::vector<std::string>{"Microsoft YaHei", "16"}));
        EXPECT_EQ(file_bytes(), before);
    }
}

TEST_F(SettingsDialogTest, TheMenuEntryOpensItHoldingTheGrabUntilItCloses) {
    std::string menu;
    // If the main window has several menus as children, the last one listed is used; the label
    // check below confirms that entry 3 is the right one before it is invoked.
    for (auto& c : tk::to_list(in(), in().call("winfo", "children", ".")))
        if (in().call("winfo", "class", c).str() == "Menu")
            menu = c.str();
    ASSERT_FALSE(menu.empty());
    ASSERT_EQ(in().call(menu, "entrycget", 3, "-label").str(), "设置");
    in().call(menu, "invoke", 3);
    ASSERT_TRUE(app->login_window());
    auto& dlg = *app->login_window();
    EXPECT_TRUE(dlg.is_open());
    EXPECT_EQ(grab(), top());
    // A local grab holds back the other windows of this application and leaves the rest of the
    // desktop usable.
    EXPECT_EQ(in().call("grab", "status", top()).str(), "local");

    press("OK");
    EXPECT_EQ(grab(), "");
    // The object outlives its window in login_window and takes no more orders.
    ASSERT_EQ(app->login_window(), &dlg);
    EXPECT_FALSE(dlg.is_open());
    // Both calls come after the widgets are destroyed, so they must return before touching Tk; an
    // exception or a message box here would fail the test.
    dlg.update_settings();
    dlg.cancel_settings();
    EXPECT_TRUE(asked().empty());

    // A new one replaces it.
    open();
    EXPECT_NE(app->login_window(), nullptr);
    EXPECT_EQ(grab(), top());
}

TEST_F(SettingsDialogTest, ASizeThatIsNotWholeStopsOkUntilOneIsPicked) {
    app->settings().set("text_size", 16.5); // from an edited file
    // Taken after the record was changed: the 16.5 is in the record alone, and the file still
    // holds its earlier size.
    const std::string before = file_bytes();
    auto& dlg = open();
    EXPECT_EQ(dlg.edit_size.get().str(), "16.5");
    // A valid change waits beside the invalid size, to show that OK is all or nothing: sound_on
    // must still be false afterwards, so the size has to be checked before any value is stored.
    in().call(dlg.bool_toggle.path(), "invoke");
    // The error leaves through the button's command. The dialog stays up with its grab, so the
    // user can pick another size and press OK again.
    EXPECT_THROW(press("OK"), tk::Error);
    EXPECT_TRUE(dialog_exists());
    EXPECT_EQ(grab(), top());
    EXPECT_EQ(app->settings().get("text_size"), 16.5);
    EXPECT_EQ(app->settings().get("sound_on"), false);
    EXPECT_EQ(file_bytes(), before);

    pick_size(12);
    press("OK");
    EXPECT_FALSE(dialog_exists());
    EXPECT_EQ(file_as_python_reads_it()["text_size"], 12);
}

TEST_F(SettingsDialogTest, AFileThatCannotBeWrittenIsReportedOnceAndTheDialogStaysOpen) {
    const std::string real_file = app->settingsfile();
    const std::string before = file_bytes();
    fs::create_directories(dir->path() / "a folder");
    // Two ways for a write to fail: the parent folder does not exist, and the path is itself a
    // folder. Neither depends on file permissions.
    const std::vector<std::string> targets = {
        (dir->path() / "missing folder" / "settings.json").string(),
        (dir->path() / "a folder").string(),
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        // Empties the list of recorded questions, so that each round counts its own message alone.
        in().call("set", "::test::asked", "");
        TestAccess::settingsfile(*app) = target;
        open();
        pick_size(24);
        press("OK");

        auto q = asked();
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].command, "tk_messageBox");
        EXPECT_NE(q[0].message.find(target), std::string::npos) << q[0].message;
        EXPECT_TRUE(dialog_exists());
        EXPECT_EQ(grab(), top());
        // The new size is in force for this run even though it is not saved.
        EXPECT_EQ(app->settings().get("text_size"), 24);
        EXPECT_EQ(editor_font(), (std::vector<std::string>{"Microsoft YaHei", "24"}));
        // The failed save must not clear obstacles by itself: the folder is not replaced by a
        // file, and the missing one is not created.
        EXPECT_TRUE(fs::is_directory(dir->path() / "a folder"));
        EXPECT_FALSE(fs::exists(dir->path() / "missing folder"));

        // Once the file can be written again, the same dialog saves and closes.
        TestAccess::settingsfile(*app) = real_file;
        // The record already holds 24 from the failed attempt, so nothing in it changes now. The
        // file must still be written, which is why OK has to compare with what the file last held
        // and not with the record before the click.
        press("OK");
        EXPECT_FALSE(dialog_exists());
        EXPECT_EQ(file_as_python_reads_it()["text_size"], 24);
        // Back to the start: the file, the record and the snapshot of what the file holds.
        testing_support::write_file(real_file, before);
        app->settings().set("text_size", 16);
        // Without this the snapshot would still say 24 after the file went back to 16. Picking 24
        // in the second round would then look like no change, and OK would close without trying to
        // write.
        TestAccess::settings0(*app) = settings::Record::nt(app->settings().to_object());
    }
}

TEST_F(SettingsDialogTest, ClosingTheMainWindowUnderTheDialogLeavesNothingDangling) {
    open();
    pick_size(20);
    in().call("wm", "protocol", ".", "WM_DELETE_WINDOW");
    app->on_closing(); // no albums: closes at once, the dialog with it
    EXPECT_FALSE(app->alive());
    // The dialog object is still there after the application's windows are gone, so late calls to
    // it must do nothing.
    app->login_window()->update_settings();
    app->login_window()->cancel_settings();
    // Destroys the object here, while the test is still running, to show that its cleanup also
    // copes with a window that no longer exists.
    TestAccess::login_window(*app).reset();
}

} // namespace
