// Camera raw files in the window: a raw and a JPEG of one base name are one photo that takes
// its raw file along into albums, through undo and the journal.
#include "app_fixture.h"

#include "app/SelectionJournal.h"
#include "journal/selection.h"
#include "widgets/ImageCanvas.h"
#include "widgets/RestoreOffer.h"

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
        pump(50);
    }
    void create(const std::string& name) {
        answer_string(name);
        app->create_album();
    }
    std::string journal_file() { return (dir->path() / "selection.json").string(); }
};

TEST_F(RawTest, APairIsOnePhotoThatTakesItsRawIntoAlbumsThroughUndoAndTheJournal) {
    write_photo("pics/IMG_1.JPG", 64, 48);
    copy_raw("FujiFilm.raf", "img_1.RAF");
    write_photo("pics/IMG_3.jpg", 64, 48);
    import_pics();
    const std::string jpeg = pic("IMG_1.JPG"), raw = pic("img_1.RAF");
    ASSERT_EQ(app->all_photoes, (std::vector<std::string>{jpeg, pic("IMG_3.jpg")}));
    EXPECT_EQ(app->raw_file(jpeg), raw);
    EXPECT_EQ(app->raw_file(pic("IMG_3.jpg")), "");

    create("A");
    app->display_convas->load_image(jpeg);
    app->put_shown_into_album(1);
    ASSERT_EQ(*app->album_data.find("A"), std::vector<std::string>{jpeg});
    app->undo_move();
    ASSERT_EQ(app->all_photoes.front(), jpeg);
    EXPECT_EQ(app->raw_file(jpeg), raw);
    app->display_convas->load_image(jpeg);
    app->put_shown_into_album(1);

    app->journal().flush();
    const journal::Selection s = journal::decode(read_file(journal_file()));
    EXPECT_EQ(s.raw_files, (std::vector<journal::RawFile>{{jpeg, raw}}));

    app->root.destroy(); // as a crash would: no close, the journal stays
    restart();
    ASSERT_TRUE(wait_for([&] { return app->restore_offer() != nullptr; }, 5));
    app->restore_offer()->restore_button()("invoke");
    app->join_imports_while_pumping();
    EXPECT_EQ(*app->album_data.find("A"), std::vector<std::string>{jpeg});
    EXPECT_EQ(app->raw_file(jpeg), raw);
}

} // namespace
