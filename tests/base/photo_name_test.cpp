// The one test of which files are photos, shared by the import and the export.
#include "base/photo_name.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(AcceptedPhotoName, SuffixTestIsCaseSensitive) {
    const std::pair<const char*, bool> cases[] = {
        {"a.jpg", true},      {"b.PNG", false},    {"c.png", true},      {"d.JPG", true},
        {"e.jpeg", false},    {"f.Jpg", false},    {".jpg", true},       {"jpg", false},
        {"g.jpg.txt", false}, {"h.txt.png", true}, {"", false},          {"a.gif", false},
        {"dir/.jpg", true},   {"a.JPG ", false},   {"dir.jpg/x", false},
    };
    for (const auto& [name, accepted] : cases)
        EXPECT_EQ(base::accepted_photo_name(name), accepted) << name;
}

TEST(RawPhotoName, RawExtensionsInAnyCaseOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"a.CR2", true},      {"a.cr3", true},  {"a.Nef", true},  {"a.dng", true},
        {"a.RAF", true},      {"a.rw2", true},  {"a.3FR", true},  {"a.x3f", true},
        {"dir/b.ARW", true},  {"a.jpg", false}, {"a.raw", false}, {"raf", false},
        {"a.raf.jpg", false}, {"", false},      {".raf", true},   {"dir.nef/x", false},
        {"a.rw2 ", false},    {"a.tif", false}, {"a.cr", false},  {"a.nrwx", false},
    };
    for (const auto& [name, raw] : cases) {
        EXPECT_EQ(base::raw_photo_name(name), raw) << name;
        EXPECT_EQ(base::imported_photo_name(name), raw || base::accepted_photo_name(name)) << name;
    }
}

TEST(PairPhotoNames, RawGoesWithTheJpegOfItsBaseNameInTheJpegsPlace) {
    using base::PhotoFiles;
    const struct {
        std::vector<std::string> names;
        std::vector<PhotoFiles> photos;
    } cases[] = {
        // The pair stands where its JPEG stands; a raw alone is shown from itself.
        {{"IMG_1.JPG", "IMG_1.RAF", "IMG_2.rw2", "IMG_3.jpg", "IMG_4.raf", "notes.txt"},
         {{"IMG_1.JPG", "IMG_1.RAF"},
          {"IMG_2.rw2", "IMG_2.rw2"},
          {"IMG_3.jpg", ""},
          {"IMG_4.raf", "IMG_4.raf"}}},
        // Raw listed first, base names compared case-insensitively.
        {{"a.NEF", "A.jpg"}, {{"A.jpg", "a.NEF"}}},
        // A PNG is no JPEG, and a .jpeg is not imported at all: the raws stay alone.
        {{"b.png", "b.dng", "c.jpeg", "c.cr2"},
         {{"b.png", ""}, {"b.dng", "b.dng"}, {"c.cr2", "c.cr2"}}},
        // Two JPEGs and two raws of one base name: first with first, the rest alone.
        {{"d.JPG", "d.cr2", "d.dng", "d.jpg"},
         {{"d.JPG", "d.cr2"}, {"d.dng", "d.dng"}, {"d.jpg", ""}}},
        // The base name is the whole name up to the last dot.
        {{"e.x.jpg", "e.raf", "e.x.raf"}, {{"e.x.jpg", "e.x.raf"}, {"e.raf", "e.raf"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base::pair_photo_names(c.names), c.photos) << c.names.front();
}
