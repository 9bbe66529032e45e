// LibRaw's input from an open descriptor: the calls LibRaw makes, as the C library's stdio
// answers them, and a file cut short while it is read.
#include "imaging/raw_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using imaging::raw::FileStream;
using testing_support::TempDir;

namespace {

// A file of `bytes` opened for reading, closed with the fixture.
class StreamTest : public ::testing::Test {
  protected:
    // The size handed to the stream is that of `bytes`, not one asked of the file, which lets a
    // test shorten the file afterwards. Call it once per test: a second call would overwrite `fd`
    // and leak the first descriptor.
    FileStream open(const std::string& bytes) {
        testing_support::write_file(dir / "f", bytes);
        fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
        return FileStream(fd, static_cast<INT64>(bytes.size()));
    }
    ~StreamTest() override {
        if (fd >= 0)
            ::close(fd);
    }
    TempDir dir;
    int fd = -1;
};

TEST_F(StreamTest, ReadsSeeksAndLinesAsStdioDoes) {
    // More than one buffer's worth, so that reads cross the buffer's end.
    std::string bytes = "12 -3.5e1 x\nsecond line\n";
    // The 24 characters of text stay at the front, so the file ends up 200000 + 4 = 200004 bytes
    // long.
    bytes.resize(200000, 'z');
    bytes += "tail";
    FileStream s = open(bytes);
    EXPECT_EQ(s.size(), INT64(bytes.size()));

    int i = 0;
    float f = 0;
    EXPECT_EQ(s.scanf_one("%d", &i), 1);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(s.scanf_one("%f", &f), 1);
    EXPECT_FLOAT_EQ(f, -35.0f);
    // "12" takes offsets 0 and 1, the blank 2, and "-3.5e1" offsets 3 to 8, so the next unread
    // byte is 9.
    EXPECT_EQ(s.tell(), 9) << "just after the number, as a stream leaves it";
    EXPECT_EQ(s.scanf_one("%d", &i), EOF) << "no number at \" x\"";
    // A failed conversion must not consume the blank it skipped, or the gets below would lose the
    // start of " x".
    EXPECT_EQ(s.tell(), 9);

    char line[64];
    ASSERT_NE(s.gets(line, sizeof line), nullptr);
    EXPECT_STREQ(line, " x\n");
    ASSERT_NE(s.gets(line, 4), nullptr);
    EXPECT_STREQ(line, "sec") << "at most size - 1 characters";
    EXPECT_EQ(s.get_char(), 'o');

    std::string got(100000, '\0');
    ASSERT_EQ(s.seek(150000, SEEK_SET), 0);
    // From 150000 there are 50004 bytes left: 50 items of 1000 are counted, and the odd 4 bytes
    // are consumed too, which is why tell is then at the end.
    EXPECT_EQ(s.read(got.data(), 1000, 100), 50) << "the whole items up to the end";
    EXPECT_EQ(s.tell(), INT64(bytes.size()));
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(s.get_char(), -1);
    EXPECT_EQ(s.gets(line, sizeof line), nullptr);

    ASSERT_EQ(s.seek(-4, SEEK_END), 0);
    EXPECT_EQ(s.read(got.data(), 1, 4), 4);
    EXPECT_EQ(got.substr(0, 4), "tail");
    ASSERT_EQ(s.seek(-10, SEEK_CUR), 0);
    EXPECT_EQ(s.tell(), INT64(bytes.size()) - 10);
    s.seek(-1, SEEK_SET);
    EXPECT_EQ(s.tell(), 0) << "before the start: the start";
    s.seek(1, SEEK_END);
    EXPECT_EQ(s.tell(), s.size()) << "past the end: the end";
}

TEST_F(StreamTest, AFileCutShortWhileReadReadsAsItsEnd) {
    FileStream s = open(std::string(300000, 'a'));
    ASSERT_EQ(::truncate((dir / "f").c_str(), 1000), 0);
    std::string got(4000, '\0');
    EXPECT_EQ(s.read(got.data(), 1, got.size()), 1000);
    EXPECT_EQ(s.get_char(), -1);
    // 200000 lies inside the 300000 bytes the stream was told of but beyond the 1000 that remain,
    // so the seek is no error and the read finds nothing.
    s.seek(200000, SEEK_SET);
    EXPECT_EQ(s.read(got.data(), 1, 10), 0);
}

} // namespace
