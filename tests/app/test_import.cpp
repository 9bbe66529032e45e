// Importing folders into the photo strip.
#include "app_fixture.h"

#include "imaging/listing.h"
#include "widgets/EditBox.h"
#include "widgets/ImageCanvas.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class ImportTest : public AppTest {
  protected:
    // Starts an import of `folder` (answering the folder dialog) and waits for it to end.
    void import(const std::string& folder) {
        answer_directory(folder);
        app->load_all_photo();
        app->join_imports_while_pumping();
    }
    std::vector<std::string> strip_paths() {
        std::vector<std::string> out;
        for (auto& t : app->photo_strip->shown())
            out.push_back(t->image_path());
        return out;
    }
    std::string folder(const std::string& name) {
        auto p = dir->path() / name;
        fs::create_directories(p);
        return p.string();
    }
};

TEST_F(ImportTest, TakesOnlyTheAcceptedSuffixesInNameOrder) {
    auto f = folder("pics");
    for (auto n : {"f.Jpg", "e.jpeg", "d.JPG", "c.png", "b.PNG", "a.jpg"})
        write_photo(std::string("pics/") + n, 64, 48);
    import(f);
    const std::vector<std::string> expected = {f + "/a.jpg", f + "/c.png", f + "/d.JPG"};
    EXPECT_EQ(app->all_photoes, expected);
    EXPECT_EQ(strip_paths(), expected);
    EXPECT_EQ(app->photo_frame_labels.size(), 3u);
    EXPECT_EQ(app->folder_path, f);
}

TEST_F(ImportTest, JoinsWithExactlyOneSeparator) {
    auto f = folder("pics");
    write_photo("pics/a.jpg", 32, 32);
    import(f + "/");
    ASSERT_EQ(app->all_photoes.size(), 1u);
    EXPECT_EQ(app->all_photoes[0], f + "/a.jpg");
    EXPECT_EQ(imaging::join("/", "a.jpg"), "/a.jpg");
}

TEST_F(ImportTest, SecondImportWithoutAlbumsAppendsAndTheSameFolderTwiceDoubles) {
    auto f1 = folder("one");
    auto f2 = folder("two");
    write_photo("one/a.jpg", 32, 32);
    write_photo("two/b.jpg", 32, 32);
    import(f1);
    import(f2);
    import(f1);
    const std::vector<std::string> expected = {f1 + "/a.jpg", f2 + "/b.jpg", f1 + "/a.jpg"};
    EXPECT_EQ(app->all_photoes, expected);
    EXPECT_EQ(strip_paths(), expected);
    // No question without albums.
    for (auto& a : asked())
        EXPECT_NE(a.command, "tk_messageBox");
}

TEST_F(ImportTest, WithAlbumsAsksAndCancelStillClearsEverythingAlbumsIncluded) {
    auto f = folder("pics");
    write_photo("pics/a.jpg", 32, 32);
    import(f);
    answer_string("A");
    app->create_album();
    app->album_data.find("A")->push_back("/elsewhere/x.jpg");
    app->editable_listbox->nameEntry("insert", "end", "typed");
    answer_okcancel(false);
    import(f);
    bool asked_quit = false;
    for (auto& a : asked())
        if (a.command == "tk_messageBox" && a.title == "Quit" &&
            a.message == "是否保存当前选片结果？")
            asked_quit = true;
    EXPECT_TRUE(asked_quit);
    EXPECT_EQ(tk::to_int(in(), app->album_listbox("size")), 0);
    EXPECT_EQ(app->editable_listbox->nameEntry("get").str(), "");
    EXPECT_EQ(in().call(app->display_convas->widget().path(), "find", "all").str(), "");
    EXPECT_TRUE(app->album_data.empty());
    // The strip and the list hold only the second import.
    EXPECT_EQ(strip_paths(), std::vector<std::string>{f + "/a.jpg"});
    EXPECT_EQ(app->all_photoes, std::vector<std::string>{f + "/a.jpg"});
}

TEST_F(ImportTest, CancelledFolderDialogSetsAnEmptyFolderAndAddsNothing) {
    auto f = folder("pics");
    write_photo("pics/a.jpg", 32, 32);
    import(f);
    import(""); // the double answers Cancel
    EXPECT_EQ(app->folder_path, "");
    EXPECT_EQ(app->all_photoes.size(), 1u);
}

TEST_F(ImportTest, UnreadableFilesAreSkippedTheRestImportedAndNamedInOneMessage) {
    auto f = folder("mixed");
    write_photo("mixed/01_good.jpg", 40, 30);
    std::ofstream(f + "/02_empty.jpg").close();
    {
        cv::Mat m(300, 400, CV_8UC3, cv::Scalar(1, 2, 3));
        std::vector<unsigned char> bytes;
        cv::imencode(".jpg", m, bytes);
        std::ofstream out(f + "/03_truncated.JPG", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), 200);
    }
    write_photo("mixed/04_good.png", 20, 20);
    std::ofstream(f + "/05_text.jpg") << "not a photo at all";
    fs::create_directory(f + "/06_folder.jpg");
    {
        // A PNG header declaring 100000 x 100000 pixels, over OpenCV's limit.
        const unsigned char png[] = {0x89, 'P',  'N', 'G', '\r', '\n', 0x1a, '\n', 0,    0, 0,
                                     13,   'I',  'H', 'D', 'R',  0,    1,    0x86, 0xa0, 0, 1,
                                     0x86, 0xa0, 8,   2,   0,    0,    0,    0,    0,    0, 0};
        std::ofstream out(f + "/07_huge.png", std::ios::binary);
        out.write(reinterpret_cast<const char*>(png), sizeof png);
    }
    write_photo("mixed/08_good.JPG", 30, 40);
    import(f);
    const std::vector<std::string> good = {f + "/01_good.jpg", f + "/04_good.png",
                                           f + "/08_good.JPG"};
    EXPECT_EQ(app->all_photoes, good);
    EXPECT_EQ(strip_paths(), good);
    int messages = 0;
    for (auto& a : asked()) {
        if (a.command != "tk_messageBox")
            continue;
        ++messages;
        for (auto bad :
             {"02_empty.jpg", "03_truncated.JPG", "05_text.jpg", "06_folder.jpg", "07_huge.png"})
            EXPECT_NE(a.message.find(bad), std::string::npos) << bad;
        EXPECT_EQ(a.message.find("01_good"), std::string::npos);
    }
    EXPECT_EQ(messages, 1);
}

TEST_F(ImportTest, HostileFileNamesImportAndPressingShowsThatPhoto) {
    auto f = folder("names [x] $y {z}");
    const std::vector<std::string> names = {
        "a b.jpg",        "[exec touch X].jpg", "$x.jpg",   "{brace}.jpg", "back\\slash.jpg",
        "semi;colon.jpg", "quo\"te.jpg",        "100%.jpg", "中文.jpg",    "📷 photo.jpg"};
    int shade = 10;
    for (auto& n : names) {
        write_photo(fs::path(f).filename().string() + "/" + n, 50, 40,
                    cv::Scalar(shade, 255 - shade, 128));
        shade += 20;
    }
    import(f);
    ASSERT_EQ(app->all_photoes.size(), names.size());
    auto names_in_order = names;
    std::sort(names_in_order.begin(), names_in_order.end());
    auto& canvas = app->thumbnail_canvas;
    size_t i = 0;
    for (auto& t : app->photo_strip->shown()) {
        SCOPED_TRACE(t->image_path());
        EXPECT_EQ(t->image_path(), f + "/" + names_in_order[i]);
        // A real press on the thumbnail shows that very photo in the viewer.
        canvas("xview", "moveto", static_cast<double>(i) / names.size());
        pump(50);
        const double l = tk::to_double(in(), canvas("canvasx", 0));
        auto c = tk::to_list(in(), canvas("coords", t->item()));
        int x = static_cast<int>(tk::to_double(in(), c[0]) - l) + 60;
        int rx = canvas.winfo("rootx") + x, ry = canvas.winfo("rooty") + 60;
        press(canvas.path(), x, 60, rx, ry);
        EXPECT_EQ(app->display_convas->image_path, t->image_path());
        EXPECT_FALSE(app->display_convas->original_image.empty());
        EXPECT_EQ(app->_drag_data["image_path"], t->image_path());
        release(canvas.path(), x, 60, rx, ry);
        ++i;
    }
    EXPECT_FALSE(fs::exists(dir->path() / "X"));
    EXPECT_FALSE(fs::exists("X"));
}

TEST_F(ImportTest, ClosingTheWindowDuringAnImportNeverLeavesTheProcessWaiting) {
    auto f = folder("many");
    for (int i = 0; i < 60; ++i)
        write_photo("many/p" + std::to_string(1000 + i) + ".jpg", 600, 400);
    answer_directory(f);
    app->load_all_photo();
    wait_for([&] { return !app->all_photoes.empty(); }, 20);
    in().call("destroy", ".");
    auto start = std::chrono::steady_clock::now();
    app->join_imports();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

} // namespace
