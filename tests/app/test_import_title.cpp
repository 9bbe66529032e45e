// A long import tells how far it has got in the main window's title, and leaves the title as
// the program's name once it ends.
#include "app_fixture.h"

#include "base/tuning.h"

#include <chrono>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

class ImportTitleTest : public AppTest {};

TEST_F(ImportTitleTest, TheTitleCountsPhotosDoneOfThoseFoundAndEndsAsTheProgramName) {
    constexpr int count = 300;
    const fs::path pics = dir->path() / "pics";
    // Large enough that the import takes a while on one decoding thread.
    const std::string bytes = read_file(write_photo("pics/source.JPG", 3000, 2000));
    fs::remove(pics / "source.JPG");
    for (int i = 0; i < count; ++i)
        write_file(pics / ("p" + std::to_string(1000 + i) + ".jpg"), bytes);
    write_file(pics / "broken.jpg", "not a photo"); // found, and counted once it is skipped

    const std::string program = in().call("wm", "title", ".").str();
    ASSERT_FALSE(program.empty());
    const std::regex progress(
        std::regex_replace(program, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        " — 导入 (\\d+)/(\\d+)");
    std::vector<std::string> titles;
    tk::Command sample(in(), tk::procedure([&](const std::vector<tk::Obj>&) {
                           const std::string t = in().call("wm", "title", ".").str();
                           if (titles.empty() || titles.back() != t)
                               titles.push_back(t);
                           in().call("after", 10, sample.name());
                       }));
    in().call("after", 10, sample.name());

    app->set_import_threads(1);
    answer_directory(pics.string());
    testing::internal::CaptureStderr();
    app->load_all_photo();
    app->join_imports_while_pumping();
    testing::internal::GetCapturedStderr();
    in().call("after", "cancel", sample.name());

    int last = -1, shown = 0;
    for (const auto& t : titles) {
        if (t == program)
            continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(t, m, progress)) << t;
        EXPECT_EQ(std::stoi(m[2]), count + 1);
        EXPECT_GT(std::stoi(m[1]), last) << t;
        last = std::stoi(m[1]);
        ++shown;
    }
    EXPECT_GE(shown, 1) << "no count in the title during a long import";
    EXPECT_EQ(in().call("wm", "title", ".").str(), program);
    EXPECT_EQ(app->all_photoes().size(), static_cast<size_t>(count));
}

TEST_F(ImportTitleTest, AShortImportLeavesTheTitleAlone) {
    write_photo("few/a.jpg", 40, 30);
    write_photo("few/b.png", 40, 30);
    const std::string program = in().call("wm", "title", ".").str();
    std::set<std::string> titles;
    tk::Command sample(in(), tk::procedure([&](const std::vector<tk::Obj>&) {
                           titles.insert(in().call("wm", "title", ".").str());
                           in().call("after", 1, sample.name());
                       }));
    in().call("after", 1, sample.name());
    answer_directory((dir->path() / "few").string());
    const auto started = std::chrono::steady_clock::now();
    app->load_all_photo();
    app->join_imports_while_pumping();
    in().call("after", "cancel", sample.name());
    // On a starved machine even two photos can outlast the interval, and then the count is
    // rightly shown: the case says nothing there.
    if (std::chrono::steady_clock::now() - started >= tuning::import_title_interval)
        GTEST_SKIP() << "the import outlasted the title's interval on this machine";
    EXPECT_EQ(titles, std::set<std::string>{program});
    EXPECT_EQ(app->all_photoes().size(), 2u);
}

} // namespace
