/*
 * Turns each queued photo into a picture the workbook can embed. add() hands the photo to the pool
 * and keeps its future in a queue; take() waits on the front one, so pictures come back in the
 * order added, whichever worker finishes first. On a worker, make() reads the photo and chooses a
 * conversion; new bytes go to a scratch file, otherwise the photo's own path is the result. add()
 * does not enforce the look-ahead, so the caller must take() while full() holds.
 */
#include "export/embedded_pictures.h"

#include "base/photo_name.h"

#include "base/cpus.h"
#include "base/file.h"
#include "export/pictures.h"
#include "export/workbook.h"
#include "imaging/decode.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <string_view>

namespace exporting {

namespace {

// At least 1 even if no CPU is reported: with 0 the look-ahead would be 0 and full() true on an
// empty queue.
unsigned thread_count(unsigned asked) {
    return asked > 0 ? asked : std::max(1u, base::usable_cpus());
}

} // namespace

std::string read_photo(const std::string& photo) {
    base::ReadOptions o;
    o.regular_only = true;
    o.max_bytes = max_photo_bytes + 1;
    std::string bytes = base::read_file(photo, cannot_read_photo, o);
    if (bytes.size() > max_photo_bytes)
        throw base::system_error(cannot_read_photo, photo, EFBIG);
    if (auto damage = imaging::check_whole(
            std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())))
        throw Error(cannot_read_photo, photo, *damage);
    return bytes;
}

EmbeddedPictures::EmbeddedPictures(bool small, files::ScratchDir& scratch, unsigned threads)
    : small_(small), scratch_(scratch),
      // Enough queued that no thread waits while the oldest is taken, few enough that the
      // photos held stay a handful whatever the selection's size.
      look_ahead_(2 * std::size_t{thread_count(threads)}), pool_(thread_count(threads)) {}

void EmbeddedPictures::add(const std::string& photo) {
    // The path is captured by value because the task may run after the caller's string is gone.
    pending_.push_back(pool_.submit([this, photo] { return make(photo); }));
}

EmbeddedPictures::Picture EmbeddedPictures::take() {
    // The queue must not be empty. The entry is popped before get(), so a photo whose Error is
    // thrown has already left and the next take() moves on.
    std::future<Picture> oldest = std::move(pending_.front());
    pending_.pop_front();
    return oldest.get();
}

std::string EmbeddedPictures::scratch_file(const std::vector<unsigned char>& bytes,
                                           const char* suffix) {
    std::string path;
    {
        // Only naming needs the lock; the paths differ, so workers write their files in parallel.
        std::lock_guard lock(scratch_mutex_);
        path = scratch_.new_path(suffix);
    }
    base::write_file(path,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                     "cannot write temporary file");
    return path;
}

EmbeddedPictures::Picture EmbeddedPictures::make(const std::string& photo) {
    Picture p{photo, photo};
    const std::string bytes = read_photo(photo);
    // libxlsxwriter takes JPEG, PNG and GIF as they are; anything else becomes a PNG.
    std::optional<std::vector<unsigned char>> made;
    const char* suffix = ".jpg";
    if (base::raw_photo_name(photo)) {
        // A raw file alone: its upright preview, reduced too when small pictures are asked for.
        made = pictures::raw_preview_jpeg(bytes, photo);
        // No result means the preview is already small and upright, so it is kept as made.
        if (small_)
            if (auto small =
                    pictures::small_picture(std::string(made->begin(), made->end()), photo))
                made = std::move(small);
    } else if (small_) {
        made = pictures::small_picture(bytes, photo);
    } else if (pictures::sniff(bytes) == pictures::Kind::other) {
        made = pictures::to_png(bytes, photo);
        suffix = ".png";
    } else {
        // Empty for PNG, GIF and a JPEG that needs no turning: the photo itself is embedded.
        made = pictures::upright_picture(bytes, photo);
    }
    if (made)
        p.file = scratch_file(*made, suffix);
    return p;
}

} // namespace exporting
