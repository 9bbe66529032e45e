#include "imaging/jpeg_turn.h"

#include "imaging/decode.h"
#include "imaging/jpeg_errors.h"
#include "imaging/memory_budget.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace imaging::jpeg {

namespace {

// Where a source pixel (x, y) lands, per EXIF orientation: whether the axes swap, and whether
// the source's x or y runs backwards. Orientation 6 (turn a quarter clockwise) puts source row
// y into column H - 1 - y.
struct Turn {
    bool transpose = false;
    bool mirror_x = false;
    bool mirror_y = false;
};

std::optional<Turn> turn_for(int orientation) {
    switch (orientation) {
    case 2:
        return Turn{false, true, false};
    case 3:
        return Turn{false, true, true};
    case 4:
        return Turn{false, false, true};
    case 5:
        return Turn{true, false, false};
    case 6:
        return Turn{true, false, true};
    case 7:
        return Turn{true, true, true};
    case 8:
        return Turn{true, true, false};
    default:
        return std::nullopt;
    }
}

// The source and destination of one transform, destroyed however it ends.
struct Transform {
    jpeg_decompress_struct src{};
    jpeg_compress_struct dst{};
    ErrorManager src_err;
    ErrorManager dst_err;
    bool src_made = false;
    bool dst_made = false;
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    MemoryBudget::Ticket memory;
    ~Transform() {
        if (dst_made)
            jpeg_destroy_compress(&dst);
        if (src_made)
            jpeg_destroy_decompress(&src);
        std::free(out);
    }
};

JDIMENSION round_up(JDIMENSION n, int m) {
    const auto k = static_cast<JDIMENSION>(m);
    return (n + k - 1) / k * k;
}

// The block array libjpeg keeps for component `c`: padded to whole block groups.
JDIMENSION array_width(const jpeg_component_info& c) {
    return round_up(c.width_in_blocks, c.h_samp_factor);
}
JDIMENSION array_height(const jpeg_component_info& c) {
    return round_up(c.height_in_blocks, c.v_samp_factor);
}

// Whether every mirrored side is a whole number of block groups, so that edge blocks stay
// at the edge. A single-component file is coded in single blocks whatever its factors say.
bool lossless_possible(const jpeg_decompress_struct& info, const Turn& t) {
    const bool single = info.num_components == 1;
    const auto group_w = static_cast<JDIMENSION>(DCTSIZE * (single ? 1 : info.max_h_samp_factor));
    const auto group_h = static_cast<JDIMENSION>(DCTSIZE * (single ? 1 : info.max_v_samp_factor));
    return (!t.mirror_x || info.image_width % group_w == 0) &&
           (!t.mirror_y || info.image_height % group_h == 0);
}

size_t array_bytes(const jpeg_decompress_struct& info) {
    size_t blocks = 0;
    for (int ci = 0; ci < info.num_components; ++ci)
        blocks += size_t{array_width(info.comp_info[ci])} * array_height(info.comp_info[ci]);
    return blocks * sizeof(JBLOCK);
}

void transpose_quant_tables(jpeg_compress_struct& dst) {
    for (JQUANT_TBL* q : dst.quant_tbl_ptrs) {
        if (!q)
            continue;
        for (int v = 0; v < DCTSIZE; ++v)
            for (int u = v + 1; u < DCTSIZE; ++u)
                std::swap(q->quantval[v * DCTSIZE + u], q->quantval[u * DCTSIZE + v]);
    }
}

// Block `from` as it reads after the turn: transposed when the axes swap, and each coefficient
// of odd frequency along a mirrored source axis negated.
void turn_block(const JCOEF* from, JCOEF* to, const Turn& t) {
    for (int v = 0; v < DCTSIZE; ++v) {
        for (int u = 0; u < DCTSIZE; ++u) {
            // Frequencies of the source coefficient: horizontal su, vertical sv.
            const int su = t.transpose ? v : u;
            const int sv = t.transpose ? u : v;
            JCOEF c = from[sv * DCTSIZE + su];
            if ((t.mirror_x && (su & 1)) != (t.mirror_y && (sv & 1)))
                c = static_cast<JCOEF>(-c);
            to[v * DCTSIZE + u] = c;
        }
    }
}

// Fills the destination arrays of component `ci` from the source's.
void turn_component(Transform& x, int ci, jvirt_barray_ptr from, jvirt_barray_ptr to,
                    const Turn& t) {
    const jpeg_component_info& sc = x.src.comp_info[ci];
    const JDIMENSION dst_w = t.transpose ? array_height(sc) : array_width(sc);
    const JDIMENSION dst_h = t.transpose ? array_width(sc) : array_height(sc);
    auto* src_common = reinterpret_cast<j_common_ptr>(&x.src);
    auto* dst_common = reinterpret_cast<j_common_ptr>(&x.dst);
    for (JDIMENSION by = 0; by < dst_h; ++by) {
        JBLOCKARRAY out_row = (*x.dst.mem->access_virt_barray)(dst_common, to, by, 1, TRUE);
        for (JDIMENSION bx = 0; bx < dst_w; ++bx) {
            // The source block, in source block coordinates. A mirrored side is whole blocks
            // (lossless_possible), so its count is the component's own.
            JDIMENSION sx = t.transpose ? by : bx;
            JDIMENSION sy = t.transpose ? bx : by;
            // Past a mirrored side's blocks lies only padding of the block group (a
            // single-component file with larger factors), which no decoder shows.
            if ((t.mirror_x && sx >= sc.width_in_blocks) ||
                (t.mirror_y && sy >= sc.height_in_blocks)) {
                std::memset(out_row[0][bx], 0, sizeof(JBLOCK));
                continue;
            }
            if (t.mirror_x)
                sx = sc.width_in_blocks - 1 - sx;
            if (t.mirror_y)
                sy = sc.height_in_blocks - 1 - sy;
            JBLOCKARRAY in_row = (*x.src.mem->access_virt_barray)(src_common, from, sy, 1, FALSE);
            turn_block(in_row[0][sx], out_row[0][bx], t);
        }
    }
}

bool icc_marker(const jpeg_saved_marker_ptr m) {
    static const char tag[] = "ICC_PROFILE"; // with its NUL, 12 bytes
    return m->marker == JPEG_APP0 + 2 && m->data_length >= sizeof tag &&
           std::memcmp(m->data, tag, sizeof tag) == 0;
}

} // namespace

std::optional<std::vector<unsigned char>> turned_upright(const unsigned char* data, size_t size,
                                                         int orientation) {
    const std::optional<Turn> turn = turn_for(orientation);
    if (!turn)
        return std::nullopt;
    const Turn t = *turn;
    // On the heap: libjpeg's errors jump back here, and what changes between the setjmp and
    // the jump must not live in this frame.
    const auto made = std::make_unique<Transform>();
    Transform& x = *made;
    x.src_err.attach(x.src);
    x.dst_err.attach(x.dst);
    if (setjmp(x.src_err.jump))
        throw Error(x.src_err.message);
    if (setjmp(x.dst_err.jump))
        throw Error(x.dst_err.message);

    jpeg_create_decompress(&x.src);
    x.src_made = true;
    jpeg_mem_src(&x.src, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&x.src, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&x.src, TRUE);
    if (!lossless_possible(x.src, t))
        return std::nullopt;
    x.memory = decode_budget().admit(2 * array_bytes(x.src),
                                     "a " + std::to_string(x.src.image_width) + " x " +
                                         std::to_string(x.src.image_height) + " JPEG to turn");
    jvirt_barray_ptr* from = jpeg_read_coefficients(&x.src);

    jpeg_create_compress(&x.dst);
    x.dst_made = true;
    jpeg_mem_dest(&x.dst, &x.out, &x.out_size);
    jpeg_copy_critical_parameters(&x.src, &x.dst);
    x.dst.optimize_coding = TRUE;
    if (t.transpose) {
        std::swap(x.dst.image_width, x.dst.image_height);
        std::swap(x.dst.X_density, x.dst.Y_density);
        for (int ci = 0; ci < x.dst.num_components; ++ci)
            std::swap(x.dst.comp_info[ci].h_samp_factor, x.dst.comp_info[ci].v_samp_factor);
        transpose_quant_tables(x.dst);
    }
    auto* dst_common = reinterpret_cast<j_common_ptr>(&x.dst);
    auto* to = static_cast<jvirt_barray_ptr*>((*x.dst.mem->alloc_small)(
        dst_common, JPOOL_IMAGE,
        sizeof(jvirt_barray_ptr) * static_cast<size_t>(x.dst.num_components)));
    for (int ci = 0; ci < x.dst.num_components; ++ci) {
        const jpeg_component_info& sc = x.src.comp_info[ci];
        to[ci] = (*x.dst.mem->request_virt_barray)(
            dst_common, JPOOL_IMAGE, FALSE, t.transpose ? array_height(sc) : array_width(sc),
            t.transpose ? array_width(sc) : array_height(sc),
            static_cast<JDIMENSION>(x.dst.comp_info[ci].v_samp_factor));
    }
    (*x.dst.mem->realize_virt_arrays)(dst_common);
    for (int ci = 0; ci < x.dst.num_components; ++ci)
        turn_component(x, ci, from[ci], to[ci], t);

    jpeg_write_coefficients(&x.dst, to);
    for (jpeg_saved_marker_ptr m = x.src.marker_list; m; m = m->next)
        if (icc_marker(m))
            jpeg_write_marker(&x.dst, m->marker, m->data, m->data_length);
    jpeg_finish_compress(&x.dst);
    jpeg_finish_decompress(&x.src);
    return std::vector<unsigned char>(x.out, x.out + x.out_size);
}

} // namespace imaging::jpeg
