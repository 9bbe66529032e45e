#include "imaging/capture_time.h"

#include "base/file.h"
#include "base/photo_name.h"
#include "base/tuning.h"
#include "imaging/exif.h"
#include "imaging/jpeg.h"
#include "imaging/raw.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

namespace imaging {

namespace {

constexpr uint32_t kExifDirectory = 0x8769;
constexpr uint32_t kDateTimeOriginal = 0x9003;
constexpr uint32_t kSubSecTimeOriginal = 0x9291;

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// `n` digits at `at` of `s` as a number, or -1.
int digits(const std::string& s, size_t at, size_t n) {
    if (s.size() < at + n)
        return -1;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "YYYY:MM:DD HH:MM:SS" (any separators) and a fraction of a second as its digits.
std::optional<CaptureTime> parse(const std::string& date, const std::string& fraction) {
    const int y = digits(date, 0, 4), mo = digits(date, 5, 2), d = digits(date, 8, 2);
    const int h = digits(date, 11, 2), mi = digits(date, 14, 2), s = digits(date, 17, 2);
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
        s < 0 || s > 60)
        return std::nullopt;
    // "5" is half a second, "123" 123 ms; digits past the third are below a millisecond.
    int ms = 0, scale = 100;
    for (char c : fraction) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || scale == 0)
            break;
        ms += (c - '0') * scale;
        scale /= 10;
    }
    return clock_time(y, mo, d, h, mi, s, ms);
}

// The head of the file at `path` that holds its EXIF segment; throws when it is not a regular
// file.
std::vector<unsigned char> read_head(const std::string& path) {
    auto [f, st] = base::open_regular(path, "open");
    std::vector<unsigned char> head(
        std::min(static_cast<size_t>(st.st_size), tuning::exif_first_read + (size_t{4} << 10)));
    head.resize(f.read_up_to(head.data(), head.size(), "read"));
    return head;
}

} // namespace

CaptureTime clock_time(int year, int month, int day, int hour, int minute, int second,
                       int millisecond) {
    const int64_t days = days_from_civil(year, month, 1) + (day - 1);
    return ((days * 24 + hour) * 60 + minute) * 60000 + int64_t{second} * 1000 + millisecond;
}

std::optional<CaptureTime> exif_capture_time(const unsigned char* p, size_t n) {
    exif::Tiff tiff(p, n, true);
    uint32_t ifd0 = 0;
    if (!exif::Tiff::open(p, n, tiff, ifd0) || ifd0 == 0)
        return std::nullopt;
    uint32_t sub = 0;
    tiff.directory(ifd0, [&](const exif::Tiff::Entry& e) {
        if (e.tag == kExifDirectory)
            tiff.single(e, sub);
        return sub == 0;
    });
    if (sub == 0 || sub == ifd0)
        return std::nullopt;
    std::string date, fraction;
    tiff.directory(sub, [&](const exif::Tiff::Entry& e) {
        if (e.tag == kDateTimeOriginal)
            tiff.text(e, date);
        else if (e.tag == kSubSecTimeOriginal)
            tiff.text(e, fraction);
        return true;
    });
    // Fractions may be padded with spaces at either end.
    fraction.erase(0, fraction.find_first_not_of(' '));
    return parse(date, fraction);
}

std::optional<CaptureTime> jpeg_capture_time(const unsigned char* b, size_t n) {
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return std::nullopt;
    static const unsigned char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    size_t pos = 2;
    while (pos < n && b[pos] == 0xFF) {
        const jpeg::Marker m = jpeg::read_marker(b, n, pos);
        if (m.kind != jpeg::Marker::segment || m.code == 0xDA || m.length < 2)
            return std::nullopt; // the head ends, or the image data starts, before an EXIF block
        if (m.code == 0xE1 && m.next <= n && m.next - m.body >= 6 &&
            std::memcmp(b + m.body, kExif, 6) == 0)
            return exif_capture_time(b + m.body + 6, m.next - m.body - 6);
        pos = m.next;
    }
    return std::nullopt;
}

std::optional<CaptureTime> raw_capture_time(long long timestamp) {
    if (timestamp == 0)
        return std::nullopt;
    // LibRaw made it from the camera's clock through mktime: localtime gives that clock back.
    const std::time_t t = static_cast<std::time_t>(timestamp);
    std::tm c{};
    if (!localtime_r(&t, &c))
        return std::nullopt;
    return clock_time(c.tm_year + 1900, c.tm_mon + 1, c.tm_mday, c.tm_hour, c.tm_min, c.tm_sec);
}

std::optional<CaptureTime> capture_time(const std::string& path) {
    try {
        if (base::raw_photo_name(path))
            return raw_capture_time(raw::timestamp(path));
        const std::vector<unsigned char> head = read_head(path);
        return jpeg_capture_time(head.data(), head.size());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace imaging
