#include "export/workbook.h"

#include "base/atomic_file.h"
#include "base/file.h"
#include "base/photo_name.h"
#include "base/utf8.h"
#include "export/album_copies.h"
#include "export/files.h"
#include "export/pictures.h"
#include "export/sidecars.h"
#include "imaging/decode.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <xlsxwriter.h>
#include <xlsxwriter/third_party/zip.h>

// libxlsxwriter deflates every part of the workbook, the photos too, which already are JPEG, PNG
// or GIF: that saves about 2% of their size and makes saving a selection five to nine times
// slower than copying the photos' bytes. Debian's libxlsxwriter calls the system minizip's
// function below through the dynamic linker, so defining it in the program takes its place (it
// lives in this file because this object is linked into every program that writes a workbook):
// picture entries ("xl/media/...", named by libxlsxwriter after the format it found in their
// content) are stored as they are, every other entry is passed on unchanged. Only how the
// pictures are stored changes; the workbook's contents do not. The declaration comes from the
// minizip header that libxlsxwriter ships, so a change of signature fails to compile.
namespace {

using OpenEntry = decltype(&zipOpenNewFileInZip4_64);

bool compressed_picture(const char* entry) {
    if (!entry)
        return false;
    const std::string_view name(entry);
    return name.starts_with("xl/media/") &&
           (name.ends_with(".jpeg") || name.ends_with(".png") || name.ends_with(".gif"));
}

} // namespace

extern "C" int zipOpenNewFileInZip4_64(zipFile file, const char* filename,
                                       const zip_fileinfo* zipfi, const void* extrafield_local,
                                       uInt size_extrafield_local, const void* extrafield_global,
                                       uInt size_extrafield_global, const char* comment, int method,
                                       int level, int raw, int windowBits, int memLevel,
                                       int strategy, const char* password, uLong crcForCrypting,
                                       uLong versionMadeBy, uLong flagBase, int zip64) {
    static const auto next =
        reinterpret_cast<OpenEntry>(::dlsym(RTLD_NEXT, "zipOpenNewFileInZip4_64"));
    if (!next)
        return ZIP_INTERNALERROR; // no minizip below us: libxlsxwriter reports the failure
    if (!raw && compressed_picture(filename)) {
        method = 0; // stored
        level = 0;
    }
    return next(file, filename, zipfi, extrafield_local, size_extrafield_local, extrafield_global,
                size_extrafield_global, comment, method, level, raw, windowBits, memLevel, strategy,
                password, crcForCrypting, versionMadeBy, flagBase, zip64);
}

namespace exporting {

std::string raw_file(const Request& r, const std::string& photo) {
    if (auto it = r.raw_files.find(photo); it != r.raw_files.end())
        return it->second;
    return base::raw_photo_name(photo) ? photo : std::string();
}

std::string album_folder_component(const std::string& album) {
    std::string out = album;
    for (char& c : out)
        if (c == '/' || c == '\\')
            c = '_';
    if (out.empty() || out == "." || out == "..")
        out.insert(out.begin(), '_');
    if (out.size() > max_album_folder_bytes) {
        // FNV-1a of the whole name: the same album finds the same folder in every export.
        std::uint32_t h = 2166136261u;
        for (unsigned char c : album)
            h = (h ^ c) * 16777619u;
        char tag[10];
        std::snprintf(tag, sizeof tag, "~%08x", h);
        std::size_t keep = max_album_folder_bytes - (sizeof tag - 1);
        // Cut before a UTF-8 continuation byte, never inside a character.
        while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xc0) == 0x80)
            --keep;
        out = out.substr(0, keep) + tag;
    }
    return out;
}

namespace {

// libxlsxwriter stores a width w as (int(w * 7 + 0.5) + 5) / 7 characters (7 px maximum digit
// width plus 5 px padding of the default font), so 275 / 7 is stored as exactly 40.
constexpr double column_width = 275.0 / 7.0;
constexpr double row_height = 82.0;   // points
constexpr double picture_px = 80.0;   // drawn size each way, whatever the photo's proportions
constexpr double unscaled_dpi = 96.0; // libxlsxwriter draws a picture of this dpi at 1 px a pixel

// The workbook being built, with its one sheet. Errors name `shown` (the destination the user
// chose), not the temporary file that libxlsxwriter writes.
class Workbook {
  public:
    Workbook(const std::string& file, std::string shown) : shown_(std::move(shown)) {
        lxw_workbook_options options{};
        options.use_zip64 = LXW_TRUE; // selections of several GiB are ordinary
        options.tmpdir = nullptr;     // the system temp folder
        wb_ = workbook_new_opt(file.c_str(), &options);
        if (!wb_)
            throw Error("cannot write workbook", shown_,
                        lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
        ws_ = workbook_add_worksheet(wb_, "Sheet");
        if (!ws_)
            throw Error("cannot write workbook", shown_, "cannot add the worksheet");
        for (lxw_col_t col = 0; col < 3; ++col)
            check(worksheet_set_column(ws_, col, col, column_width, nullptr));
        text(0, 0, "图片缩略图");
        text(0, 1, "相册名称");
        text(0, 2, "图片名称");
    }
    ~Workbook() {
        if (wb_)
            lxw_workbook_free(wb_);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Anchors the picture stored in `file` at column A of `row`, drawn 80 x 80 px. libxlsxwriter
    // reads `file` again when the workbook is closed, and holds no descriptor until then.
    void picture(lxw_row_t row, const std::string& file, const std::string& photo) {
        lxw_image_options options{};
        // editAs="oneCell": the picture moves with cell A of its row and keeps its size.
        options.object_position = LXW_OBJECT_MOVE_DONT_SIZE;
        // No alt text: libxlsxwriter writes it into an attribute without escaping control
        // characters, and for a converted picture it would name our scratch file.
        char no_description[] = "";
        options.description = no_description;
        lxw_error err = worksheet_insert_image_opt(ws_, row, 0, file.c_str(), &options);
        if (err != LXW_NO_ERROR)
            throw Error("cannot embed photo", photo, lxw_strerror(err));

        // libxlsxwriter draws width * x_scale * 96 / dpi pixels, the dpi being the one stored in
        // the JPEG or PNG header, which only it has parsed: scale its own record of the picture.
        lxw_object_properties* added =
            last_ ? STAILQ_NEXT(last_, list_pointers) : STAILQ_FIRST(ws_->image_props);
        if (!added || added->width <= 0 || added->height <= 0)
            throw Error("cannot embed photo", photo, lxw_strerror(LXW_ERROR_IMAGE_DIMENSIONS));
        added->x_scale = picture_px * added->x_dpi / (unscaled_dpi * added->width);
        added->y_scale = picture_px * added->y_dpi / (unscaled_dpi * added->height);
        last_ = added;
        embedded_.emplace_back(file, photo);
    }

    // File names on Linux are arbitrary bytes, and libxlsxwriter copies text into the XML as it
    // is, which would make the whole workbook unreadable. (It escapes control characters itself.)
    void text(lxw_row_t row, lxw_col_t col, const std::string& value) {
        check(worksheet_write_string(ws_, row, col, base::valid_utf8(value).c_str(), nullptr));
    }

    void height(lxw_row_t row) { check(worksheet_set_row(ws_, row, row_height, nullptr)); }

    // Writes the file. The pictures' files are read at this point.
    void close() {
        errno = 0;
        lxw_error err = workbook_close(wb_);
        int os_err = errno;
        wb_ = nullptr;
        if (err == LXW_NO_ERROR)
            return;
        // The usual cause is a photo removed since it was added; name it rather than the zip step.
        for (const auto& [file, photo] : embedded_)
            if (::access(file.c_str(), R_OK) != 0)
                throw Error("cannot read photo", photo, base::system_reason(errno));
        std::string reason = lxw_strerror(err);
        if (os_err != 0 &&
            (err == LXW_ERROR_CREATING_XLSX_FILE || err == LXW_ERROR_CREATING_TMPFILE))
            reason += " " + base::system_reason(os_err);
        throw Error("cannot write workbook", shown_, reason);
    }

  private:
    void check(lxw_error err) {
        if (err != LXW_NO_ERROR)
            throw Error("cannot write workbook", shown_, lxw_strerror(err));
    }

    std::string shown_;
    lxw_workbook* wb_ = nullptr;
    lxw_worksheet* ws_ = nullptr;
    lxw_object_properties* last_ = nullptr;
    std::vector<std::pair<std::string, std::string>> embedded_; // (file read at close, photo)
};

} // namespace

namespace {

// The file the workbook embeds for `photo`: the photo itself when libxlsxwriter takes its format
// (it reads JPEG, PNG and GIF only), else a PNG made from it in `scratch`. `bytes` is the whole
// photo.
std::string embedded_picture(const std::string& photo, const std::string& bytes,
                             files::ScratchDir& scratch) {
    if (pictures::sniff(bytes) != pictures::Kind::other)
        return photo;
    auto png = pictures::to_png(bytes, photo);
    std::string embedded = scratch.new_path(".png");
    base::write_file(embedded,
                     std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                     "cannot write temporary file");
    return embedded;
}

// A photo's bytes, read as the import reads them and checked as its decode checks them: only a
// regular file, never waiting on a FIFO (a FIFO or a link to /dev/zero put in a photo's place
// would hang the export or fill the memory), and nothing cut off, since the workbook embeds the
// file as it is and would otherwise report success for a broken photo.
std::string read_photo(const std::string& photo) {
    base::ReadOptions o;
    o.regular_only = true;
    o.max_bytes = max_photo_bytes + 1;
    std::string bytes = base::read_file(photo, "cannot read photo", o);
    if (bytes.size() > max_photo_bytes)
        throw base::system_error("cannot read photo", photo, EFBIG);
    if (auto damage = imaging::check_whole(
            std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())))
        throw Error("cannot read photo", photo, *damage);
    return bytes;
}

void write_sidecars(const Request& r, Report& report) {
    Sidecars sidecars;
    for (const auto& album : r.albums)
        for (const auto& photo : album.photos)
            if (base::accepted_photo_name(photo))
                sidecars.add(sidecar_paths(photo, raw_file(r, photo)), album.name);
    for (const auto& photo : r.strip_photos)
        sidecars.add_folder(files::folder_of(photo));
    auto outcome = sidecars.write();
    report.sidecars = outcome.written;
    report.sidecar_problems = std::move(outcome.problems);
}

} // namespace

namespace {

// A photo the export takes, with its album.
struct Exported {
    const std::string& album;
    const std::string& photo;
};

// The photos the export takes (the names the import accepts), in album order.
std::vector<Exported> exported_photos(const Request& r) {
    std::vector<Exported> out;
    for (const auto& album : r.albums)
        for (const auto& photo : album.photos)
            if (base::accepted_photo_name(photo))
                out.push_back({album.name, photo});
    return out;
}

// One row per photo: its picture, album and "album/name", each photo read and checked first.
// `before(i)` runs ahead of photo i (it throws to stop the rows), `after(i)` once its row is in.
template <class Before, class After>
void write_rows(Workbook& book, files::ScratchDir& scratch, const std::vector<Exported>& photos,
                Before before, After after) {
    for (size_t i = 0; i < photos.size(); ++i) {
        before(i);
        const auto& [album, photo] = photos[i];
        const auto row = static_cast<lxw_row_t>(i + 1);
        book.picture(row, embedded_picture(photo, read_photo(photo), scratch), photo);
        book.text(row, 1, album);
        book.text(row, 2, album + "/" + files::base_name(photo));
        book.height(row);
        after(i);
    }
}

// The albums of `photos`, each once, in order.
std::vector<std::string> albums_of(const std::vector<Exported>& photos) {
    std::vector<std::string> albums;
    for (const auto& [album, photo] : photos)
        if (std::find(albums.begin(), albums.end(), album) == albums.end())
            albums.push_back(album);
    return albums;
}

// How far the workbook's rows have come, for the copies that follow them on another thread: a
// copy is made only once its photo's row is in, so that a photo the workbook refuses gets no
// copy, as when rows and copies were made one photo after the other.
class RowsWritten {
  public:
    void advance(size_t rows) {
        {
            std::lock_guard lock(mutex_);
            rows_ = rows;
        }
        changed_.notify_all();
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    // Waits until row `i` is in; false when the rows stopped before it.
    bool wait_for(size_t i) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return rows_ > i || stopped_; });
        return rows_ > i;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t rows_ = 0;
    bool stopped_ = false;
};

// The workbook and the album copies at once: the rows and the saving of the workbook (which reads
// and stores every photo again) on a thread of their own, while this thread reads, encodes (on
// the copies' workers) and writes the copies, so the export takes about as long as its copies.
// The outcome is the one of making each photo's row and copy in turn: the first failure in album
// order is thrown, the copies before it are written, none after it; a Cancel drops the copies
// not yet written and wins over the workbook's own outcome.
void write_with_copies(const Request& r, const std::vector<Exported>& photos, Workbook& book,
                       files::ScratchDir& scratch, std::ostream& diagnostics, Report& report,
                       Progress* progress) {
    std::vector<std::string> sources;
    for (const auto& [album, photo] : photos)
        sources.push_back(photo);
    // Without an opened folder the album folders go beside the workbook.
    AlbumCopies copies(r.folder_path.empty() ? files::folder_of(r.xlsx_path) : r.folder_path,
                       sources, diagnostics, report);
    copies.make_folders(albums_of(photos));
    auto cancelled = [&] { return progress && progress->cancel.load(); };
    RowsWritten rows;
    std::atomic<bool> stop{false};
    auto workbook = std::async(std::launch::async, [&] {
        try {
            write_rows(
                book, scratch, photos,
                [&](size_t) {
                    if (stop.load() || cancelled())
                        throw Cancelled(0);
                },
                [&](size_t i) { rows.advance(i + 1); });
            book.close();
        } catch (...) {
            rows.stop();
            throw;
        }
    });

    std::exception_ptr failure;
    try {
        for (size_t i = 0; i < photos.size(); ++i) {
            if (cancelled())
                throw Cancelled(report.copies);
            if (!rows.wait_for(i))
                break; // the workbook failed at this photo: its error is the one reported
            copies.add(photos[i].album, photos[i].photo, read_photo(photos[i].photo));
            if (progress && progress->step)
                progress->step(static_cast<int>(i + 1), static_cast<int>(photos.size()),
                               photos[i].album);
        }
        copies.finish();
    } catch (const Cancelled&) {
        failure = std::current_exception(); // the queued copies are dropped
    } catch (...) {
        failure = std::current_exception();
        // The copies queued before the failing photo are written; a failure among them comes
        // first in album order, so it is the one reported.
        try {
            copies.finish();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure)
        stop = true;
    std::exception_ptr book_failure;
    try {
        workbook.get();
    } catch (const Cancelled&) {
        book_failure = std::make_exception_ptr(Cancelled(report.copies));
    } catch (...) {
        book_failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    if (book_failure)
        std::rethrow_exception(book_failure);
}

} // namespace

Report write_selection(const Request& r, std::ostream& diagnostics, Progress* progress) {
    Report report;
    const std::vector<Exported> photos = exported_photos(r);
    auto stop_if_cancelled = [&] {
        if (progress && progress->cancel.load())
            throw Cancelled(report.copies);
    };

    // Made first so that an unusable path fails before any copy. A short name, so that a
    // workbook whose name is near the length limit still gets a temporary.
    // What an export killed before could not remove.
    base::remove_stale_temp_files(files::folder_of(r.xlsx_path), workbook_temp_prefix);
    base::AtomicFile temp(r.xlsx_path, "cannot write workbook",
                          {.temp_prefix = workbook_temp_prefix});
    files::ScratchDir scratch; // converted pictures; must outlive the workbook's close
    Workbook book(temp.temp_path(), r.xlsx_path);

    if (r.sound_on) {
        write_with_copies(r, photos, book, scratch, diagnostics, report, progress);
    } else {
        write_rows(
            book, scratch, photos, [&](size_t) { stop_if_cancelled(); },
            [&](size_t i) {
                if (progress && progress->step)
                    progress->step(static_cast<int>(i + 1), static_cast<int>(photos.size()),
                                   photos[i].album);
            });
        stop_if_cancelled();
        book.close();
    }
    stop_if_cancelled(); // saving a large workbook takes a while: a late Cancel still counts
    temp.commit();
    report.rows = static_cast<int>(photos.size());
    if (r.xmp_sidecars)
        write_sidecars(r, report);
    return report;
}

} // namespace exporting
