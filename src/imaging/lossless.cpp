#include "imaging/lossless.h"

#include "imaging/decode.h"
#include "imaging/le32.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <queue>
#include <stdexcept>

namespace imaging::lossless {

namespace {

// The mark; then width, height and the number of bits of the codes (32-bit little-endian); then
// the code length of every byte value, two to a byte (low half first, 0 for a value that does
// not occur); then the codes, least significant bit first, the last byte filled up with zeros.
const unsigned char mark[4] = {'A', 'V', 'H', '1'};
constexpr size_t lengths_at = 16;
constexpr size_t header = lengths_at + 128;
// Codes of at most 12 bits: the decoder's table of 4096 entries is quick to build per picture,
// and the longer codes a photograph's rare residuals would get cost next to nothing in size.
constexpr int max_bits = 12;
constexpr size_t table_size = size_t{1} << max_bits;

using Lengths = std::array<uint8_t, 256>;
using Counts = std::array<uint32_t, 256>;

[[noreturn]] void damaged(const char* why) {
    throw Error(std::string("damaged lossless picture: ") + why);
}

// Each byte minus the average of its left and upper neighbours (0 outside the picture).
void residuals(const cv::Mat& bgr, std::vector<unsigned char>& out) {
    const size_t row = static_cast<size_t>(bgr.cols) * 3;
    out.resize(row * static_cast<size_t>(bgr.rows));
    for (int y = 0; y < bgr.rows; ++y) {
        const unsigned char* px = bgr.ptr(y);
        const unsigned char* up = y > 0 ? bgr.ptr(y - 1) : nullptr;
        unsigned char* r = out.data() + row * static_cast<size_t>(y);
        for (size_t i = 0; i < row; ++i) {
            const int left = i >= 3 ? px[i - 3] : 0;
            const int above = up ? up[i] : 0;
            r[i] = static_cast<unsigned char>(px[i] - ((left + above) >> 1));
        }
    }
}

// Huffman code lengths for `counts`, none longer than max_bits.
Lengths code_lengths(const Counts& counts) {
    std::vector<int> used;
    for (int s = 0; s < 256; ++s)
        if (counts[s])
            used.push_back(s);
    Lengths len{};
    if (used.size() == 1) {
        len[used[0]] = 1;
        return len;
    }
    // The tree: leaves 0..255, inner nodes from 256 on; depth of a leaf = its code length.
    std::vector<int> parent(512, -1);
    using Node = std::pair<uint64_t, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
    for (int s : used)
        queue.push({counts[s], s});
    int next = 256;
    while (queue.size() > 1) {
        const Node a = queue.top();
        queue.pop();
        const Node b = queue.top();
        queue.pop();
        parent[a.second] = parent[b.second] = next;
        queue.push({a.first + b.first, next++});
    }
    std::array<uint32_t, 257> per_length{}; // how many codes of each length, up to 256
    for (int s : used) {
        int depth = 0;
        for (int n = s; parent[n] >= 0; n = parent[n])
            ++depth;
        ++per_length[static_cast<size_t>(depth)];
    }
    // Codes too long become max_bits long; then codes are lengthened, shortest first below
    // max_bits, until the lengths fit one code again.
    for (size_t l = max_bits + 1; l < per_length.size(); ++l) {
        per_length[max_bits] += per_length[l];
        per_length[l] = 0;
    }
    uint32_t kraft = 0;
    for (int l = 1; l <= max_bits; ++l)
        kraft += per_length[static_cast<size_t>(l)] << (max_bits - l);
    while (kraft > table_size) {
        --per_length[max_bits];
        for (int l = max_bits - 1; l > 0; --l)
            if (per_length[static_cast<size_t>(l)]) {
                --per_length[static_cast<size_t>(l)];
                per_length[static_cast<size_t>(l) + 1] += 2;
                break;
            }
        --kraft;
    }
    // The most frequent values get the shortest codes.
    std::stable_sort(used.begin(), used.end(), [&](int a, int b) { return counts[a] > counts[b]; });
    size_t i = 0;
    for (int l = 1; l <= max_bits; ++l)
        for (uint32_t k = 0; k < per_length[static_cast<size_t>(l)]; ++k)
            len[static_cast<size_t>(used[i++])] = static_cast<uint8_t>(l);
    return len;
}

// The canonical codes of `len`, bit-reversed for writing least significant bit first.
std::array<uint16_t, 256> codes_of(const Lengths& len) {
    std::array<uint32_t, max_bits + 1> per_length{};
    for (uint8_t l : len)
        ++per_length[l];
    per_length[0] = 0;
    std::array<uint32_t, max_bits + 1> next{};
    uint32_t code = 0;
    for (int l = 1; l <= max_bits; ++l) {
        code = (code + per_length[static_cast<size_t>(l) - 1]) << 1;
        next[static_cast<size_t>(l)] = code;
    }
    std::array<uint16_t, 256> out{};
    for (size_t s = 0; s < 256; ++s) {
        if (!len[s])
            continue;
        const uint32_t c = next[len[s]]++;
        uint32_t reversed = 0;
        for (int b = 0; b < len[s]; ++b)
            reversed |= ((c >> b) & 1u) << (len[s] - 1 - b);
        out[s] = static_cast<uint16_t>(reversed);
    }
    return out;
}

} // namespace

std::vector<unsigned char> encode(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.type() != CV_8UC3)
        throw std::invalid_argument(
            "lossless encoding needs a non-empty 8-bit three-channel picture");
    std::vector<unsigned char> r;
    residuals(bgr, r);
    Counts counts{};
    for (unsigned char v : r)
        ++counts[v];
    const Lengths len = code_lengths(counts);
    const auto code = codes_of(len);

    // Room for the longest codes and for the last whole 32-bit store.
    std::vector<unsigned char> out(header + (r.size() * max_bits + 7) / 8 + 4);
    std::memcpy(out.data(), mark, 4);
    put_u32(out.data() + 4, static_cast<uint32_t>(bgr.cols));
    put_u32(out.data() + 8, static_cast<uint32_t>(bgr.rows));
    for (size_t s = 0; s < 256; s += 2)
        out[lengths_at + s / 2] = static_cast<unsigned char>(len[s] | (len[s + 1] << 4));
    unsigned char* p = out.data() + header;
    uint64_t acc = 0;
    int bits = 0;
    for (unsigned char v : r) {
        acc |= uint64_t{code[v]} << bits;
        bits += len[v];
        if (bits >= 32) {
            put_u32(p, static_cast<uint32_t>(acc));
            p += 4;
            acc >>= 32;
            bits -= 32;
        }
    }
    const uint64_t total =
        uint64_t{static_cast<size_t>(p - out.data()) - header} * 8 + static_cast<uint64_t>(bits);
    if (total > UINT32_MAX)
        throw std::invalid_argument("picture too large for the lossless form");
    put_u32(out.data() + 12, static_cast<uint32_t>(total));
    for (; bits > 0; bits -= 8, acc >>= 8)
        *p++ = static_cast<unsigned char>(acc);
    out.resize(static_cast<size_t>(p - out.data()));
    return out;
}

bool marked(std::span<const unsigned char> data) {
    return data.size() >= 4 && std::equal(mark, mark + 4, data.begin());
}

cv::Mat decode(std::span<const unsigned char> data) {
    if (data.size() < header || !marked(data))
        damaged("too short or not marked");
    const uint32_t w = get_u32(data.data() + 4);
    const uint32_t h = get_u32(data.data() + 8);
    const uint32_t bits = get_u32(data.data() + 12);
    if ((uint64_t{bits} + 7) / 8 != data.size() - header)
        damaged("cut short or too long");
    // Every byte takes at least a bit, so a damaged size cannot ask for more than the data holds.
    if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX || uint64_t{w} * h * 3 > bits)
        damaged("a size the data cannot hold");
    Lengths len{};
    uint32_t kraft = 0;
    for (size_t s = 0; s < 256; ++s) {
        const unsigned char both = data[lengths_at + s / 2];
        len[s] = static_cast<uint8_t>(s % 2 ? both >> 4 : both & 15);
        if (len[s] > max_bits)
            damaged("code too long");
        if (len[s])
            kraft += uint32_t{1} << (max_bits - len[s]);
    }
    if (kraft == 0 || kraft > table_size)
        damaged("code lengths that make no code");
    const auto code = codes_of(len);
    // Entry: length << 8 | value; 0 for bit patterns no code begins with.
    std::vector<uint16_t> table(table_size, 0);
    for (size_t s = 0; s < 256; ++s)
        if (len[s])
            for (size_t k = code[s]; k < table_size; k += size_t{1} << len[s])
                table[k] = static_cast<uint16_t>(len[s] << 8 | s);

    cv::Mat out(static_cast<int>(h), static_cast<int>(w), CV_8UC3);
    const size_t row = size_t{w} * 3;
    const unsigned char* in = data.data() + header;
    const size_t in_size = data.size() - header;
    size_t pos = 0;
    uint64_t acc = 0;
    int have = 0;
    for (uint32_t y = 0; y < h; ++y) {
        unsigned char* px = out.ptr(static_cast<int>(y));
        const unsigned char* up = y > 0 ? out.ptr(static_cast<int>(y) - 1) : nullptr;
        for (size_t i = 0; i < row; ++i) {
            if (have < max_bits)
                for (; have <= 56 && pos < in_size; have += 8)
                    acc |= uint64_t{in[pos++]} << have;
            const uint16_t e = table[acc & (table_size - 1)];
            const int l = e >> 8;
            if (l == 0 || l > have)
                damaged(l == 0 ? "no such code" : "cut short");
            acc >>= l;
            have -= l;
            const int left = i >= 3 ? px[i - 3] : 0;
            const int above = up ? up[i] : 0;
            px[i] = static_cast<unsigned char>((e & 255) + ((left + above) >> 1));
        }
    }
    if (uint64_t{pos} * 8 - static_cast<uint64_t>(have) != bits)
        damaged("codes left over");
    return out;
}

} // namespace imaging::lossless
