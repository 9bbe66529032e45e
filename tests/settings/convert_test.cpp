// The JSON file codec against python3's own json, zlib, gzip, bz2 and lzma modules.
#include "settings/convert.h"
#include "settings/setting.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <sys/stat.h>

namespace fs = std::filesystem;
using settings::Json;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::run_python;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Every kind of value the codec must carry: escapes, characters beyond ASCII and beyond
// U+FFFF, integers at the edges, floats, nesting and empty containers.
Json sample() {
    // The raw string leaves the escapes to the JSON parser, so the value holds real characters,
    // not backslashes. The two large integers are the smallest signed and the largest unsigned
    // 64-bit numbers. Passing either through a narrower type fails, and as a double the second
    // would round up by one.
    return Json::parse(R"({
        "text": "中 and \ud83d\ude00 \"q\" \\ / \t\n\r\b\f\u0001\u001f\u007f é",
        "ints": [0, -1, 42, -9223372036854775808, 18446744073709551615],
        "floats": [1.5, 100.0, 1e-05, 1e16, 1.2345678901234568e17, -0.0, 5e-324, 0.1],
        "nested": {"a": [[], {}, [1, [2, [3]]]], "b": {"c": [null, true, false]}},
        "empty_object": {},
        "empty_array": [],
        "中文键": "值"
    })");
}

// Reads or writes a file with python's modules; `codec` names the compression.
const char* const python_codec = R"PY(
import sys, json, bz2, gzip, lzma, zlib
mode, codec, p = sys.argv[1:4]
if mode == 'read':
    unpack = {'bz2': bz2.decompress, 'gzip': gzip.decompress, 'zlib': zlib.decompress,
              'xz': lambda b: lzma.decompress(b, format=lzma.FORMAT_XZ), 'plain': lambda b: b}
    v = json.loads(unpack[codec](open(p, 'rb').read()).decode('utf-8'))
    sys.stdout.write(json.dumps(v, separators=(',', ':')))
else:
    pack = {'bz2': bz2.compress, 'gzip': gzip.compress, 'zlib': zlib.compress,
            'xz': lzma.compress, 'alone': lambda b: lzma.compress(b, format=lzma.FORMAT_ALONE),
            'plain': lambda b: b}
    v = json.loads(open(sys.argv[4], 'rb').read())
    # Raw UTF-8 rather than escapes, so the reader's UTF-8 handling is exercised.
    text = json.dumps(v, ensure_ascii=False, separators=(',', ':')).encode('utf-8')
    if mode == 'write-split':  # the same text in two streams, one after the other
        half = len(text) // 2
        data = pack[codec](text[:half]) + pack[codec](text[half:])
    else:
        data = pack[codec](text)
    open(p, 'wb').write(data)
)PY";

// Returns python's compact, ASCII-only text of the value, which can be compared directly with
// to_compact_text(). The check is an EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::string python_read(const std::string& codec, const fs::path& p) {
    auto r = run_python(python_codec, {"read", codec, p.string()});
    EXPECT_EQ(r.status, 0) << "python could not read " << p;
    return r.output;
}

// Hands the value to python as compact text in an extra file inside `tmp`, so a listing of that
// folder would show it too. Python then writes it again as raw UTF-8 in the wanted compression. A
// failed ASSERT leaves this helper but not the test that called it.
void python_write(const std::string& mode, const std::string& codec, const fs::path& p,
                  const Json& v, const TempDir& tmp) {
    const fs::path src = tmp / "python-source.txt";
    write_file(src, settings::to_compact_text(v));
    auto r = run_python(python_codec, {mode, codec, p.string(), src.string()});
    ASSERT_EQ(r.status, 0) << "python could not write " << p;
}

} // namespace

TEST(Suffix, FollowsPathExtensionRulesAndReturnsWholePathWithoutOne) {
    // A dot that starts the file name does not begin an extension, so "dir/.bashrc" comes back
    // whole. The bare ".bin" follows the same rule, but there the whole path happens to look like
    // a suffix. A path ending in a slash has no file name and comes back whole as well.
    const std::pair<std::string, std::string> cases[] = {
        {"a.tar.GZ", ".GZ"},
        {"dir.d/name", "dir.d/name"},
        {".bin", ".bin"},
        {"x.json", ".json"},
        {"dir/.bashrc", "dir/.bashrc"},
        {"dir/x.Bin", ".Bin"},
        {"name.", "."},
        {"a.b/", "a.b/"},
        {"", ""},
        {"/tmp/中文.dat", ".dat"},
    };
    for (const auto& [f, want] : cases)
        EXPECT_EQ(settings::suffix(f), want) << f;
}

TEST(FoldSuffix, MatchesUnicodeCaseFoldingForAsciiTargets) {
    // The long s is two bytes in UTF-8 but folds to one ASCII letter, so the result may be shorter
    // than the input. É keeps its case, which does no harm when the result is compared with ASCII
    // suffixes.
    const std::pair<std::string, std::string> cases[] = {
        {".BIN", ".bin"},
        {".Bin", ".bin"},
        {".JSON", ".json"},
        {".J\xc5\xbfON", ".json"},    // long s folds to s
        {".\xc3\x89X", ".\xc3\x89x"}, // É has no ASCII folding and stays
        {".dat", ".dat"},
    };
    for (const auto& [x, want] : cases)
        EXPECT_EQ(settings::fold_suffix(x), want) << x;
}

TEST(TextFormat, DefaultsAreByteIdenticalToPythonIndentOne) {
    // The defaults spelled out independently of s(), in python.
    const auto r = run_python(R"PY(
import json, sys
d = {"bg_color": "white", "alpha": "1", "text_font": "Microsoft YaHei", "text_size": 16,
     "arrow_up": "0up.png", "arrow_down": "0down.png", "shortcut": "<Alt-q>",
     "sound_file": "msg.wav", "sound_on": False, "watchlist": "config.xlsx",
     "qrcode": "weixin.png", "restminutes": 5, "workminutes": 30}
sys.stdout.write(json.dumps(d, indent=1).replace("\n", "\r\n"))
)PY");
    // The script turns python's line breaks into CRLF, so the comparison below also fixes the line
    // ends that dump1() writes, whatever the platform.
    ASSERT_EQ(r.status, 0);
    TempDir tmp;
    const fs::path f = tmp / "settings.json";
    settings::dump1(settings::s(), f.string());
    const std::string bytes = read_file(f);
    EXPECT_EQ(bytes, r.output);
    // Thirteen members and two braces make fifteen lines. The last one has no line break after it,
    // which leaves fourteen.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 14); // fifteen lines
    EXPECT_EQ(bytes.back(), '}');
    // The cast matters where char is signed: a byte such as 0xE4 would be negative there and pass
    // as less than 0x80.
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

TEST(TextFormat, IndentedAndCompactMatchPythonForEveryKindOfValue) {
    TempDir tmp;
    const fs::path src = tmp / "v.json";
    write_file(src, settings::to_compact_text(sample()));
    const auto r = run_python(R"PY(
import json, sys
v = json.loads(open(sys.argv[1], 'rb').read())
sys.stdout.write(json.dumps(v, indent=1).replace("\n", "\r\n") + "\0" +
                 json.dumps(v, separators=(',', ':')))
)PY",
                              {src.string()});
    ASSERT_EQ(r.status, 0);
    // One python run returns both layouts with a NUL between them. JSON text escapes control
    // characters, so the first NUL can only be the separator.
    const auto nul = r.output.find('\0');
    ASSERT_NE(nul, std::string::npos);
    EXPECT_EQ(settings::to_indented_text(sample()), r.output.substr(0, nul));
    EXPECT_EQ(settings::to_compact_text(sample()), r.output.substr(nul + 1));
    // The escapes are spelled as python spells them: lower-case hex, surrogate pairs, "/" bare.
    const std::string text = settings::to_compact_text(sample());
    EXPECT_NE(text.find(R"(\u4e2d and \ud83d\ude00 \"q\" \\ / \t\n\r\b\f\u0001\u001f\u007f)"),
              std::string::npos);
}

TEST(TextFormat, FloatsAreWrittenAsPythonReprAndReadBackExactly) {
    // Many of these lie where python's repr changes its notation: 0.0001 is written out but 1e-05
    // is not, and 9999999999999998.0 is still written out while 1e16 has an exponent. The others
    // are the smallest and largest doubles, both zeros and everyday values.
    std::vector<double> values = {1.5,
                                  100.0,
                                  1e-05,
                                  1e16,
                                  1.2345678901234568e17,
                                  0.0001,
                                  1e15,
                                  9999999999999998.0,
                                  123456789012345.6,
                                  0.1,
                                  -0.0,
                                  0.0,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  1.7976931348623157e308,
                                  1e22,
                                  1e100,
                                  -2.5e-10,
                                  3.141592653589793};
    // Random bit patterns reach every range of exponents, which random decimal numbers would not.
    // The fixed seed gives the same values on each run, and patterns that are infinite or not a
    // number are dropped because JSON cannot hold them.
    std::mt19937_64 gen(12345);
    while (values.size() < 3000) {
        const uint64_t bits = gen();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d))
            values.push_back(d);
    }
    // Hex floats carry the exact bits to python.
    std::string hex;
    for (double d : values) {
        char buf[64];
        // The longest such text, with sign, thirteen hex digits and a four-digit exponent, is
        // about 25 characters, well within the buffer.
        std::snprintf(buf, sizeof buf, "%a\n", d);
        hex += buf;
    }
    TempDir tmp;
    write_file(tmp / "floats.txt", hex);
    const auto r = run_python(R"PY(
import json, sys
vals = [float.fromhex(line) for line in open(sys.argv[1]).read().split()]
sys.stdout.write(json.dumps(vals, separators=(',', ':')))
)PY",
                              {(tmp / "floats.txt").string()});
    ASSERT_EQ(r.status, 0);
    Json arr = Json::array();
    for (double d : values)
        arr.push_back(d);
    EXPECT_EQ(settings::to_compact_text(arr), r.output);
    // What python wrote, we read to the very same bits.
    const Json back = Json::parse(r.output);
    ASSERT_EQ(back.size(), values.size());
    // The sign is compared on its own because -0.0 == 0.0 holds, so the comparison of values below
    // would miss a lost minus sign.
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(std::signbit(back[i].get<double>()), std::signbit(values[i]));
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(back[i].get<double>(), values[i]) << r.output.substr(0, 200);
}

TEST(TextFormat, ValuesJsonCannotHoldAreRefused) {
    // Besides numbers that are not finite, this has a lone \xff, a surrogate encoded as UTF-8, and
    // binary data. The infinity inside an array shows that the check must reach nested values, not
    // just the outermost one.
    const Json bad[] = {Json(std::nan("")), Json(INFINITY),       Json::array({1, -INFINITY}),
                        Json("\xff"),       Json("\xed\xa0\x80"), Json::binary({1, 2})};
    for (const Json& v : bad) {
        EXPECT_THROW(settings::to_compact_text(v), settings::Error);
        EXPECT_THROW(settings::to_indented_text(v), settings::Error);
    }
}

namespace {

// One row of the suffix table. The entry point is part of the row because it can change the codec:
// dumps() compresses "x.json" with zlib, while write() stores a .json file as plain text. Only the
// last suffix counts, so "x.json.gz" gets zlib like any other unlisted suffix.
struct CodecCase {
    const char* file;   // name of the file, relative to the temporary folder
    const char* codec;  // python's way to read or write it
    bool through_write; // written with write() and read with read(), else dumps() / loads()
};

// Every row of the suffix table, through both entry points where they differ.
const CodecCase codec_cases[] = {
    {"x.bin", "bz2", false},   {"x.BIN", "bz2", false},     {".bin", "bz2", false},
    {"x.dat", "gzip", false},  {"x.Dat", "gzip", true},     {"x.lib", "xz", false},
    {"x.json", "zlib", false}, {"x.json.gz", "zlib", true}, {"x.txt", "zlib", true},
    {"noext", "zlib", false},  {"x.JSON", "plain", true},   {"x.j\xc5\xbfon", "plain", true},
    {"x.bin", "bz2", true},    {"x.lib", "xz", true},
};

} // namespace

TEST(Codec, WhatWeWritePythonReadsToTheSameValue) {
    for (const auto& c : codec_cases) {
        SCOPED_TRACE(c.file);
        TempDir tmp;
        // The file names must be passed relative to the temporary folder. With a folder in front,
        // ".bin" would have no suffix by the rules of suffix(), and its row would no longer select
        // bz2.
        testing_support::WorkingDir wd(tmp.path());
        const Json v = sample();
        if (c.through_write)
            settings::write(v, c.file);
        else
            settings::dumps(v, c.file);
        // Comparing texts also compares the order of members and the spelling of numbers, which
        // comparing parsed values could miss.
        EXPECT_EQ(python_read(c.codec, tmp / c.file), settings::to_compact_text(v));
    }
}

TEST(Codec, WhatPythonWritesWeRead) {
    for (const auto& c : codec_cases) {
        SCOPED_TRACE(c.file);
        TempDir tmp;
        testing_support::WorkingDir wd(tmp.path());
        python_write("write", c.codec, tmp / c.file, sample(), tmp);
        // Each reader is paired with the writer of the same entry point, since read() and loads()
        // can expect different formats for one name.
        const Json got = c.through_write ? settings::read(c.file) : settings::loads(c.file);
        EXPECT_EQ(got, sample()); // ordered: member order counts too
    }
}

TEST(Codec, LibAlsoReadsTheOlderLzmaFormat) {
    TempDir tmp;
    // This container lacks the signature of an xz file, so the reader has to recognise both
    // formats under the one suffix.
    python_write("write", "alone", tmp / "old.lib", sample(), tmp);
    EXPECT_EQ(settings::loads((tmp / "old.lib").string()), sample());
    EXPECT_EQ(settings::read((tmp / "old.lib").string()), sample());
}

TEST(Codec, FilesOfSeveralStreamsReadAsOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"x.dat", "gzip"}, {"x.bin", "bz2"}, {"x.lib", "xz"}};
    for (const auto& [file, codec] : cases) {
        SCOPED_TRACE(file);
        TempDir tmp;
        // The text is cut at half its bytes and each half is compressed by itself. A reader that
        // stopped at the end of the first stream would be left with half a JSON text. The cut may
        // also fall inside a character, so the halves have to be joined before they are checked as
        // UTF-8.
        python_write("write-split", codec, tmp / file, sample(), tmp);
        EXPECT_EQ(settings::loads((tmp / file).string()), sample());
    }
}

TEST(Codec, CompressedBytesMatchPythonsDefaults) {
    // Byte identity pins the levels: bzip2 9, zlib 6, xz preset 6 with CRC-64, gzip 9 with
    // python's header (no name, XFL 2, OS 255); only the gzip time differs, so it is taken over.
    TempDir tmp;
    // Enough varied text that deflate levels 6 and 9 choose different matches.
    Json v = sample();
    std::mt19937 gen(7);
    // The first push_back turns the missing member into an array. The fixed seed keeps the text,
    // and with it the compressed bytes, the same on every run.
    for (int i = 0; i < 30000; ++i)
        v["bulk"].push_back(std::to_string(gen() % 5000));
    const std::string text = settings::to_compact_text(v);
    write_file(tmp / "plain.txt", text);
    // Each expression is pasted into the python script, where `d` is the plain text and `ours` the
    // file written here. Bytes 4 to 7 of a gzip file hold its time, lowest byte first, so python
    // can build its header with the same one.
    const std::pair<const char*, const char*> cases[] = {
        {"x.bin", "bz2.compress(d)"},
        {"x.json", "zlib.compress(d)"},
        {"x.lib", "lzma.compress(d)"},
        {"x.dat", "gzip.compress(d, mtime=int.from_bytes(ours[4:8], 'little'))"}};
    for (const auto& [file, expr] : cases) {
        SCOPED_TRACE(file);
        settings::dumps(v, (tmp / file).string());
        const auto r = run_python(std::string(R"PY(
import sys, bz2, gzip, lzma, zlib
d = open(sys.argv[1], 'rb').read()
ours = open(sys.argv[2], 'rb').read()
sys.stdout.write('same' if )PY") + expr +
                                      " == ours else 'different')\n",
                                  {(tmp / "plain.txt").string(), (tmp / file).string()});
        EXPECT_EQ(r.output, "same");
        EXPECT_EQ(settings::loads((tmp / file).string()), v); // many output buffers' worth
    }
}

TEST(Codec, GzipHeaderCarriesTheTimeOfWritingAndNoName) {
    TempDir tmp;
    const std::time_t before = std::time(nullptr);
    settings::dumps(sample(), (tmp / "x.dat").string());
    const std::time_t after = std::time(nullptr);
    const std::string b = read_file(tmp / "x.dat");
    // A gzip file has at least ten bytes of header and eight of trailer, so the fixed offsets read
    // below exist.
    ASSERT_GE(b.size(), 18u);
    // The length is given because the literal ends in a zero byte, where the plain constructor
    // would stop after three bytes.
    EXPECT_EQ(b.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4)); // deflate, no FNAME flag
    uint32_t mtime = 0;
    // Puts the time together from its lowest byte up. Without the cast to unsigned char, a byte of
    // 0x80 or more could be widened as a negative number and set all the higher bits.
    for (int i = 0; i < 4; ++i)
        mtime |= static_cast<uint32_t>(static_cast<unsigned char>(b[4 + i])) << (8 * i);
    EXPECT_GE(mtime, static_cast<uint32_t>(before));
    EXPECT_LE(mtime, static_cast<uint32_t>(after));
}

TEST(Codec, DamagedOrForeignDataFailsNamingTheFile) {
    TempDir tmp;
    // The samples come from the codec itself, so each damaged case differs from a readable file by
    // its damage alone. The suffix ".z" is not in the table and therefore gives zlib.
    const std::string good_bz2 = [&] {
        settings::dumps(sample(), (tmp / "good.bin").string());
        return read_file(tmp / "good.bin");
    }();
    const std::string good_gz = [&] {
        settings::dumps(sample(), (tmp / "good.dat").string());
        return read_file(tmp / "good.dat");
    }();
    const std::string good_xz = [&] {
        settings::dumps(sample(), (tmp / "good.lib").string());
        return read_file(tmp / "good.lib");
    }();
    const std::string good_z = [&] {
        settings::dumps(sample(), (tmp / "good.z").string());
        return read_file(tmp / "good.z");
    }();
    std::string bad_crc = good_gz;
    // The last eight bytes are the CRC-32 and then the length, four bytes each, so the sixth from
    // the end belongs to the CRC. XOR with a nonzero value is certain to change it.
    bad_crc[bad_crc.size() - 6] ^= 0x55;
    // Cutting three bytes off the gzip file or ten off the xz file hits just the closing part,
    // after all the data. The text could be unpacked in full there, and the reader must still
    // refuse it. The last two cases hold sound data under the suffix of another codec.
    const std::pair<const char*, std::string> cases[] = {
        {"truncated.bin", good_bz2.substr(0, good_bz2.size() / 2)},
        {"truncated.dat", good_gz.substr(0, good_gz.size() - 3)},
        {"truncated.lib", good_xz.substr(0, good_xz.size() - 10)},
        {"truncated.z", good_z.substr(0, good_z.size() / 2)},
        {"crc.dat", bad_crc},
        {"plain.bin", "{\"a\": 1}"},
        {"plain.dat", "{\"a\": 1}"},
        {"plain.lib", "{\"a\": 1}"},
        {"plain.z", "{\"a\": 1}"},
        {"empty.bin", ""},
        {"empty.z", ""},
        {"gzip-as-zlib.json", good_gz},
        {"zlib-as-gzip.dat", good_z},
    };
    for (const auto& [file, bytes] : cases) {
        SCOPED_TRACE(file);
        const std::string f = (tmp / file).string();
        write_file(f, bytes);
        try {
            settings::loads(f);
            ADD_FAILURE() << "no error";
        } catch (const settings::Error& e) {
            EXPECT_EQ(e.file(), f);
            EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << e.what();
        }
        // A failed read must leave the damaged file as it was.
        EXPECT_EQ(read_file(f), bytes);
    }
}

TEST(Codec, ReadersFailNamingTheFile) {
    TempDir tmp;
    fs::create_directory(tmp / "folder.json");
    write_file(tmp / "broken.json", "{\"a\": }");
    write_file(tmp / "latin1.json", "{\"a\": \"\xe9\"}");
    // Opening a FIFO to read normally waits for a writer, so the kind of file has to be found out
    // without getting stuck. The link to /dev/null shows that links are followed before that
    // check.
    ASSERT_EQ(::mkfifo((tmp / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", tmp / "device.json");
    settings::dumps(Json(1), (tmp / "x.bin").string());
    // A reader that waits on the FIFO is let go after a while, so the test fails, not hangs.
    testing_support::FifoUnblocker unblock(tmp / "fifo.json");
    const std::pair<std::string, const char*> cases[] = {
        {"missing.json", "No such file"},    {"folder.json", "is a folder"},
        {"broken.json", "parse error"},      {"latin1.json", "UTF-8"},
        {"fifo.json", "not a regular file"}, {"device.json", "not a regular file"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file);
        const std::string f = (tmp / file).string();
        // For a .json name both readers expect plain text, so they must report the same reasons.
        for (auto reader : {&settings::load, &settings::read}) {
            try {
                reader(f);
                ADD_FAILURE() << "no error";
            } catch (const settings::Error& e) {
                EXPECT_EQ(e.file(), f);
                EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
            }
        }
    }
}

// `levels` arrays inside each other around a 1: the 1 lies at depth `levels`.
std::string nested(int levels) {
    // For example, nested(2) is "[[1]]".
    return std::string(static_cast<size_t>(levels), '[') + "1" +
           std::string(static_cast<size_t>(levels), ']');
}

TEST(Codec, WhatLoadsCanBeWrittenBackAndDeeperIsRefused) {
    TempDir tmp;
    const std::string f = (tmp / "deep.json").string();
    // Exactly the greatest depth must still load. Writing it back and loading it again shows that
    // the writer's limit is no lower than the reader's, so a file that could be opened can also be
    // saved.
    write_file(f, nested(settings::max_depth));
    const Json v = settings::load(f);
    EXPECT_NO_THROW(settings::dump1(v, f));
    EXPECT_EQ(settings::load(f), v);

    // One level too many checks the exact limit. The 100000 levels check that the reader gives up
    // at the limit instead of first building the whole value and running out of stack.
    for (int levels : {settings::max_depth + 1, 100000}) {
        SCOPED_TRACE(levels);
        write_file(f, nested(levels));
        try {
            settings::load(f);
            ADD_FAILURE() << "no error";
        } catch (const settings::Error& e) {
            EXPECT_EQ(e.file(), f);
            EXPECT_NE(std::string(e.what()).find("nested deeper"), std::string::npos) << e.what();
        }
        EXPECT_THROW(settings::read(f), settings::Error);
    }
}

TEST(Codec, DuplicateKeysKeepTheLastValueAtTheFirstPlace) {
    TempDir tmp;
    write_file(tmp / "d.json", R"({"a": 1, "b": 2, "a": 3})");
    // The second "a" replaces the value 1 with 3 but does not move the member behind "b".
    EXPECT_EQ(settings::to_compact_text(settings::load((tmp / "d.json").string())),
              R"({"a":3,"b":2})");
}

TEST(Codec, WritersReturnTheValueTheyWereGiven) {
    TempDir tmp;
    const Json v = sample();
    const std::string f = (tmp / "x").string();
    // Comparing addresses shows that the writers return a reference to their argument, not a copy.
    // The result is therefore valid only as long as the value that was passed in.
    EXPECT_EQ(&settings::dump1(v, f + ".json"), &v);
    EXPECT_EQ(&settings::dump(v, f + ".json"), &v);
    EXPECT_EQ(&settings::dumps(v, f + ".bin"), &v);
    EXPECT_EQ(&settings::write(v, f + ".JSON"), &v);
    EXPECT_EQ(&settings::write(v, f + ".lib"), &v);
}

TEST(AtomicWrite, FailuresLeaveTheOldFileAndNoTemporaryFiles) {
    TempDir tmp;
    const fs::path f = tmp / "x.json";
    write_file(f, "old");
    // A value that cannot be written: nothing may have been replaced.
    EXPECT_THROW(settings::dump1(Json::array({1, NAN}), f.string()), settings::Error);
    // The same must hold for the compressed form, so the value has to be turned into text before
    // the target is touched.
    EXPECT_THROW(settings::dumps(Json(INFINITY), f.string()), settings::Error);
    EXPECT_EQ(read_file(f), "old");

    // A folder where the file should be: the rename fails, the folder stays as it was.
    fs::create_directory(tmp / "dir.json");
    write_file(tmp / "dir.json" / "inside", "keep");
    // The four writers have the same signature, so a single loop can hold them all to the same
    // error handling.
    for (auto writer : {&settings::dump1, &settings::dump, &settings::dumps, &settings::write}) {
        try {
            writer(Json(1), (tmp / "dir.json").string());
            ADD_FAILURE() << "no error";
        } catch (const settings::Error& e) {
            EXPECT_EQ(e.file(), (tmp / "dir.json").string());
        }
    }
    EXPECT_EQ(read_file(tmp / "dir.json" / "inside"), "keep");

    // A folder that does not exist.
    const std::string nowhere = (tmp / "no-such-folder" / "x.json").string();
    try {
        settings::dump1(Json(1), nowhere);
        ADD_FAILURE() << "no error";
    } catch (const settings::Error& e) {
        // The error names the file that was asked for, not a temporary one used on the way.
        EXPECT_EQ(e.file(), nowhere);
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
    // The full listing would show a temporary file left by any of the failed writes above as an
    // extra name.
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"dir.json", "x.json"}));
}

TEST(AtomicWrite, ReplacingKeepsPermissionsAndSymbolicLinks) {
    TempDir tmp;
    const fs::path real = tmp / "real.json";
    write_file(real, "old");
    // A file that replaces another by renaming brings its own permissions along, so the writer has
    // to carry over those of the old one. Read access for the group makes a mode that a private
    // temporary file would not have.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real.json", tmp / "link.json");

    // Written through the link. Renaming onto the link's own path would turn it into a regular
    // file and leave the real one with its old content, so the link has to be resolved first.
    settings::dump1(Json::object({{"a", 1}}), (tmp / "link.json").string());
    EXPECT_TRUE(fs::is_symlink(tmp / "link.json"));
    // One space of indent, CRLF line ends and no line break at the end, as in the settings file
    // itself.
    EXPECT_EQ(read_file(real), "{\r\n \"a\": 1\r\n}");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"link.json", "real.json"}));
}
