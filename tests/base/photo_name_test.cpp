// The one test of which files are photos, shared by the import and the export.
#include "base/photo_name.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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
