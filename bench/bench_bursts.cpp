// Bursts and sharpness: what they cost beside the work the strip does anyway.
//
// - grouping: find_bursts over a strip of N photos (bursts of ten among single photos), the
//   time a regrouping takes on the window's thread each time photos leave or come back;
// - hash: the difference hash of one 120-pixel cell;
// - sharpness: the figure of one photo from the decode its exact cell is made from, against
//   that decode and shrink themselves (decode_thumbnail), on 6000x4000 and 4000x3000 JPEGs;
// - capture time: reading a JPEG's EXIF time from the head of its file, which the import's
//   workers do for every photo beside its cell.
//
// bench_bursts [--photos N] [--files N] [--repeat N]
//   --photos  photos of the grouped strip (default 10000)
//   --files   JPEGs of each size for the sharpness figures (default 4)
//   --repeat  rounds; the fastest and the median are printed (default 5)
// Runs on one CPU. Prints one figure per line: "name value".
#include "imaging/bursts.h"
#include "imaging/capture_time.h"
#include "imaging/decode.h"
#include "imaging/sharpness.h"

#include "bench_support.h"
#include "photo_like.h"

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::vector<imaging::BurstFrame> strip(int photos) {
    std::mt19937_64 rng(5);
    std::vector<imaging::BurstFrame> out;
    imaging::CaptureTime t = imaging::clock_time(2024, 6, 1, 9, 0, 0);
    uint64_t scene = rng();
    for (int i = 0; i < photos; ++i) {
        const bool in_burst = (i / 10) % 2 == 0;
        if (!in_burst || i % 10 == 0)
            scene = rng();
        t += in_burst ? 300 : 20000;
        out.push_back({t, scene ^ (uint64_t{1} << (rng() % 64))});
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    int photos = 10000, files = 4, repeat = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--photos"))
            photos = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--files"))
            files = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::atoi(argv[i + 1]);
    }
    std::cout << "cpus " << bench::pin_to(1) << "\nload " << bench::load() << "\n";

    const auto frames = strip(photos);
    std::vector<double> grouping;
    size_t found = 0;
    for (int r = 0; r < repeat; ++r) {
        const auto t0 = Clock::now();
        found = imaging::find_bursts(frames).size();
        grouping.push_back(ms_since(t0));
    }
    std::cout << "photos " << photos << "\nbursts " << found << "\n";
    bench::print("grouping_ms", grouping);

    const cv::Mat cell = photo_like(120, 120, 9);
    std::vector<double> hashing;
    volatile uint64_t sink = 0;
    for (int r = 0; r < repeat; ++r) {
        const auto t0 = Clock::now();
        for (int i = 0; i < 1000; ++i)
            sink = sink ^ imaging::difference_hash(cell);
        hashing.push_back(ms_since(t0)); // ms per 1000 = us per cell
    }
    bench::print("hash_per_cell_us", hashing);

    std::string made = (std::filesystem::temp_directory_path() / "bench_bursts.XXXXXX").string();
    if (!mkdtemp(made.data()))
        return 1;
    const std::filesystem::path dir = made;
    for (const cv::Size size : {cv::Size(6000, 4000), cv::Size(4000, 3000)}) {
        const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
        std::vector<std::string> paths;
        for (int i = 0; i < files; ++i) {
            paths.push_back((dir / (tag + "_" + std::to_string(i) + ".jpg")).string());
            cv::imwrite(paths.back(), photo_like(size.width, size.height, 100 + i),
                        {cv::IMWRITE_JPEG_QUALITY, 90});
        }
        // These files have no EXIF: the head is read and walked to the image data all the same.
        std::vector<double> timing;
        for (int r = 0; r < repeat; ++r) {
            const auto t0 = Clock::now();
            for (const auto& p : paths)
                if (imaging::capture_time(p))
                    return 1; // none of them says a time
            timing.push_back(ms_since(t0) * 1000 / files);
        }
        bench::print("capture_time_us_" + tag, timing);
        std::vector<double> decode, measure, ratio;
        std::vector<unsigned char> bytes;
        cv::Size measured;
        for (int r = 0; r < repeat; ++r) {
            double d = 0, m = 0;
            for (const auto& p : paths) {
                cv::Mat decoded;
                auto t0 = Clock::now();
                imaging::decode_thumbnail(p, 120, bytes, &decoded);
                d += ms_since(t0);
                t0 = Clock::now();
                volatile float figure = imaging::sharpness(decoded);
                (void)figure;
                m += ms_since(t0);
                measured = decoded.size();
            }
            decode.push_back(d / files);
            measure.push_back(m / files);
        }
        std::cout << "measured_" << tag << " " << measured.width << "x" << measured.height << "\n";
        bench::print("refine_ms_" + tag, decode);
        bench::print("sharpness_ms_" + tag, measure);
        bench::print("sharpness_over_refine_" + tag, bench::ratios(measure, decode));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
