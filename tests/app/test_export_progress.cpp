// A long export as the user lives it: the window keeps serving events, a progress dialog with a
// growing count and Cancel appears, closing the window waits for the export, and a cancelled
// export leaves no workbook. The photos are large enough for the export to take a while.
#include "app_fixture.h"
#include "support/test_access.h"

#include "export/copy_manifest.h"
#include "export/workbook.h"
#include "widgets/ProgressDialog.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <regex>

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

constexpr int photo_count = 300;

// Runs `fn` every 10 ms from a Tk timer while it exists, also inside the export's event loop.
class Ticker {
  public:
    Ticker(tk::Interp& in, std::function<void()> fn)
        : in_(in), fn_(std::move(fn)), cmd_(in, tk::procedure([this](const std::vector<tk::Obj>&) {
                                                ++ticks;
                                                fn_();
                                                in_.call("after", 10, cmd_.name());
                                            })) {
        in_.call("after", 10, cmd_.name());
    }
    ~Ticker() { in_.call("after", "cancel", cmd_.name()); }
    int ticks = 0;

  private:
    tk::Interp& in_;
    std::function<void()> fn_;
    tk::Command cmd_;
};

// What the progress dialog shows, found through Tk as a test of the user's view would.
struct DialogView {
    std::string top, count, detail, button;
    int value = 0, maximum = 0;
};

// A PNG whose header is sound but whose pixel data is damaged.
std::string damaged_png() {
    std::vector<unsigned char> png;
    cv::imencode(".png", cv::Mat(30, 40, CV_8UC3, cv::Scalar(10, 200, 30)), png);
    std::string bytes(png.begin(), png.end());
    const auto idat = bytes.find("IDAT");
    for (std::size_t k = idat + 8; k < idat + 16; ++k)
        bytes[k] = static_cast<char>(~bytes[k]);
    return bytes;
}

class ExportProgressTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        xlsx = (dir->path() / "选片.xlsx").string();
        pics = dir->path() / "pics";
        fs::create_directories(pics);
        // One large, simple photo under many names: slow enough to decode and encode that the
        // export takes a while, small on disk.
        const std::string bytes = read_file(write_photo("pics/source.JPG", 3000, 2000));
        fs::remove(pics / "source.JPG");
        for (int i = 0; i < photo_count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
            photos.push_back((pics / name).string());
            write_file(photos.back(), bytes);
        }
        TestAccess::folder_path(*app) = pics.string();
        app->settings().set("sound_on", true);
        app->album_listbox()("insert", "end", "A");
        const auto half = photos.begin() + photo_count / 2;
        TestAccess::album_data(*app).set("A", {photos.begin(), half});
        TestAccess::album_data(*app).set("B 相册", {half, photos.end()});
    }

    std::optional<DialogView> dialog() {
        for (auto& c : tk::to_list(in(), in().call("winfo", "children", "."))) {
            if (in().call("winfo", "class", c).str() != "Toplevel" ||
                in().call("wm", "title", c).str() != "正在导出" ||
                !tk::to_bool(in(), in().call("winfo", "ismapped", c)))
                continue;
            DialogView v;
            v.top = c.str();
            std::vector<tk::Obj> todo{c};
            while (!todo.empty()) {
                tk::Obj w = todo.back();
                todo.pop_back();
                for (auto& k : tk::to_list(in(), in().call("winfo", "children", w)))
                    todo.push_back(k);
                const std::string cls = in().call("winfo", "class", w).str();
                if (cls == "TLabel") {
                    const std::string text = in().call(w, "cget", "-text").str();
                    (std::regex_match(text, std::regex(R"(\d+ / \d+)")) ? v.count : v.detail) =
                        text;
                } else if (cls == "TButton") {
                    v.button = w.str();
                } else if (cls == "TProgressbar") {
                    v.value = tk::to_int(in(), in().call(w, "cget", "-value"));
                    v.maximum = tk::to_int(in(), in().call(w, "cget", "-maximum"));
                }
            }
            return v;
        }
        return std::nullopt;
    }

    // Cell texts, sizes and anchors, and a digest of each embedded picture, as openpyxl reads
    // them: what a user of the workbook sees.
    std::string contents(const std::string& path) {
        auto r = testing_support::run_python(
            "import openpyxl, sys, hashlib\n"
            "wb = openpyxl.load_workbook(sys.argv[1])\n"
            "ws = wb.active\n"
            "print(wb.sheetnames, ws.max_row)\n"
            "for row in ws.iter_rows():\n"
            "    print([c.value for c in row], ws.row_dimensions[row[0].row].height)\n"
            "for c in 'ABC': print(c, ws.column_dimensions[c].width)\n"
            "for im in ws._images:\n"
            "    a = im.anchor._from\n"
            "    b = im.anchor.to\n"
            "    print(a.col, a.row, a.colOff, a.rowOff, b.col, b.row, b.colOff, b.rowOff,\n"
            "          hashlib.sha1(im._data()).hexdigest())\n",
            {path});
        EXPECT_EQ(r.status, 0) << path;
        return r.output;
    }

    std::map<std::string, std::string> copies() {
        std::map<std::string, std::string> out;
        for (auto& e : fs::recursive_directory_iterator(pics))
            if (e.is_regular_file() && e.path().parent_path() != pics &&
                e.path().filename() != exporting::CopyManifest::file_name) // the list of copies
                out[fs::relative(e.path(), pics).string()] = read_file(e.path());
        return out;
    }

    // Files below the test folder, the album copies left out.
    std::vector<std::string> other_files() {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(dir->path()))
            if (e.is_regular_file() && e.path().parent_path().parent_path() != pics)
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // A key pressed while the dialog has the keyboard: key events go to the focus window, which
    // a window manager gives to a newly mapped dialog (Xvfb has none).
    void key(const DialogView& v, const std::string& keysym) {
        in().call("focus", "-force", in().call("focus", "-lastfor", v.top));
        in().call("event", "generate", in().call("focus").str(), "<KeyPress-" + keysym + ">");
    }

    std::string close_script() {
        return in().call("wm", "protocol", ".", "WM_DELETE_WINDOW").str();
    }

    std::string xlsx;
    fs::path pics;
    std::vector<std::string> photos;
};

TEST_F(ExportProgressTest, TheWindowServesEventsTheCountGrowsAndTheWorkbookIsAsBefore) {
    // The reference: the export as it ran before, on the calling thread.
    exporting::Request request;
    for (const auto& [name, list] : app->album_data().entries())
        request.albums.push_back({name, list});
    request.folder_path = pics.string();
    request.sound_on = true;
    request.xlsx_path = (dir->path() / "reference.xlsx").string();
    testing::internal::CaptureStdout();
    exporting::write_selection(request, std::cout);
    const std::string reference_lines = testing::internal::GetCapturedStdout();
    const auto reference_copies = copies();
    ASSERT_EQ(reference_copies.size(), static_cast<size_t>(photo_count));

    std::vector<int> counts;
    std::vector<std::string> details;
    std::optional<DialogView> seen;
    std::string grab, focus, transient, button_text;
    int ticks_with_dialog = 0;
    Ticker ticker(in(), [&] {
        auto v = dialog();
        if (!v)
            return;
        ++ticks_with_dialog;
        if (!seen) {
            seen = v;
            grab = in().call("grab", "current").str();
            transient = in().call("wm", "transient", v->top).str();
            button_text = in().call(v->button, "cget", "-text").str();
        }
        focus = in().call("focus", "-lastfor", v->top).str(); // settles once it is on screen
        const int k = std::stoi(v->count);
        EXPECT_EQ(v->count, std::to_string(k) + " / " + std::to_string(photo_count));
        EXPECT_EQ(v->value, k);
        if (counts.empty() || counts.back() != k)
            counts.push_back(k);
        details.push_back(v->detail);
    });
    answer_save(xlsx);
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->generate_xlsx(), PictureChooserApp::ExportOutcome::written);
    const std::string lines = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(seen) << "no progress dialog during an export of " << photo_count << " photos";
    EXPECT_EQ(seen->maximum, photo_count);
    EXPECT_EQ(button_text, "取消");
    EXPECT_EQ(grab, seen->top);
    EXPECT_EQ(focus, seen->button);
    EXPECT_EQ(transient, ".");
    // Timers went on firing, and the count was seen growing.
    EXPECT_GE(ticks_with_dialog, 3);
    EXPECT_GE(counts.size(), 2u);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_NE(std::find_if(details.begin(), details.end(),
                           [](const std::string& d) { return d == "A" || d == "B 相册"; }),
              details.end());
    // Gone afterwards, and the window takes input again.
    EXPECT_FALSE(dialog());
    EXPECT_EQ(in().call("grab", "current").str(), "");
    EXPECT_FALSE(tk::to_bool(in(), in().call("tk", "busy", "status", ".")));

    EXPECT_EQ(contents(xlsx), contents(request.xlsx_path));
    EXPECT_EQ(copies(), reference_copies);
    EXPECT_EQ(lines, reference_lines);
    EXPECT_EQ(asked().size(), 1u); // the save dialog, and no message
}

TEST_F(ExportProgressTest, CancelLeavesTheEarlierWorkbookAndTheWindowWorksOn) {
    struct Case {
        const char* how;
        std::function<void(const DialogView&)> press;
    };
    const std::vector<Case> cases = {
        {"Return", [&](const DialogView& v) { key(v, "Return"); }},
        {"space", [&](const DialogView& v) { key(v, "space"); }},
        {"Escape", [&](const DialogView& v) { key(v, "Escape"); }},
        {"mouse",
         [&](const DialogView& v) {
             in().call("event", "generate", v.button, "<Enter>", "-x", 5, "-y", 5);
             in().call("event", "generate", v.button, "<ButtonPress-1>", "-x", 5, "-y", 5);
             in().call("event", "generate", v.button, "<ButtonRelease-1>", "-x", 5, "-y", 5);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        write_file(xlsx, "the earlier workbook");
        in().call("set", "::test::asked", "");
        const auto before = other_files();
        bool pressed = false;
        Ticker ticker(in(), [&] {
            auto v = dialog();
            // Once the dialog has settled (its Cancel button holds the focus), as for a user.
            if (v && !pressed && std::stoi(v->count) >= 10 &&
                in().call("focus", "-lastfor", v->top).str() == v->button) {
                pressed = true;
                c.press(*v);
            }
        });
        answer_save(xlsx);
        testing::internal::CaptureStdout();
        EXPECT_EQ(app->generate_xlsx(), PictureChooserApp::ExportOutcome::cancelled);
        const std::string lines = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(pressed);

        EXPECT_TRUE(read_file(xlsx) == "the earlier workbook");
        EXPECT_EQ(other_files(), before); // no temporary file left behind
        const auto written = copies();
        EXPECT_LT(written.size(), static_cast<size_t>(photo_count));
        auto q = asked();
        ASSERT_EQ(q.size(), 2u);
        EXPECT_EQ(q[1].title, "导出已取消");
        EXPECT_NE(q[1].message.find("没有写入工作簿"), std::string::npos) << q[1].message;
        if (!written.empty()) {
            EXPECT_NE(q[1].message.find(" " + std::to_string(written.size()) + " 个"),
                      std::string::npos)
                << q[1].message;
        }
        // Each copy kept was announced as saved, and no other.
        size_t saved = 0;
        for (size_t at = 0; (at = lines.find("thumbnali pathy save ", at)) != std::string::npos;
             ++at)
            ++saved;
        EXPECT_EQ(saved, written.size());

        EXPECT_TRUE(app->alive());
        EXPECT_FALSE(dialog());
        EXPECT_EQ(in().call("grab", "current").str(), "");
        EXPECT_FALSE(tk::to_bool(in(), in().call("tk", "busy", "status", ".")));
        for (auto& f : written)
            fs::remove(pics / f.first);
    }

    // The window works on: the next export writes the workbook.
    answer_save(xlsx);
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->generate_xlsx(), PictureChooserApp::ExportOutcome::written);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(contents(xlsx).find("'A', 'A/IMG_0000.JPG'"), std::string::npos);
}

TEST_F(ExportProgressTest, ClosingWithOkExportsWithProgressAndClosesOnceTheWorkbookIsComplete) {
    bool dialog_seen = false;
    Ticker ticker(in(), [&] { dialog_seen = dialog_seen || dialog().has_value(); });
    answer_okcancel(true);
    answer_save(xlsx);
    testing::internal::CaptureStdout();
    in().eval_constant("after 0 {event generate . <Motion>}"); // something to serve meanwhile
    in().evalv({close_script()});
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dialog_seen);
    EXPECT_FALSE(app->alive());
    app->mainloop(); // returns at once: nothing keeps the program from ending
    const std::string written = contents(xlsx);
    EXPECT_NE(written.find("'B 相册', 'B 相册/IMG_0299.JPG'"), std::string::npos) << written;
}

// A close of the window during an export started from the menu asks nothing new: the window
// closes once the export is over, or stays open with the reason when it failed.
TEST_F(ExportProgressTest, ClosingDuringAnExportWaitsForItsEnd) {
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "the export fails" : "the export succeeds");
        // The very last photo is damaged inside its pixel data: only the decode of its album
        // copy finds out, and that ends the export.
        const std::string whole = read_file(photos.back());
        if (fails)
            write_file(photos.back(), damaged_png());
        in().call("set", "::test::asked", "");
        bool closed = false;
        std::string second;
        Ticker ticker(in(), [&] {
            if (closed || !dialog())
                return;
            closed = true;
            in().evalv({close_script()});
            try {
                app->generate_xlsx();
            } catch (const std::exception& e) {
                second = e.what();
            }
        });
        answer_save(xlsx);
        testing::internal::CaptureStdout();
        if (fails)
            EXPECT_THROW(app->generate_xlsx(), exporting::Error);
        else
            EXPECT_EQ(app->generate_xlsx(), PictureChooserApp::ExportOutcome::written);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(closed);
        EXPECT_EQ(second, "an export is already running");

        auto q = asked();
        ASSERT_EQ(q.size(), fails ? 2u : 1u); // no question on closing
        EXPECT_EQ(q[0].command, "tk_getSaveFile");
        if (fails) {
            EXPECT_EQ(q[1].title, "导出失败");
            EXPECT_NE(q[1].message.find("IMG_0299.JPG"), std::string::npos) << q[1].message;
            EXPECT_TRUE(app->alive());
            EXPECT_FALSE(fs::exists(xlsx));
            write_file(photos.back(), whole);
        } else {
            EXPECT_FALSE(app->alive());
            EXPECT_NE(contents(xlsx).find("IMG_0299.JPG"), std::string::npos);
        }
    }
}

TEST_F(ExportProgressTest, ACancelledExportBeforeAnImportKeepsTheWindowAsItWas) {
    app->add_thumbnail(photos.front());
    TestAccess::all_photoes(*app).push_back(photos.front());
    bool pressed = false;
    Ticker ticker(in(), [&] {
        auto v = dialog();
        if (v && !pressed) {
            pressed = true;
            key(*v, "Escape");
        }
    });
    answer_okcancel(true);
    answer_save(xlsx);
    answer_directory(dir->path().string());
    testing::internal::CaptureStdout();
    app->load_all_photo();
    app->join_imports_while_pumping();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(pressed);

    auto q = asked();
    ASSERT_EQ(q.size(), 3u); // the question, the save dialog, the message; no folder dialog
    EXPECT_EQ(q[2].title, "导出已取消");
    EXPECT_EQ(tk::to_int(in(), app->album_listbox()("size")), 1);
    EXPECT_EQ(app->photo_frame_labels().size(), 1u);
    EXPECT_EQ(app->all_photoes().size(), 1u);
}

using ProgressDialogTest = AppTest;

TEST_F(ProgressDialogTest, AfterCancelTheStepsStillCountButTheCancellingLineStays) {
    int cancels = 0;
    ProgressDialog d(app->root(), "正在导出", [&] { ++cancels; });
    auto texts = [&] {
        std::vector<std::string> out;
        std::vector<tk::Obj> todo{tk::Obj(d.widget().path())};
        while (!todo.empty()) {
            tk::Obj w = todo.back();
            todo.pop_back();
            for (auto& k : tk::to_list(in(), in().call("winfo", "children", w)))
                todo.push_back(k);
            if (in().call("winfo", "class", w).str() == "TLabel")
                out.push_back(in().call(w, "cget", "-text").str());
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    d.show(1, 10, "A");
    EXPECT_EQ(texts(), (std::vector<std::string>{"1 / 10", "A"}));
    in().evalv({in().call("wm", "protocol", d.widget().path(), "WM_DELETE_WINDOW")});
    EXPECT_EQ(cancels, 1);
    // The export goes on to its next photo before it sees the Cancel.
    d.show(2, 10, "B 相册");
    EXPECT_EQ(texts(), (std::vector<std::string>{"2 / 10", "正在取消……"}));
}

} // namespace
