// Importing folders into the photo strip.
#include "app_fixture.h"
#include "support/test_access.h"

#include "imaging/decode.h"
#include "imaging/listing.h"
#include "imaging/thumbnail_pool.h"
#include "imaging/thumbnail_refiner.h"
#include "support/exif_app1.h"
#include "widgets/EditableListbox.h"
#include "widgets/ImageCanvas.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Each test prepares its dialog answers, runs an import through the app itself, then compares what
// the app lists with what the strip shows.
class ImportTest : public AppTest {
  protected:
    // Starts an import of `folder` (answering the folder dialog) and waits for it to end.
    void import(const std::string& folder) {
        // The answer has to be in place before the import asks, because an unanswered folder
        // dialog counts as Cancel.
        answer_directory(folder);
        app->load_all_photo();
        // Events are pumped while waiting because an import hands its cells to this thread, so a
        // plain wait here could block it.
        app->join_imports_while_pumping();
    }
    // Reads the order from the strip's own cells, so a test can check it against the separate list
    // in all_photoes().
    std::vector<std::string> strip_paths() {
        std::vector<std::string> out;
        for (auto& t : app->photo_strip().shown())
            out.push_back(t->image_path());
        return out;
    }
    // Creates the folder under the test's temporary directory. The result has no trailing
    // separator, which is why expected paths are built as folder + "/" + name. An existing folder
    // is not an error.
    std::string folder(const std::string& name) {
        auto p = dir->path() / name;
        fs::create_directories(p);
        return p.string();
    }
};

// The suffix match is case-sensitive against a fixed set: .jpg, .JPG and .png pass here, while
// .Jpg, .jpeg and .PNG are left out.
TEST_F(ImportTest, TakesOnlyTheAcceptedSuffixesInNameOrder) {
    auto f = folder("pics");
    // Written in reverse name order, so the sorted result cannot come from the order of creation.
    for (auto n : {"f.Jpg", "e.jpeg", "d.JPG", "c.png", "b.PNG", "a.jpg"})
        write_photo(std::string("pics/") + n, 64, 48);
    import(f);
    const std::vector<std::string> expected = {f + "/a.jpg", f + "/c.png", f + "/d.JPG"};
    EXPECT_EQ(app->all_photoes(), expected);
    EXPECT_EQ(strip_paths(), expected);
    EXPECT_EQ(app->photo_frame_labels().size(), 3u);
    EXPECT_EQ(app->folder_path(), f);
}

TEST_F(ImportTest, JoinsWithExactlyOneSeparator) {
    auto f = folder("pics");
    write_photo("pics/a.jpg", 32, 32);
    import(f + "/");
    // An assertion rather than an expectation, since the next line reads element 0 and would run
    // past an empty list.
    ASSERT_EQ(app->all_photoes().size(), 1u);
    EXPECT_EQ(app->all_photoes()[0], f + "/a.jpg");
    // The root folder is the case where the separator is the whole folder name: it must neither
    // double nor disappear.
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
    // Sorting applies within one import only. Across imports the order is that of the calls, so
    // b.jpg stands between the two entries for a.jpg, and the repeated path is kept.
    const std::vector<std::string> expected = {f1 + "/a.jpg", f2 + "/b.jpg", f1 + "/a.jpg"};
    EXPECT_EQ(app->all_photoes(), expected);
    EXPECT_EQ(strip_paths(), expected);
    // No question without albums.
    for (auto& a : asked())
        EXPECT_NE(a.command, "tk_messageBox");
}

// Cancelling the question does not cancel the import: the old photos, albums, typed name and
// viewer are cleared, and the new folder is loaded all the same.
TEST_F(ImportTest, WithAlbumsAsksAndCancelStillClearsEverythingAlbumsIncluded) {
    auto f = folder("pics");
    write_photo("pics/a.jpg", 32, 32);
    import(f);
    // create_album takes its album name from a dialog, so the answer comes first.
    answer_string("A");
    app->create_album();
    // The path goes straight into the album's data and names no file the test wrote. It gives the
    // album contents that the clearing has to remove.
    TestAccess::album_data(*app).find("A")->push_back("/elsewhere/x.jpg");
    // Leaves text in the name entry, so the later check for an empty entry has something to prove.
    app->editable_listbox().nameEntry("insert", "end", "typed");
    answer_okcancel(false);
    import(f);
    // The question is matched by command, title and exact text together, so another message box
    // cannot pass for it.
    bool asked_quit = false;
    for (auto& a : asked())
        if (a.command == "tk_messageBox" && a.title == "Quit" &&
            a.message == "是否保存当前选片结果？")
            asked_quit = true;
    EXPECT_TRUE(asked_quit);
    EXPECT_EQ(tk::to_int(in(), app->album_listbox()("size")), 0);
    EXPECT_EQ(app->editable_listbox().nameEntry("get").str(), "");
    // Tk's "find all" lists every item on the canvas, so an empty result means the viewer draws
    // nothing.
    EXPECT_EQ(in().call(app->display_convas().widget().path(), "find", "all").str(), "");
    EXPECT_TRUE(app->album_data().empty());
    // The strip and the list hold only the second import.
    EXPECT_EQ(strip_paths(), std::vector<std::string>{f + "/a.jpg"});
    // One entry, not two: without an album, importing the same folder again would have appended a
    // second a.jpg.
    EXPECT_EQ(app->all_photoes(), std::vector<std::string>{f + "/a.jpg"});
}

TEST_F(ImportTest, CancelledFolderDialogSetsAnEmptyFolderAndAddsNothing) {
    auto f = folder("pics");
    write_photo("pics/a.jpg", 32, 32);
    import(f);
    import(""); // the double answers Cancel
    // Cancel still overwrites the folder path with an empty string, but the photo from the first
    // import stays listed.
    EXPECT_EQ(app->folder_path(), "");
    EXPECT_EQ(app->all_photoes().size(), 1u);
}

TEST_F(ImportTest, UnreadableFilesAreSkippedTheRestImportedAndNamedInOneMessage) {
    auto f = folder("mixed");
    write_photo("mixed/01_good.jpg", 40, 30);
    // A file of zero bytes, with an accepted suffix.
    std::ofstream(f + "/02_empty.jpg").close();
    {
        cv::Mat m(300, 400, CV_8UC3, cv::Scalar(1, 2, 3));
        std::vector<unsigned char> bytes;
        cv::imencode(".jpg", m, bytes);
        std::ofstream out(f + "/03_truncated.JPG", std::ios::binary);
        // Keeps only the first 200 bytes, so the file starts as a real JPEG and ends before the
        // picture is complete.
        out.write(reinterpret_cast<const char*>(bytes.data()), 200);
    }
    write_photo("mixed/04_good.png", 20, 20);
    std::ofstream(f + "/05_text.jpg") << "not a photo at all";
    // A directory whose name passes the suffix check, so it has to be turned down when it is read
    // as a photo.
    fs::create_directory(f + "/06_folder.jpg");
    {
        // A PNG header declaring 100000 x 100000 pixels, over OpenCV's limit.
        const unsigned char png[] = {0x89, 'P',  'N', 'G', '\r', '\n', 0x1a, '\n', 0,    0, 0,
                                     13,   'I',  'H', 'D', 'R',  0,    1,    0x86, 0xa0, 0, 1,
                                     0x86, 0xa0, 8,   2,   0,    0,    0,    0,    0,    0, 0};
        // PNG stores width and height as four bytes each, highest first: 0, 1, 0x86, 0xa0 is 65536
        // + 34304 + 160 = 100000. The product is 10,000,000,000 pixels, declared by a file of a
        // few dozen bytes.
        std::ofstream out(f + "/07_huge.png", std::ios::binary);
        out.write(reinterpret_cast<const char*>(png), sizeof png);
    }
    write_photo("mixed/08_good.JPG", 30, 40);
    import(f);
    const std::vector<std::string> good = {f + "/01_good.jpg", f + "/04_good.png",
                                           f + "/08_good.JPG"};
    EXPECT_EQ(app->all_photoes(), good);
    EXPECT_EQ(strip_paths(), good);
    int messages = 0;
    for (auto& a : asked()) {
        // asked() also records other dialogs, such as the folder dialog, which must not count as
        // messages.
        if (a.command != "tk_messageBox")
            continue;
        ++messages;
        // Every message box must name all five bad files; together with the count of one below,
        // this rules out a message per file.
        for (auto bad :
             {"02_empty.jpg", "03_truncated.JPG", "05_text.jpg", "06_folder.jpg", "07_huge.png"})
            EXPECT_NE(a.message.find(bad), std::string::npos) << bad;
        EXPECT_EQ(a.message.find("01_good"), std::string::npos);
    }
    EXPECT_EQ(messages, 1);
}

// The names carry characters that Tcl treats specially, such as brackets, $, braces, backslash,
// semicolon and quote, along with % and non-ASCII text. Each must reach the strip, the viewer and
// the drag data unchanged.
TEST_F(ImportTest, HostileFileNamesImportAndPressingShowsThatPhoto) {
    auto f = folder("names [x] $y {z}");
    const std::vector<std::string> names = {
        "a b.jpg",        "[exec touch X].jpg", "$x.jpg",   "{brace}.jpg", "back\\slash.jpg",
        "semi;colon.jpg", "quo\"te.jpg",        "100%.jpg", "中文.jpg",    "📷 photo.jpg"};
    // Gives each photo its own colour: the ten shades run from 10 to 190, so 255 - shade also
    // stays within a byte.
    int shade = 10;
    for (auto& n : names) {
        // write_photo takes a path relative to the temporary directory, so only the folder's last
        // component is passed.
        write_photo(fs::path(f).filename().string() + "/" + n, 50, 40,
                    cv::Scalar(shade, 255 - shade, 128));
        shade += 20;
    }
    import(f);
    ASSERT_EQ(app->all_photoes().size(), names.size());
    // std::string compares by bytes, and the strip is expected in that same order, non-ASCII names
    // included.
    auto names_in_order = names;
    std::sort(names_in_order.begin(), names_in_order.end());
    auto& canvas = app->thumbnail_canvas();
    size_t i = 0;
    for (auto& t : app->photo_strip().shown()) {
        SCOPED_TRACE(t->image_path());
        EXPECT_EQ(t->image_path(), f + "/" + names_in_order[i]);
        // A real press on the thumbnail shows that very photo in the viewer.
        canvas("xview", "moveto", static_cast<double>(i) / names.size());
        settle();
        // Scrolling may stop short near the right end, so the cell's place in the window is
        // computed: its canvas position minus the canvas position of the left edge, plus 60 to
        // land inside. With a cell at 360 and the edge at 300, x is 120.
        const double l = tk::to_double(in(), canvas("canvasx", 0));
        auto c = tk::to_list(in(), canvas("coords", t->item()));
        int x = static_cast<int>(tk::to_double(in(), c[0]) - l) + 60;
        int rx = canvas.winfo("rootx") + x, ry = canvas.winfo("rooty") + 60;
        press(canvas.path(), x, 60, rx, ry);
        EXPECT_EQ(app->display_convas().image_path(), t->image_path());
        EXPECT_FALSE(app->display_convas().original_image().empty());
        EXPECT_EQ(app->_drag_data().at("image_path"), t->image_path());
        // Ends this press before the next thumbnail is pressed, so that no drag carries over into
        // the next round.
        release(canvas.path(), x, 60, rx, ry);
        ++i;
    }
    // Had Tcl evaluated the bracketed name as a command, touch would have made a file called X.
    // Both the test directory and the working directory are checked.
    EXPECT_FALSE(fs::exists(dir->path() / "X"));
    EXPECT_FALSE(fs::exists("X"));
}

TEST_F(ImportTest, ClosingTheWindowDuringAnImportNeverLeavesTheProcessWaiting) {
    auto f = folder("many");
    for (int i = 0; i < 60; ++i)
        write_photo("many/p" + std::to_string(1000 + i) + ".jpg", 600, 400);
    answer_directory(f);
    app->load_all_photo();
    // Waits for the first photo to arrive, so the window is destroyed with the import already
    // under way.
    ASSERT_TRUE(wait_for([&] { return !app->all_photoes().empty(); }, 20));
    in().call("destroy", ".");
    auto start = std::chrono::steady_clock::now();
    // Joins without pumping events: the window is gone and this thread serves nobody, so the
    // import must end without waiting for it.
    app->join_imports();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

} // namespace

namespace {

// Camera-like files: a photo with an EXIF preview of `previewed` (the photo itself unless
// given), as a camera or an editor leaves them.
std::string write_with_preview(const std::string& path, const cv::Mat& photo,
                               const cv::Mat& previewed, exif_app1::Block block = {}) {
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", photo, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
    // The preview is made from its own image, so a caller can let it differ from the main picture
    // and tell from the pixels which one is shown.
    auto bytes = exif_app1::with_preview(jpeg, exif_app1::camera_preview(previewed), block);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path;
}

// The white box and the red disc sit off centre, so turning, cropping or shifting changes the
// pixels. At 640 x 480 the box is 160 x 160 at (64, 48) and the disc has radius 96 around (426,
// 320).
cv::Mat marked(int w, int h, cv::Scalar colour) {
    cv::Mat m(h, w, CV_8UC3, colour);
    m(cv::Rect(w / 10, h / 10, w / 4, h / 3)).setTo(cv::Scalar(255, 255, 255));
    cv::circle(m, {w * 2 / 3, h * 2 / 3}, h / 5, cv::Scalar(0, 0, 255), -1);
    return m;
}

// Size and type are compared first because cv::norm throws on images that do not match. A maximum
// difference of 0 means every channel of every pixel is equal.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace

// Whatever the embedded preview looked like, the finished strip must hold the same pixels as a
// direct decode of the file at 120, and a file without a usable main picture must be gone.
TEST_F(ImportTest, CameraFilesOfEveryKindEndAsTodaysExactThumbnails) {
    auto f = folder("camera");
    const cv::Mat four_three = marked(640, 480, {40, 120, 200});
    const cv::Mat three_two = marked(600, 400, {200, 90, 30});
    write_with_preview(f + "/a_plain.jpg", four_three, four_three);
    write_with_preview(f + "/b_letterboxed.jpg", three_two, three_two);
    write_with_preview(f + "/c_turned.jpg", four_three, four_three, {6});
    // Cropped in an editor that kept the camera's preview of the whole frame.
    write_with_preview(f + "/d_cropped.jpg", four_three(cv::Rect(0, 0, 480, 480)).clone(),
                       four_three);
    write_with_preview(f + "/e_lying.jpg", four_three, four_three, {1, 0, 90'000'000});
    {
        // Cut off inside its EXIF block: no picture at all.
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", four_three, jpeg);
        auto bytes = exif_app1::with_preview(jpeg, exif_app1::camera_preview(four_three));
        std::ofstream(f + "/f_cut.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), 300);
    }
    write_photo("camera/g_screen.png", 300, 200);
    {
        // A fine preview in front of a main picture that cannot be decoded (16-bit samples):
        // shown from the preview at first, it goes once the exact thumbnail fails.
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", four_three, jpeg);
        auto bytes = exif_app1::with_preview(jpeg, exif_app1::camera_preview(four_three));
        // The APP1 length sits at offsets 4 and 5, high byte first, and counts its own two bytes,
        // so the block ends at 4 + length. Bytes 0x12 0x34 give 4660 and an end at 4664.
        const size_t app1_end = 4 + ((size_t{bytes[4]} << 8) | bytes[5]);
        const unsigned char frame[] = {0xFF, 0xC0};
        // The search starts behind the EXIF block because the preview inside it is a JPEG with a
        // frame header of its own, which would be found first.
        const auto sof = std::search(bytes.begin() + static_cast<long>(app1_end), bytes.end(),
                                     std::begin(frame), std::end(frame));
        ASSERT_NE(sof, bytes.end());
        // After the two marker bytes and two length bytes comes the sample precision, so this
        // turns the main picture's samples to 16 bits and leaves the preview intact.
        sof[4] = 16;
        std::ofstream(f + "/h_broken_main.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    import(f);

    const std::vector<std::string> expected = {f + "/a_plain.jpg",  f + "/b_letterboxed.jpg",
                                               f + "/c_turned.jpg", f + "/d_cropped.jpg",
                                               f + "/e_lying.jpg",  f + "/g_screen.png"};
    EXPECT_EQ(app->all_photoes(), expected);
    ASSERT_EQ(strip_paths(), expected);
    for (auto& t : app->photo_strip().shown()) {
        SCOPED_TRACE(t->image_path());
        EXPECT_TRUE(same_pixels(imaging::expand(*t->pixels()),
                                imaging::decode_thumbnail(t->image_path(), 120)));
    }
    // The name may stand in any message box, so both files can share one message.
    for (const char* name : {"f_cut.jpg", "h_broken_main.jpg"}) {
        bool named = false;
        for (auto& a : asked())
            named |= a.command == "tk_messageBox" && a.message.find(name) != std::string::npos;
        EXPECT_TRUE(named) << name;
    }
}

TEST_F(ImportTest, AnAlbumThumbnailMadeWhileThePreviewShowedFollowsTheExactThumbnail) {
    auto f = folder("stale");
    // Previews of another picture of the same shape, so that what is shown tells which it is.
    for (int i = 0; i < 4; ++i)
        write_with_preview(f + "/p" + std::to_string(i) + ".jpg", marked(800, 600, {40, 120, 200}),
                           marked(800, 600, {10, 200, 10}));
    answer_directory(f);
    app->load_all_photo();
    // Once the cells are handed over the import waits for this thread before it refines.
    ASSERT_TRUE(wait_for([&] { return app->photo_strip().shown().size() == 4; }));
    const auto first = app->photo_strip().shown()[0];
    const std::string path = first->image_path();
    // Decoded directly from the file, as the reference for everything shown before and after
    // refining.
    const cv::Mat exact = imaging::decode_thumbnail(path, 120);
    // The rest proves something only if the strip still shows the preview, so the test stops here
    // if it does not.
    ASSERT_FALSE(same_pixels(imaging::expand(*first->pixels()), exact)) << "not a preview";

    answer_string("A");
    app->create_album();
    auto& viewer = app->display_convas().widget();
    PointerEvent over_viewer{0, 0, viewer.winfo("rootx") + viewer.winfo("width") / 2,
                             viewer.winfo("rooty") + viewer.winfo("height") / 3};
    // The drag starts with the photo's path and the drop passes its strip cell, which moves it to
    // the album while the import is still unfinished.
    app->start_drag(over_viewer, path);
    app->drop(over_viewer, first);
    ASSERT_EQ(app->album_strip().shown().size(), 1u);
    cv::Mat album_exact;
    // Album cells are 100 pixels wide, so the reference is reduced from the 120-pixel thumbnail in
    // the same way before comparing.
    cv::resize(exact, album_exact, cv::Size(100, 100), 0, 0, cv::INTER_AREA);
    EXPECT_FALSE(
        same_pixels(imaging::expand(*app->album_strip().shown()[0]->pixels()), album_exact));

    // Pumping lets the import go on to refine. The dropped photo has left the strip by now, yet
    // its album cell must receive the exact pixels too.
    app->join_imports_while_pumping();
    EXPECT_TRUE(
        same_pixels(imaging::expand(*app->album_strip().shown()[0]->pixels()), album_exact));
    // Three of the four remain, as the dragged photo now lives in the album.
    ASSERT_EQ(app->photo_strip().shown().size(), 3u);
    for (auto& t : app->photo_strip().shown())
        EXPECT_TRUE(same_pixels(imaging::expand(*t->pixels()),
                                imaging::decode_thumbnail(t->image_path(), 120)));
    // What is on screen changed with it: the cell's Tk photo holds the exact pixels.
    in().update();
    const auto& shown = app->photo_strip().shown()[0];
    ASSERT_TRUE(shown->has_photo());
    const cv::Mat want = imaging::decode_thumbnail(shown->image_path(), 120);
    // Asks the canvas for the name of the image it draws, so the pixels read below are those on
    // screen and not the app's own copy.
    const std::string image = app->thumbnail_canvas()("itemcget", shown->item(), "-image").str();
    for (cv::Point p : {cv::Point(5, 5), cv::Point(60, 60), cv::Point(90, 90)}) {
        auto rgb = tk::to_list(in(), in().call(image, "get", p.x, p.y));
        const cv::Vec3b bgr = want.at<cv::Vec3b>(p);
        // Tk returns red, green, blue while OpenCV stores blue, green, red, so index 0 is compared
        // with index 2 and the other way round.
        EXPECT_EQ(tk::to_int(in(), rgb.at(0)), bgr[2]);
        EXPECT_EQ(tk::to_int(in(), rgb.at(2)), bgr[0]);
    }
    // Back in the strip it shows the exact thumbnail, not the preview it was dragged with.
    app->start_drag_album(over_viewer, path);
    app->drop_album(over_viewer, app->album_strip().shown()[0]);
    // A photo coming back is appended, so it is found at index 3 and not at its old place in
    // front.
    ASSERT_EQ(app->photo_strip().shown().size(), 4u);
    EXPECT_TRUE(same_pixels(imaging::expand(*app->photo_strip().shown()[3]->pixels()), exact));
}

namespace {

TEST_F(ImportTest, ASecondImportStartedWhileOneRunsComesAfterAllOfTheFirst) {
    auto big = folder("big");
    auto small = folder("small");
    std::vector<std::string> expected;
    // Starting at 1000 keeps the numbers four digits long, so name order equals number order and
    // the expected list can be built in the loop.
    for (int i = 0; i < 80; ++i) {
        write_photo("big/p" + std::to_string(1000 + i) + ".jpg", 400, 300);
        expected.push_back(big + "/p" + std::to_string(1000 + i) + ".jpg");
    }
    write_photo("small/s.jpg", 32, 32);
    expected.push_back(small + "/s.jpg");
    app->set_import_threads(1); // the first import runs long enough for the second to start

    answer_directory(big);
    app->load_all_photo();
    // The second import starts once the first one's folder is chosen, as a user would start it.
    ASSERT_TRUE(wait_for([&] { return !asked().empty(); }, 10));
    // Given only after the first dialog has been asked, so the first import cannot take the answer
    // meant for the second.
    answer_directory(small);
    app->load_all_photo();
    app->join_imports_while_pumping();

    EXPECT_EQ(app->all_photoes(), expected);
    EXPECT_EQ(strip_paths(), expected);
}

TEST_F(ImportTest, ACancelledImportDoesNotHoldUpTheNextOne) {
    auto f = folder("pics");
    write_photo("pics/a.jpg", 32, 32);
    app->load_all_photo(); // the folder dialog is cancelled
    // Waits until the first import has had its Cancel; otherwise it could pick up the folder
    // answered below.
    ASSERT_TRUE(wait_for([&] { return !asked().empty(); }, 10));
    answer_directory(f);
    app->load_all_photo();
    app->join_imports_while_pumping();
    EXPECT_EQ(app->all_photoes(), std::vector<std::string>{f + "/a.jpg"});
}

} // namespace

namespace {

// Photos whose exact thumbnails take a moment each, so that a refining pass is still running
// when the strip is emptied.
std::vector<imaging::ThumbnailRefiner::Job> refining_jobs(const fs::path& folder, int count) {
    fs::create_directories(folder);
    // Random noise compresses poorly, which leaves the decoder more work per file than a flat
    // colour would.
    cv::Mat noise(400, 600, CV_8UC3);
    cv::randu(noise, 0, 255);
    std::vector<imaging::ThumbnailRefiner::Job> jobs;
    for (int i = 0; i < count; ++i) {
        auto p = folder / ("p" + std::to_string(i) + ".jpg");
        cv::imwrite(p.string(), noise);
        // A job pairs a cell's index with the path of its photo.
        jobs.push_back({static_cast<size_t>(i), p.string()});
    }
    return jobs;
}

// Covers three moments of registration around one emptying: a pass already running, one registered
// late with an older epoch, and one that belongs to the new cells.
TEST(RefiningPasses, EmptyingTheStripStopsThePassesRunningAndThoseThatSawItFull) {
    testing_support::TempDir dir;
    const auto jobs = refining_jobs(dir.path() / "photos", 40);
    RefiningPasses passes;
    const auto focus = [] { return size_t{0}; };
    {
        // Ended before the strip is emptied: nothing is left to stop.
        imaging::ThumbnailRefiner ended(jobs, 120, 1, focus, 1);
        // Locals are destroyed in reverse order, so what add returned goes before the refiner it
        // was given. The same order holds for the pairs below.
        const auto running = passes.add(ended, passes.epoch());
    }
    imaging::ThumbnailRefiner running(jobs, 120, 1, focus, 1);
    const auto registered = passes.add(running, passes.epoch());
    // One of 40 jobs succeeds first, so the later false comes from the emptying and not from a
    // lack of work.
    ASSERT_TRUE(running.next());
    // Taken before the strip is emptied, this epoch stands for a pass that saw the old cells.
    const auto seen = passes.epoch();
    passes.strip_emptied();
    EXPECT_FALSE(running.next()) << "a pass went on refining cells that are gone";

    // A pass whose cells were all in before the strip was emptied, registered only after.
    imaging::ThumbnailRefiner late(jobs, 120, 1, focus, 1);
    // The older epoch tells add that the strip has been emptied since, so the pass is stopped
    // before it gives a single result.
    const auto late_registered = passes.add(late, seen);
    EXPECT_FALSE(late.next());

    // The strip's next cells are refined in full.
    imaging::ThumbnailRefiner next(jobs, 120, 2, focus);
    const auto next_registered = passes.add(next, passes.epoch());
    size_t results = 0;
    while (next.next())
        ++results;
    // All 40 results must come: with the current epoch, the earlier emptying has no effect on this
    // pass.
    EXPECT_EQ(results, jobs.size());
}

} // namespace
