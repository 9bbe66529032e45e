/*
 * Makes image files, folder snapshots and unreadable paths for export tests, and reads a finished
 * workbook back for checking. The image builders return file bytes in a std::string, either by
 * patching what OpenCV encoded or by assembling a format by hand, and put writes such bytes to
 * disk. read_workbook runs a Python script built on openpyxl and copies its JSON into a Readback.
 * Failed expectations in encode and read_workbook are recorded through gtest without stopping the
 * caller.
 */
#include "export/fixtures.h"

#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_python;
using testing_support::TempDir;
using testing_support::write_file;

namespace export_tests {

namespace {

// Bitwise CRC-32 in the form PNG chunks need, low bit first. The subtraction gives a mask of all
// ones when the low bit is set and zero otherwise, so the polynomial is applied without a branch.
uint32_t crc32(const std::string& data) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

// High byte first, as PNG stores integers: 2835 is appended as 00 00 0b 13.
void put_be32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Takes the workbook path and a folder for the image bytes, and prints one JSON object. Presence
// of a column is tested before indexing, because indexing column_dimensions creates the entry.
// Rows run one past max_row, so 5 rows give keys 1 to 6. A missing end anchor or extent is
// reported as -1.
const char* read_script = R"PY(
import json, os, sys
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
out = {"sheets": wb.sheetnames, "max_row": ws.max_row, "cells": {}, "cols": {}, "rows": {},
       "images": []}
for row in ws.iter_rows():
    for c in row:
        if c.value is not None:
            out["cells"][c.coordinate] = str(c.value)
for k in "ABCD":
    present = k in ws.column_dimensions
    d = ws.column_dimensions[k]
    out["cols"][k] = [d.width, bool(d.customWidth) and present]
for r in range(1, ws.max_row + 2):
    d = ws.row_dimensions[r]
    out["rows"][str(r)] = [d.height or 0, bool(d.customHeight)]
for i, im in enumerate(ws._images):
    a = im.anchor
    to = getattr(a, "to", None)
    ext = a.pic.spPr.xfrm.ext if a.pic.spPr.xfrm is not None else None
    name = os.path.join(sys.argv[2], "img%d" % i)
    with open(name, "wb") as f:
        f.write(im.ref.getvalue())
    out["images"].append({
        "anchor": type(a).__name__, "editAs": getattr(a, "editAs", None) or "",
        "col": a._from.col, "row": a._from.row,
        "colOff": a._from.colOff, "rowOff": a._from.rowOff,
        "toCol": to.col if to is not None else -1, "toRow": to.row if to is not None else -1,
        "cx": ext.cx if ext is not None else -1, "cy": ext.cy if ext is not None else -1,
        "file": name, "format": im.format})
print(json.dumps(out))
)PY";

} // namespace

// Deterministic, so a test can rebuild the expected pixels from the same arguments. For x=1, y=2,
// seed=1, channel 1 the value is 14 + 6 + 41 + 60 = 121.
cv::Mat pattern(int width, int height, int seed, int channels) {
    cv::Mat img(height, width, CV_8UC(channels));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* px = img.ptr<uchar>(y) + x * channels;
            for (int c = 0; c < channels; ++c)
                px[c] = static_cast<uchar>((x * (c + 1) * 7 + y * 3 + seed * 41 + c * 60) % 256);
        }
    return img;
}

std::string encode(const cv::Mat& img, const std::string& ext) {
    std::vector<uchar> buf;
    EXPECT_TRUE(cv::imencode(ext, img, buf));
    return std::string(buf.begin(), buf.end());
}

// Overwrites the fields in place, so no segment length changes. Densities are 16 bits, high byte
// first: 300 becomes 01 2c.
std::string jpeg_with_density(const cv::Mat& img, int units, int x, int y) {
    std::string bytes = encode(img, ".jpg");
    // OpenCV writes SOI then the JFIF APP0 segment: units at 13, densities at 14 and 16.
    EXPECT_EQ(bytes.substr(6, 5), std::string("JFIF\0", 5));
    bytes[13] = static_cast<char>(units);
    bytes[14] = static_cast<char>(x >> 8);
    bytes[15] = static_cast<char>(x & 0xff);
    bytes[16] = static_cast<char>(y >> 8);
    bytes[17] = static_cast<char>(y & 0xff);
    return bytes;
}

// The chunk length 9 counts the two densities and the unit byte but not the type, while the CRC
// covers type and data. 2835 pixels per metre is about 72 dpi.
std::string png_with_phys(const cv::Mat& img, unsigned x, unsigned y) {
    std::string bytes = encode(img, ".png");
    std::string body = "pHYs";
    put_be32(body, x);
    put_be32(body, y);
    body.push_back(1); // per metre
    std::string chunk;
    put_be32(chunk, 9);
    chunk += body;
    put_be32(chunk, crc32(body));
    // After the 8-byte signature and the 25-byte IHDR chunk.
    bytes.insert(33, chunk);
    return bytes;
}

std::string tiny_gif() {
    static const unsigned char gif[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff, 0xff,
        0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    // The bytes include zeros, so the length has to come from sizeof.
    return std::string(reinterpret_cast<const char*>(gif), sizeof gif);
}

// Draws vertical stripes four pixels wide that cycle through the palette: with 3 colours, x 0-3
// uses entry 0, x 4-7 entry 1 and x 12 entry 0 again. The palette must hold 1 to 256 entries,
// since each pixel is a one-byte index.
std::string palette_png(int width, int height, const std::vector<cv::Vec3b>& palette,
                        bool transparent) {
    auto chunk = [](std::string& out, const std::string& type, const std::string& data) {
        put_be32(out, static_cast<uint32_t>(data.size()));
        out += type + data;
        put_be32(out, crc32(type + data));
    };
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_be32(ihdr, static_cast<uint32_t>(width));
    put_be32(ihdr, static_cast<uint32_t>(height));
    ihdr += std::string("\x08\x03\x00\x00\x00", 5); // 8 bits, palette
    chunk(png, "IHDR", ihdr);
    std::string plte;
    // Vec3b is in OpenCV's BGR order, while PLTE wants RGB.
    for (const auto& c : palette)
        plte += {static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0])};
    chunk(png, "PLTE", plte);
    // One alpha byte covers entry 0 alone; entries without one stay opaque.
    if (transparent)
        chunk(png, "tRNS", std::string(1, '\0'));
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // no filter
        for (int x = 0; x < width; ++x)
            raw.push_back(static_cast<char>((x / 4) % palette.size()));
    }
    // A zlib stream of one stored block, so no compressor is needed.
    std::string z("\x78\x01\x01", 3);
    // A stored block carries its length in 16 bits, followed by the complement, both low byte
    // first. This limits (width + 1) * height to 65535; 200 by 100 gives 20100.
    const auto len = static_cast<uint16_t>(raw.size());
    z += {static_cast<char>(len & 0xff), static_cast<char>(len >> 8),
          static_cast<char>(~len & 0xff), static_cast<char>((~len >> 8) & 0xff)};
    z += raw;
    // Adler-32 of the uncompressed bytes, which ends a zlib stream. For the bytes 0, 1 the sums
    // end as a=2, b=3, stored as 00 03 00 02.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

std::string jpeg_with_metadata(const cv::Mat& img) {
    std::string bytes = encode(img, ".jpg");
    auto segment = [](unsigned char marker, const std::string& body) {
        // A JPEG segment length includes its own two bytes but not the marker: the 142-byte ICC
        // body gives 144.
        const auto len = static_cast<uint16_t>(body.size() + 2);
        return std::string{'\xff', static_cast<char>(marker), static_cast<char>(len >> 8),
                           static_cast<char>(len & 0xff)} +
               body;
    };
    // Explicit lengths keep the embedded NULs. The EXIF part is a TIFF header with an empty
    // directory, and the ICC part is chunk 1 of 1 filled with placeholder bytes.
    const std::string exif = std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20);
    const std::string icc = std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(128, 'p');
    // After SOI and the 18-byte JFIF segment.
    bytes.insert(20, segment(0xe1, exif) + segment(0xe2, icc));
    return bytes;
}

// The date needs at least 19 characters, as in "2020:01:02 03:04:05", because the entry declares
// 20 bytes including the NUL. Offsets count from the TIFF header, not from the start of the file.
std::string jpeg_taken_at(const cv::Mat& img, const std::string& date_time_original) {
    std::string bytes = encode(img, ".jpg");
    auto u16 = [](uint32_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
    auto u32 = [&](uint32_t v) { return u16(v & 0xffff) + u16(v >> 16); };
    // IFD0 at 8 with one entry (the EXIF directory at 26), the EXIF directory with one ASCII
    // entry whose 20 bytes follow it at 44.
    std::string tiff = std::string("II*\0", 4) + u32(8);
    tiff += u16(1) + u16(0x8769) + u16(4) + u32(1) + u32(26) + u32(0);
    tiff += u16(1) + u16(0x9003) + u16(2) + u32(20) + u32(44) + u32(0);
    tiff += date_time_original.substr(0, 19) + std::string(1, '\0');
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    const auto len = static_cast<uint16_t>(body.size() + 2);
    bytes.insert(2, std::string{'\xff', '\xe1', char(len >> 8), char(len & 0xff)} + body);
    return bytes;
}

std::string put(const fs::path& dir, const std::string& name, const std::string& bytes) {
    fs::path p = dir / name;
    write_file(p, bytes);
    return p.string();
}

// Always yields three BGR channels, so alpha is dropped and grey images are expanded.
cv::Mat decode_file(const fs::path& p) {
    std::string bytes = read_file(p);
    std::vector<uchar> buf(bytes.begin(), bytes.end());
    return cv::imdecode(buf, cv::IMREAD_COLOR);
}

Readback read_workbook(const fs::path& xlsx) {
    // Must stay in scope until the image files the script wrote here have been read below.
    TempDir dump;
    auto result = run_python(read_script, {xlsx.string(), dump.path().string()});
    Readback rb;
    EXPECT_EQ(result.status, 0) << "openpyxl could not read " << xlsx;
    // The caller gets a default Readback after the recorded failure; parsing the output of a
    // failed run could throw.
    if (result.status != 0)
        return rb;
    auto j = nlohmann::json::parse(result.output);
    rb.sheets = j["sheets"].get<std::vector<std::string>>();
    rb.max_row = j["max_row"];
    for (auto& [k, v] : j["cells"].items())
        rb.cells[k] = v.get<std::string>();
    for (auto& [k, v] : j["cols"].items()) {
        // Column keys are single letters, so the first character is enough. A null width becomes
        // 0.
        rb.col_width[k[0]] = v[0].is_null() ? 0.0 : v[0].get<double>();
        rb.col_custom[k[0]] = v[1];
    }
    for (auto& [k, v] : j["rows"].items()) {
        rb.row_height[std::stoi(k)] = v[0].get<double>();
        rb.row_custom[std::stoi(k)] = v[1];
    }
    for (auto& im : j["images"]) {
        Picture p;
        p.anchor = im["anchor"];
        p.edit_as = im["editAs"];
        p.col = im["col"];
        p.row = im["row"];
        p.col_off = im["colOff"];
        p.row_off = im["rowOff"];
        p.to_col = im["toCol"];
        p.to_row = im["toRow"];
        p.cx = im["cx"];
        p.cy = im["cy"];
        p.bytes = read_file(im["file"].get<std::string>());
        p.format = im["format"];
        rb.pictures.push_back(std::move(p));
    }
    return rb;
}

// Keys are paths relative to dir, so trees in different places can be compared. Directories are
// not recorded, so an empty one leaves no trace.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[fs::relative(e.path(), dir).string()] = read_file(e.path());
    return out;
}

// The first string selects the branch in make_unreadable_list by exact match, so the two must
// change together.
const UnreadableList unreadable_lists[5] = {
    {"a folder", "is a folder, not a file"},
    {"a FIFO", "not a regular file"},
    {"mode 000", "Permission denied"},
    {"over the size bound", "File too large"},
    {"NUL bytes", "NUL"},
};

// Returns false when the condition cannot be set up: root bypasses permission bits, so mode 000
// would still be readable. The mode, size and NUL cases work on an existing file.
bool make_unreadable_list(const fs::path& path, const UnreadableList& kind) {
    const std::string k = kind.kind;
    if (k == "mode 000") {
        if (::geteuid() == 0)
            return false;
        fs::permissions(path, fs::perms::none);
    } else if (k == "over the size bound") {
        // Sparse: the size is what counts.
        fs::resize_file(path, (64u << 20) + 1);
    } else if (k == "NUL bytes") {
        write_file(path, read_file(path) + std::string(4, '\0'));
    } else {
        // The name must be free before a folder or FIFO can take it.
        fs::remove(path);
        if (k == "a folder")
            fs::create_directory(path);
        else if (::mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("cannot make a FIFO at " + path.string());
    }
    return true;
}

// Sets mode 0600 again after the mode 000 case; a folder or FIFO is left as it is.
void readable_again(const fs::path& path) {
    if (fs::is_regular_file(path))
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// A compact form of snapshot that keeps failure messages short for large files. std::hash is only
// guaranteed stable within one run, so these strings should not be stored as expected values.
std::map<std::string, std::string> digests(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& [name, bytes] : snapshot(dir))
        out[name] = std::to_string(bytes.size()) + " bytes, hash " +
                    std::to_string(std::hash<std::string>{}(bytes));
    return out;
}

// A final newline adds no empty entry, but blank lines inside are kept: "a\n\nb\n" gives "a", "",
// "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace export_tests
