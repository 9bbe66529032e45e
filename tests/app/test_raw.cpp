// Camera raw files in the window: a raw and a JPEG of one base name are one photo that takes
// its raw file along into albums, through undo and the journal.
#include "app_fixture.h"

#include "imaging/decode.h"
#include "imaging/geometry.h"
#include "imaging/raw.h"
#include "imaging/thumbnail_pool.h"
#include "journal/SelectionJournal.h"
#include "journal/selection.h"
#include "widgets/Caption.h"
#include "widgets/ImageCanvas.h"
#include "widgets/RestoreOffer.h"

#include <opencv2/imgproc.hpp>

#include <filesystem>

namespace fs = std::filesystem;
using testing_support::read_file;

namespace {

class RawTest : public AppTest {
  protected:
    std::string pics() { return (dir->path() / "pics").string(); }
    std::string pic(const std::string& name) { return pics() + "/" + name; }
    // A copy of one of the shared raw fixtures under `name` in pics/.
    std::string copy_raw(const char* fixture, const std::string& name) {
        testing_support::copy_raw_fixture(fixture, pic(name));
        return pic(name);
    }
    void import_pics() {
        answer_directory(pics());
        app->load_all_photo();
        app->join_imports_while_pumping();
        settle();
    }
    void create(const std::string& name) {
        answer_string(name);
        app->create_album();
    }
    std::string journal_file() { return (dir->path() / "selection.json").string(); }
    // Puts the photos `names` into a new album `album` by key, as the user culls.
    void cull(const std::string& album, const std::vector<std::string>& names) {
        create(album);
        for (const auto& n : names) {
            app->display_convas().load_image(pic(n));
            app->put_shown_into_album(1);
        }
    }
    // Exports to out.xlsx and returns what `script` prints about the workbook, which it finds
    // opened by openpyxl as `ws` (with io and PIL's Image imported).
    std::string export_and_read(const std::string& script) {
        const std::string xlsx = (dir->path() / "out.xlsx").string();
        answer_save(xlsx);
        EXPECT_EQ(app->generate_xlsx(), PictureChooserApp::ExportOutcome::written);
        auto r = testing_support::run_python("import io, sys, openpyxl\nfrom PIL import Image\n"
                                             "ws = openpyxl.load_workbook(sys.argv[1]).active\n" +
                                                 script,
                                             {xlsx});
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }
};

TEST_F(RawTest, APairIsOnePhotoThatTakesItsRawIntoAlbumsThroughUndoAndTheJournal) {
    write_photo("pics/IMG_1.JPG", 64, 48);
    copy_raw("FujiFilm.raf", "img_1.RAF");
    write_photo("pics/IMG_3.jpg", 64, 48);
    import_pics();
    const std::string jpeg = pic("IMG_1.JPG"), raw = pic("img_1.RAF");
    ASSERT_EQ(app->all_photoes(), (std::vector<std::string>{jpeg, pic("IMG_3.jpg")}));
    EXPECT_EQ(app->raw_file(jpeg), raw);
    EXPECT_EQ(app->raw_file(pic("IMG_3.jpg")), "");

    create("A");
    app->display_convas().load_image(jpeg);
    app->put_shown_into_album(1);
    ASSERT_EQ(*app->album_data().find("A"), std::vector<std::string>{jpeg});
    app->undo_move();
    ASSERT_EQ(app->all_photoes().front(), jpeg);
    EXPECT_EQ(app->raw_file(jpeg), raw);
    app->display_convas().load_image(jpeg);
    app->put_shown_into_album(1);

    app->journal().flush();
    const journal::Selection s = journal::decode(read_file(journal_file()));
    EXPECT_EQ(s.raw_files, (std::vector<journal::RawFile>{{jpeg, raw}}));

    app->root().destroy(); // as a crash would: no close, the journal stays
    restart();
    ASSERT_TRUE(wait_for([&] { return app->restore_offer() != nullptr; }, 5));
    app->restore_offer()->restore_button()("invoke");
    app->join_imports_while_pumping();
    EXPECT_EQ(*app->album_data().find("A"), std::vector<std::string>{jpeg});
    EXPECT_EQ(app->raw_file(jpeg), raw);
}

TEST_F(RawTest, APairClearedBeforeAnImportComesBackWithItsRawOnControlZ) {
    write_photo("pics/IMG_1.JPG", 64, 48);
    copy_raw("FujiFilm.raf", "IMG_1.RAF");
    write_photo("pics/IMG_2.JPG", 64, 48);
    import_pics();
    const std::string jpeg = pic("IMG_1.JPG");
    cull("A", {"IMG_1.JPG"});
    ASSERT_EQ(app->raw_file(jpeg), pic("IMG_1.RAF"));

    // Cancel on the question before the next import clears the window; Control-z brings the
    // album back, its pair whole.
    write_photo("later/n1.jpg", 20, 16);
    answer_okcancel(false);
    answer_directory((dir->path() / "later").string());
    app->load_all_photo();
    app->join_imports_while_pumping();
    ASSERT_TRUE(app->album_data().empty());
    const std::string canvas = app->display_convas().widget().path();
    in().call("focus", "-force", canvas);
    in().update();
    in().call("event", "generate", canvas, "<Control-Key-z>");
    in().update();
    ASSERT_EQ(*app->album_data().find("A"), std::vector<std::string>{jpeg});
    EXPECT_EQ(app->raw_file(jpeg), pic("IMG_1.RAF"));
    EXPECT_EQ(app->raw_file(pic("IMG_2.JPG")), "");
}

// A pair, a raw with a large preview, a JPEG, a raw with a small one and two broken raws.
TEST_F(RawTest, AFolderOfRawsAndPairsShowsEveryPhotoFromWhatItHolds) {
    write_photo("pics/IMG_1.JPG", 64, 48, {200, 40, 40});
    copy_raw("FujiFilm.raf", "IMG_1.RAF");
    copy_raw("Panasonic.rw2", "IMG_2.rw2");
    write_photo("pics/IMG_3.jpg", 64, 48);
    copy_raw("FujiFilm.raf", "IMG_4.raf");
    testing_support::write_file(pic("IMG_5.NEF"), "not a raw file");
    // No preview, and its raw data one value: what is left of a raw cut before its data.
    testing_support::write_file(
        pic("IMG_6.dng"),
        testing_support::small_dng(64, 48, {.preview_width = 0, .uniform = true}));
    import_pics();
    ASSERT_EQ(app->all_photoes(), (std::vector<std::string>{pic("IMG_1.JPG"), pic("IMG_2.rw2"),
                                                            pic("IMG_3.jpg"), pic("IMG_4.raf")}));
    EXPECT_EQ(app->photo_strip().shown().size(), 4u);
    int messages = 0;
    for (auto& a : asked())
        if (a.command == "tk_messageBox") {
            ++messages;
            EXPECT_NE(a.message.find("IMG_5.NEF"), std::string::npos) << a.message;
            EXPECT_NE(a.message.find("IMG_6.dng"), std::string::npos) << a.message;
            EXPECT_EQ(a.message.find("IMG_4"), std::string::npos) << a.message;
        }
    EXPECT_EQ(messages, 1);

    auto& viewer = app->display_convas();
    // The pair is shown from its JPEG, the raw with a large preview from that preview.
    viewer.load_image(pic("IMG_1.JPG"));
    EXPECT_EQ(viewer.original_image().size(), cv::Size(64, 48));
    EXPECT_EQ(app->caption().text(), "1/4 IMG_1.JPG");
    viewer.load_image(pic("IMG_2.rw2"));
    EXPECT_FALSE(viewer.finer_pending());
    EXPECT_EQ(viewer.original_image().size(), cv::Size(1616, 1080));
    EXPECT_EQ(app->caption().text(), "2/4 IMG_2.rw2 预览 1616×1080");
    viewer.rotate_image();
    EXPECT_EQ(app->caption().text(), "2/4 IMG_2.rw2 预览 1080×1616");
    // The small preview shows at once; the half-size decode fails on the worker, and the
    // preview stays.
    viewer.load_image(pic("IMG_4.raf"));
    EXPECT_FALSE(viewer.image().empty());
    ASSERT_TRUE(wait_for([&] { return !viewer.finer_pending(); }, 10));
    EXPECT_EQ(viewer.original_image().size(), cv::Size(160, 120));
    EXPECT_EQ(viewer.image().size(), cv::Size(viewer.new_width(), viewer.new_height()));
}

TEST_F(RawTest, TheViewerShowsTheHalfSizeDecodeOnceItArrives) {
    fs::create_directories(pics());
    testing_support::write_file(pic("DNG_1.dng"), testing_support::small_dng(1024, 768));
    import_pics();
    auto& viewer = app->display_convas();
    viewer.load_image(pic("DNG_1.dng"));
    // The 128 x 96 preview at once, fitted to the canvas; the half-size decode on the worker.
    EXPECT_FALSE(viewer.image().empty());
    EXPECT_TRUE(viewer.finer_pending());
    EXPECT_EQ(viewer.original_image().size(), cv::Size(128, 96));
    EXPECT_EQ(app->caption().text(), "1/1 DNG_1.dng 预览 128×96");
    ASSERT_TRUE(wait_for([&] { return !viewer.finer_pending(); }, 10));
    EXPECT_EQ(viewer.original_image().size(), cv::Size(512, 384));
    EXPECT_EQ(app->caption().text(), "1/1 DNG_1.dng") << "no preview shown any more";
    const auto f =
        imaging::fit(512, 384, viewer.widget().winfo("width"), viewer.widget().winfo("height"));
    EXPECT_EQ(viewer.image().size(), cv::Size(f.width, f.height));
}

TEST_F(RawTest, CulledRawsAreCopiedAsTheyAreAndNamedInTheirOwnColumn) {
    write_photo("pics/IMG_1.JPG", 64, 48);
    const std::string raw1 = copy_raw("FujiFilm.raf", "IMG_1.RAF");
    const std::string raw2 = copy_raw("Panasonic.rw2", "IMG_2.rw2");
    write_photo("pics/IMG_3.jpg", 64, 48);
    import_pics();
    cull("选", {"IMG_1.JPG", "IMG_2.rw2"});
    app->settings().set("sound_on", true);
    const std::string rows = export_and_read(R"py(
for row in ws.iter_rows(min_row=1, max_col=4, values_only=True):
    print(*row, sep="|")
for img in ws._images:
    print(Image.open(io.BytesIO(img._data())).size)
)py");
    const fs::path album = fs::path(pics()) / "选";
    EXPECT_TRUE(fs::is_regular_file(album / "IMG_1.JPG"));
    EXPECT_EQ(read_file(album / "IMG_1.RAF"), read_file(raw1));
    EXPECT_EQ(read_file(album / "IMG_2.rw2"), read_file(raw2));
    EXPECT_FALSE(fs::exists(album / "IMG_3.jpg"));

    EXPECT_EQ(rows, "图片缩略图|相册名称|图片名称|原始文件\n"
                    "None|选|选/IMG_1.JPG|选/IMG_1.RAF\n"
                    "None|选|选/IMG_2.rw2|选/IMG_2.rw2\n"
                    "(64, 48)\n(1616, 1080)\n");
}

TEST_F(RawTest, WithoutRawsTheWorkbookKeepsItsThreeColumns) {
    write_photo("pics/IMG_3.jpg", 64, 48);
    copy_raw("FujiFilm.raf", "IMG_4.raf");
    import_pics();
    cull("A", {"IMG_3.jpg"});
    EXPECT_EQ(export_and_read("print(ws.max_column, ws[\"D1\"].value)\n"), "3 None\n");
}

TEST_F(RawTest, ARawTurnedRightIsUprightInStripViewerAndWorkbook) {
    const std::string raw = copy_raw("Panasonic.rw2", "TURN.rw2");
    testing_support::write_file(raw, testing_support::rw2_with_orientation(read_file(raw), 6));
    import_pics();
    ASSERT_EQ(app->all_photoes(), std::vector<std::string>{raw});
    // The strip's cell is the preview as stored turned right, then squeezed into the square.
    const std::string plain = copy_raw("Panasonic.rw2", "plain.raw.copy");
    const auto stored = imaging::read_bytes(plain);
    cv::Mat turned, expected, unturned;
    cv::rotate(imaging::raw::preview(stored.data(), stored.size()).bgr, turned,
               cv::ROTATE_90_CLOCKWISE);
    const cv::Size square(PictureChooserApp::photo_thumb_side, PictureChooserApp::photo_thumb_side);
    cv::resize(turned, expected, square, 0, 0, cv::INTER_AREA);
    cv::resize(imaging::raw::preview(stored.data(), stored.size()).bgr, unturned, square, 0, 0,
               cv::INTER_AREA);
    const cv::Mat cell = imaging::expand(*app->photo_strip().shown().at(0)->pixels());
    EXPECT_LT(cv::norm(cell, expected, cv::NORM_L1) / cell.total(), 6.0);
    EXPECT_GT(cv::norm(cell, unturned, cv::NORM_L1) / cell.total(), 30.0);
    app->display_convas().load_image(raw);
    EXPECT_EQ(app->display_convas().original_image().size(), cv::Size(1080, 1616));

    cull("A", {"TURN.rw2"});
    EXPECT_EQ(
        export_and_read("print(*[Image.open(io.BytesIO(i._data())).size for i in ws._images])\n"),
        "(1080, 1616)\n");
}

} // namespace
