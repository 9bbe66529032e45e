// The export as the window drives it: the save dialog, the closing question, failures shown to
// the user, and the copy lines on standard output. What goes into the workbook is tested with
// the writer itself.
#include "app_fixture.h"
#include "support/test_access.h"

#include "export/workbook.h"
#include "widgets/ImageCanvas.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Each test queues its dialog answers first, then runs an export through the menu, by a direct
// call or by closing the window, and finally compares the recorded dialogs and the files on disk.
// An answer has to be queued before the action, because the dialog asks for it while the export
// call is still running.
class ExportGuiTest : public AppTest {
  protected:
    // The base SetUp has to run first: the path below is built from the folder it provides.
    void SetUp() override {
        AppTest::SetUp();
        // The name mixes Chinese characters and a space, so a path that is split or wrongly
        // encoded on its way through Tk or the writer shows up as a missing workbook.
        xlsx = (dir->path() / "选片 result.xlsx").string();
    }
    // One album "A" in the list and in album_data, holding the given photos.
    void album(const std::vector<std::string>& photos) {
        // The list row and the album data are separate, so both are filled under the same name.
        // Each call appends another row.
        app->album_listbox()("insert", "end", "A");
        TestAccess::album_data(*app).set("A", photos);
    }
    std::vector<std::string> folder_listing() {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(dir->path()))
            out.push_back(e.path().string());
        // Directory iteration has no guaranteed order; sorting makes two listings comparable with
        // ==.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The cells B2 and C2 as openpyxl reads them.
    std::string second_row() {
        // The script prints the two cells and the last used row, separated by spaces: album "A"
        // with one photo x.JPG gives "A A/x.JPG 2" and a newline.
        auto r = testing_support::run_python("import openpyxl, sys\n"
                                             "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                             "print(ws['B2'].value, ws['C2'].value, ws.max_row)\n",
                                             {xlsx});
        // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in
        // a function that returns a string.
        EXPECT_EQ(r.status, 0);
        return r.output;
    }
    // The context menu.
    std::string menu() {
        for (auto& c : tk::to_list(in(), in().call("winfo", "children", ".")))
            if (in().call("winfo", "class", c).str() == "Menu") {
                // Tk counts menu entries from 0, so 2 is the third entry. Checking its label here
                // makes a reordered menu fail clearly before a test invokes the wrong command.
                EXPECT_EQ(in().call(c, "entrycget", 2, "-label").str(), "导出选片结果(.xlsx)");
                return c.str();
            }
        ADD_FAILURE() << "no context menu";
        return {};
    }
    // Where the next export is to be written. The failure cases below point it at paths that
    // cannot be written, so it must be read after a case is arranged.
    std::string xlsx;
};

TEST_F(ExportGuiTest, TheMenuEntryAsksWithOnlyTheDefaultExtensionWritesAndSaysWhere) {
    album({write_photo("x.JPG", 64, 48)});
    answer_save(xlsx);
    in().call(menu(), "invoke", 2);

    auto q = asked();
    // ASSERT stops the test here, since the lines below index into q.
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].command, "tk_getSaveFile");
    // For the save dialog, the recorded message is the option list it was called with, so the
    // equality also rules out any further option.
    EXPECT_EQ(q[0].message, "-defaultextension .xlsx");
    EXPECT_EQ(second_row(), "A A/x.JPG 2\n");
    // An empty cursor is Tk's default: no busy cursor remains after the export.
    EXPECT_EQ(app->root().cget("-cursor"), "");
    // One message at the end: how many, and where the workbook is.
    EXPECT_EQ(q[1].command, "tk_messageBox");
    EXPECT_EQ(q[1].title, "导出完成");
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // message.
    EXPECT_EQ(q[1].message.rfind("已导出 1 张相片", 0), 0u) << q[1].message;
    EXPECT_NE(q[1].message.find(xlsx), std::string::npos) << q[1].message;
}

TEST_F(ExportGuiTest, TheMessageAfterAMenuExportWithCopiesNamesTheirFolder) {
    const std::string pics = (dir->path() / "pics").string();
    album({write_photo("pics/x.JPG", 32, 32), write_photo("pics/y.JPG", 32, 32)});
    TestAccess::folder_path(*app) = pics;
    // With this setting on and a folder path set, the export also copies the photos into a folder
    // per album below that path.
    app->settings().set("sound_on", true);
    answer_save(xlsx);
    testing::internal::CaptureStdout();
    in().call(menu(), "invoke", 2);
    testing::internal::GetCapturedStdout();

    auto q = asked();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1].message.rfind("已导出 2 张相片", 0), 0u) << q[1].message;
    EXPECT_NE(q[1].message.find(xlsx), std::string::npos);
    EXPECT_NE(q[1].message.find(pics), std::string::npos) << q[1].message;
}

TEST_F(ExportGuiTest, CancellingTheSaveDialogWritesNothingAtAll) {
    fs::create_directories(dir->path() / "pics");
    album({write_photo("pics/x.JPG", 32, 32)});
    TestAccess::folder_path(*app) = (dir->path() / "pics").string();
    app->settings().set("sound_on", true);
    // Taken after the photo is written and before the export, so a workbook, an album folder or a
    // leftover temporary file would make the listings differ.
    const auto listing = folder_listing();
    app->generate_xlsx(); // no answer: the dialog returns ""
    EXPECT_EQ(folder_listing(), listing);
    ASSERT_EQ(asked().size(), 1u);
}

TEST_F(ExportGuiTest, OkOnClosingWritesTheWorkbookAndCloses) {
    album({write_photo("x.JPG", 40, 30)});
    answer_okcancel(true);
    answer_save(xlsx);
    app->on_closing();
    EXPECT_FALSE(app->alive());
    EXPECT_EQ(second_row(), "A A/x.JPG 2\n");
    EXPECT_EQ(asked().size(), 2u) << "the question and the save dialog, no message after";
}

TEST_F(ExportGuiTest, AFailedExportIsShownOnceAndTheWindowStaysOpen) {
    // The arrange step is stored as a function because it must run inside the loop, just before
    // the export it prepares.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string named; // the file the message must name
    };
    const std::vector<Case> cases = {
        {"workbook path below a file",
         [this] {
             TestAccess::album_data(*app).set("A", {write_photo("x.JPG", 16, 16)});
             // A photo, which is a regular file, stands where a folder is needed, so nothing can
             // be created below it.
             xlsx = (fs::path(write_photo("a file.JPG", 16, 16)) / "out.xlsx").string();
         },
         "a file.JPG"},
        {"workbook folder missing",
         [this] {
             TestAccess::album_data(*app).set("A", {write_photo("x.JPG", 16, 16)});
             xlsx = (dir->path() / "no such folder" / "out.xlsx").string();
         },
         "no such folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the recorded dialogs, so the count of three below applies to this case alone.
        in().call("set", "::test::asked", "");
        // The window survives the first case, so the row is added only once.
        if (tk::to_int(in(), app->album_listbox()("size")) == 0)
            app->album_listbox()("insert", "end", "A");
        // Must precede answer_save, which passes on the path that this step changes.
        c.arrange();
        answer_okcancel(true);
        answer_save(xlsx);
        EXPECT_THROW(app->on_closing(), exporting::Error);

        EXPECT_TRUE(app->alive());
        EXPECT_FALSE(fs::exists(xlsx));
        EXPECT_EQ(app->root().cget("-cursor"), "");
        auto q = asked();
        ASSERT_EQ(q.size(), 3u); // the question, the save dialog, one message
        EXPECT_EQ(q[2].command, "tk_messageBox");
        EXPECT_EQ(q[2].title, "导出失败");
        EXPECT_NE(q[2].message.find(c.named), std::string::npos) << q[2].message;
    }

    // Through Tk, as the window manager's close button runs it: the window stays as well.
    answer_okcancel(true);
    answer_save(xlsx);
    // xlsx still names the missing folder from the last case, so the export fails again. Run as a
    // Tcl command, the failure arrives as a tk::Error instead of exporting::Error.
    EXPECT_THROW(in().evalv({in().call("wm", "protocol", ".", "WM_DELETE_WINDOW")}), tk::Error);
    EXPECT_TRUE(app->alive());
    // And it can still be closed without saving.
    answer_okcancel(false);
    app->on_closing();
    EXPECT_FALSE(app->alive());
}

TEST_F(ExportGuiTest, AlbumFolderCopiesAreAnnouncedOnStandardOutput) {
    fs::create_directories(dir->path() / "pics");
    album({write_photo("pics/x.JPG", 32, 32)});
    TestAccess::folder_path(*app) = (dir->path() / "pics").string();
    app->settings().set("sound_on", true);
    answer_save(xlsx);
    testing::internal::CaptureStdout();
    app->generate_xlsx();
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string copy = app->folder_path() + "/A/x.JPG";
    // Comparing the whole output fixes the order, the line ends and that nothing else is printed:
    // one line before the save and one after it.
    EXPECT_EQ(out, "thumbnali pathy " + copy + "\nthumbnali pathy save " + copy + "\n");
    EXPECT_TRUE(fs::is_regular_file(copy));
    EXPECT_TRUE(fs::is_regular_file(xlsx));
}

TEST_F(ExportGuiTest, NumberedCopiesOfSameNamedPhotosAreNamedInOneMessage) {
    fs::create_directories(dir->path() / "pics");
    // Both photos would become A/x.JPG in the album folder, so the second is copied as "x
    // (2).JPG". Their colours differ, so the two files do not hold the same picture.
    album({write_photo("one/x.JPG", 16, 16), write_photo("two/x.JPG", 16, 16, {0, 0, 255})});
    TestAccess::folder_path(*app) = (dir->path() / "pics").string();
    app->settings().set("sound_on", true);
    answer_save(xlsx);
    testing::internal::CaptureStdout();
    app->generate_xlsx();
    testing::internal::GetCapturedStdout();

    auto q = asked();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1].command, "tk_messageBox");
    EXPECT_EQ(q[1].title, "导出完成");
    EXPECT_NE(q[1].message.find("A/x.JPG -> A/x (2).JPG"), std::string::npos) << q[1].message;
    EXPECT_TRUE(fs::is_regular_file(dir->path() / "pics" / "A" / "x (2).JPG"));
    EXPECT_TRUE(fs::is_regular_file(xlsx));
}

TEST_F(ExportGuiTest, SidecarsFollowTheOptionAndOneThatIsNoXmpIsNamed) {
    const std::string x = write_photo("pics/x.JPG", 16, 16);
    const std::string y = write_photo("pics/y.JPG", 16, 16, {0, 0, 255});
    // This file already sits where the sidecar of y belongs. The export must report it and leave
    // its bytes unchanged.
    testing_support::write_file(y + ".xmp", "not XMP at all");
    album({x, y});
    TestAccess::folder_path(*app) = (dir->path() / "pics").string();
    answer_save(xlsx);
    app->generate_xlsx();
    EXPECT_FALSE(fs::exists(x + ".xmp")) << "the option is off by default";

    app->settings().set("xmp_sidecars", true);
    answer_save(xlsx);
    app->generate_xlsx();
    auto q = asked();
    // The record runs on over both exports: one save dialog from the first, then a save dialog and
    // a message from the second.
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[2].command, "tk_messageBox");
    EXPECT_EQ(q[2].title, "导出完成");
    EXPECT_NE(q[2].message.find(y + ".xmp"), std::string::npos) << q[2].message;
    EXPECT_EQ(testing_support::read_file(y + ".xmp"), "not XMP at all");
    EXPECT_NE(testing_support::read_file(x + ".xmp").find("选片|A"), std::string::npos);

    // x back in the strip: its sidecar held nothing but the album, so it goes.
    TestAccess::album_data(*app).set("A", {y});
    // Taking x out of the album is only half of the move; it must also be listed among the photos
    // outside the albums.
    TestAccess::all_photoes(*app) = {x};
    answer_save(xlsx);
    app->generate_xlsx();
    EXPECT_FALSE(fs::exists(x + ".xmp"));

    // From the menu the one closing message counts the sidecars and names the one left alone.
    album({x, y});
    answer_save(xlsx);
    std::string menu;
    for (auto& c : tk::to_list(in(), in().call("winfo", "children", ".")))
        if (in().call("winfo", "class", c).str() == "Menu")
            menu = c.str();
    in().call(menu, "invoke", 2);
    q = asked();
    ASSERT_FALSE(q.empty());
    // Two photos are in the album but the count is 1: the sidecar of x is written anew, while the
    // one of y is left alone.
    EXPECT_NE(q.back().message.find("已在相片旁写入 1 个 XMP 附属文件"), std::string::npos)
        << q.back().message;
    EXPECT_NE(q.back().message.find(y + ".xmp"), std::string::npos) << q.back().message;
}

TEST_F(ExportGuiTest, AnImportedPairGetsSidecarsForBothFilesAndItsBaseName) {
    const std::string pics = (dir->path() / "pics").string();
    const std::string jpeg = write_photo("pics/IMG_1.JPG", 32, 24);
    // The raw file shares the base name IMG_1 with the JPEG, which is what makes the two a pair on
    // import.
    testing_support::copy_raw_fixture("FujiFilm.raf", pics + "/IMG_1.RAF");
    answer_directory(pics);
    app->load_all_photo();
    // The import runs on beyond load_all_photo, so it is joined while Tk events are still served;
    // the album steps below need its result.
    app->join_imports_while_pumping();
    settle();
    answer_string("客户精选");
    app->create_album();
    // The next call files the photo on display, so the JPEG has to be loaded first. The raw file
    // is never named here, yet it must get its sidecar too.
    app->display_convas().load_image(jpeg);
    app->put_shown_into_album(1);
    app->settings().set("xmp_sidecars", true);
    answer_save(xlsx);
    app->generate_xlsx();
    for (const char* name : {"IMG_1.JPG.xmp", "IMG_1.RAF.xmp", "IMG_1.xmp"}) {
        SCOPED_TRACE(name);
        const std::string sidecar = pics + "/" + name;
        ASSERT_TRUE(fs::exists(sidecar));
        EXPECT_NE(testing_support::read_file(sidecar).find("选片|客户精选"), std::string::npos);
    }
}

} // namespace
