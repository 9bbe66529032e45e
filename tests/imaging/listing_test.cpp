/*
 * Checks folder listing and path joining against real temporary folders. The names from list_names
 * go on to base::accepted_photo_name, so the first test shows the split of work: the listing keeps
 * whatever is there, and the filter chooses by name. Failures must arrive as Error, while an empty
 * folder is an ordinary empty result.
 */
#include "base/photo_name.h"
#include "imaging/decode.h"
#include "imaging/listing.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace imaging;
using testing_support::TempDir;
namespace fs = std::filesystem;

TEST(Listing, NamesInByteOrderIncludingFolders) {
    TempDir dir;
    for (const char* n :
         {"f.Jpg", "b.PNG", "d.JPG", "a.jpg", "e.jpeg", "c.png", "Z.jpg", "相片.jpg"})
        testing_support::write_file(dir / n, "x");
    fs::create_directory(dir / "x.jpg");

    auto names = list_names(dir.path().string());
    // Bytes are compared, not letters of a locale: 'Z' (0x5A) sorts before 'a' (0x61), and the
    // UTF-8 lead byte 0xE7 of the last name comes after all ASCII.
    const std::vector<std::string> expected = {"Z.jpg",  "a.jpg", "b.PNG", "c.png",   "d.JPG",
                                               "e.jpeg", "f.Jpg", "x.jpg", "相片.jpg"};
    EXPECT_EQ(names, expected);

    std::vector<std::string> kept;
    std::copy_if(names.begin(), names.end(), std::back_inserter(kept),
                 [](const std::string& n) { return base::accepted_photo_name(n); });
    // b.PNG, e.jpeg and f.Jpg drop out, while the folder x.jpg stays because the filter sees a
    // name alone.
    EXPECT_EQ(kept,
              (std::vector<std::string>{"Z.jpg", "a.jpg", "c.png", "d.JPG", "x.jpg", "相片.jpg"}));
}

TEST(Listing, EmptyFolderAndFailures) {
    TempDir dir;
    EXPECT_TRUE(list_names(dir.path().string()).empty());
    testing_support::write_file(dir / "file", "x");
    for (const std::string& bad :
         {(dir / "missing").string(), (dir / "file").string(), std::string()}) {
        try {
            list_names(bad);
            ADD_FAILURE() << "listed " << bad;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot list"), std::string::npos) << e.what();
        }
    }
}

TEST(Listing, JoinInsertsOneSeparator) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/home/u/photos", "a.jpg", "/home/u/photos/a.jpg"},
        {"/home/u/photos/", "a.jpg", "/home/u/photos/a.jpg"},
        {"/", "a.jpg", "/a.jpg"},
        {"rel", "a b.jpg", "rel/a b.jpg"},
        {"/p//", "a.jpg", "/p//a.jpg"}, // not normalised
    };
    for (const auto& [folder, name, path] : cases)
        EXPECT_EQ(join(folder, name), path) << folder;
}
