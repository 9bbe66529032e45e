// When a photo was taken, as its camera says: the moment bursts are grouped by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace imaging {

// A capture time on the camera's own clock, which knows no time zone: milliseconds from
// 1970-01-01 00:00 of that clock. Only differences between two of them mean anything.
using CaptureTime = std::int64_t;

// The CaptureTime of a clock reading (month 1..12, day 1..31). Days past a month's end carry
// into the next month, as a calendar count does.
CaptureTime clock_time(int year, int month, int day, int hour, int minute, int second,
                       int millisecond = 0);

// DateTimeOriginal of an EXIF block (the TIFF structure after "Exif\0\0"), with the fraction
// of SubSecTimeOriginal when the block has it. Nothing when the block has no such date, or a
// blank or impossible one ("0000:00:00 00:00:00"); every offset is checked against `size`.
std::optional<CaptureTime> exif_capture_time(const unsigned char* tiff, size_t size);

// The capture time in the EXIF segment (APP1) of JPEG content; nothing when it has none.
std::optional<CaptureTime> jpeg_capture_time(const unsigned char* data, size_t size);

// A raw file's own time (raw::Picture::timestamp, seconds through the local mktime) on the
// clock of exif_capture_time; nothing for 0.
std::optional<CaptureTime> raw_capture_time(long long timestamp);

// The capture time of the photo file at `path`: a JPEG's from the head of the file (the EXIF
// block comes first), a raw file's from its headers through LibRaw; nothing for other files,
// for files that say none, and for files that cannot be read (the decode says why).
std::optional<CaptureTime> capture_time(const std::string& path);

} // namespace imaging
