#include "export/workbook.h"

#include "base/atomic_file.h"
#include "base/file.h"
#include "base/photo_name.h"
#include "base/utf8.h"
#include "base/worker_pool.h"
#include "export/album_copies.h"
#include "export/embedded_pictures.h"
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
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <sys/stat.h>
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
constexpr double picture_px = 80.0;   // the box each picture is drawn in, each way
constexpr double unscaled_dpi = 96.0; // libxlsxwriter draws a picture of this dpi at 1 px a pixel

// Where a picture of width x height pixels is drawn in the picture_px box at the top-left of
// its cell: as large as fits with its proportions kept (sides truncated to whole pixels, at
// least 1), centred in the box (offsets in pixels, truncated).
struct Box {
    int width, height, x, y;
};
Box fitted_box(double width, double height) {
    static constexpr int side = static_cast<int>(picture_px);
    // The long side takes the box; the short one is side * short / long, divided last so that
    // proportions that come out whole stay whole.
    const auto shorter = [](double s, double l) {
        return std::clamp(static_cast<int>(side * s / l), 1, side);
    };
    const int w = width >= height ? side : shorter(width, height);
    const int h = height >= width ? side : shorter(height, width);
    return {w, h, (side - w) / 2, (side - h) / 2};
}

// The workbook being built, with its one sheet. Errors name `shown` (the destination the user
// chose), not the temporary file that libxlsxwriter writes.
class Workbook {
  public:
    // `headers` are the columns' titles, from A on: every column written has one.
    Workbook(const std::string& file, std::string shown, const std::vector<std::string>& headers)
        : shown_(std::move(shown)), columns_(static_cast<lxw_col_t>(headers.size())) {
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
        for (lxw_col_t col = 0; col < columns_; ++col) {
            check(worksheet_set_column(ws_, col, col, column_width, nullptr));
            text(0, col, headers[col]);
        }
        print_and_read();
    }

    ~Workbook() {
        if (wb_)
            lxw_workbook_free(wb_);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Anchors the picture stored in `file` in column A of `row`, inside the 80 x 80 px box at
    // the cell's top-left corner: as large as fits with its proportions kept, centred in the
    // box. libxlsxwriter reads `file` again when the workbook is closed, and holds no descriptor
    // until then.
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
        const Box box = fitted_box(added->width, added->height);
        added->x_scale = box.width * added->x_dpi / (unscaled_dpi * added->width);
        added->y_scale = box.height * added->y_dpi / (unscaled_dpi * added->height);
        added->x_offset = box.x;
        added->y_offset = box.y;
        last_ = added;
        embedded_.emplace_back(file, photo);
    }

    // File names on Linux are arbitrary bytes, and libxlsxwriter copies text into the XML as it
    // is, which would make the whole workbook unreadable. (It escapes control characters itself.)
    void text(lxw_row_t row, lxw_col_t col, const std::string& value) {
        check(worksheet_write_string(ws_, row, col, base::valid_utf8(value).c_str(), nullptr));
    }

    void height(lxw_row_t row) { check(worksheet_set_row(ws_, row, row_height, nullptr)); }

    // The header row and the photo rows up to `last_row` get a filter over every column, so
    // that a sort from the header keeps each row's cells together.
    void filter(lxw_row_t last_row) {
        check(worksheet_autofilter(ws_, 0, 0, last_row, columns_ - 1));
    }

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
    // Printed, the columns fit the page's width on as many pages as the rows need, each
    // headed by the header row; on screen the header row stays in view while the rows scroll.
    void print_and_read() {
        worksheet_fit_to_pages(ws_, 1, 0);
        check(worksheet_repeat_rows(ws_, 0, 0));
        worksheet_freeze_panes(ws_, 1, 0);
    }

    void check(lxw_error err) {
        if (err != LXW_NO_ERROR)
            throw Error("cannot write workbook", shown_, lxw_strerror(err));
    }

    std::string shown_;
    lxw_col_t columns_;
    lxw_workbook* wb_ = nullptr;
    lxw_worksheet* ws_ = nullptr;
    lxw_object_properties* last_ = nullptr;
    std::vector<std::pair<std::string, std::string>> embedded_; // (file read at close, photo)
};

} // namespace

namespace {

// Whether the export takes `photo`: every photo the import takes.
bool exported(const std::string& photo) {
    return base::imported_photo_name(photo);
}

// Whether some exported photo has a raw file (the workbook then has its fourth column).
bool any_raw(const Request& r) {
    for (const auto& album : r.albums)
        for (const auto& photo : album.photos)
            if (exported(photo) && !raw_file(r, photo).empty())
                return true;
    return false;
}

// The titles of the workbook's columns: the picture, the album, the photo's name and, when some
// photo has one, its raw file's name.
std::vector<std::string> column_headers(const Request& r) {
    std::vector<std::string> headers = {"图片缩略图", "相册名称", "图片名称"};
    if (any_raw(r))
        headers.push_back("原始文件");
    return headers;
}

// The album-folder copies of `photo` (whose content is `bytes`): its copy as the options say
// and, beside it, its raw file's own bytes; a raw file alone is copied as it is (a re-encoded
// preview is no copy of a raw file).
void add_copies(AlbumCopies& copies, const Request& r, const std::string& album,
                const std::string& photo, std::string bytes) {
    if (base::raw_photo_name(photo)) {
        copies.add_as_is(album, photo, std::move(bytes));
        return;
    }
    const std::string raw = raw_file(r, photo);
    copies.add(album, photo, std::move(bytes), raw, raw.empty() ? std::string() : read_photo(raw));
}

void write_sidecars(const Request& r, Report& report) {
    Sidecars sidecars;
    for (const auto& album : r.albums)
        for (const auto& photo : album.photos)
            if (exported(photo))
                sidecars.add(photo, raw_file(r, photo), album.name);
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

// Whether nothing is at `path` (a link counts as something).
bool gone(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The photos the export takes (the names the import accepts), in album order. A photo whose
// JPEG is gone while its raw file is still there is exported as that raw file alone, and the
// JPEG named in `missing`: the raw is the photo the user chose as much as its JPEG.
std::vector<Exported> exported_photos(const Request& r, std::vector<std::string>& missing) {
    std::vector<Exported> out;
    for (const auto& album : r.albums)
        for (const auto& photo : album.photos) {
            if (!exported(photo))
                continue;
            auto raw = r.raw_files.find(photo);
            if (raw != r.raw_files.end() && base::raw_photo_name(raw->second) && gone(photo) &&
                !gone(raw->second)) {
                if (std::find(missing.begin(), missing.end(), photo) == missing.end())
                    missing.push_back(photo);
                out.push_back({album.name, raw->second});
                continue;
            }
            out.push_back({album.name, photo});
        }
    return out;
}

// The next picture of `pictures`, or nothing when its photo cannot be read (gone, cut off, not a
// picture): then "path: reason" joins `unreadable`, and any other failure throws.
std::optional<EmbeddedPictures::Picture> readable_picture(EmbeddedPictures& pictures,
                                                          std::vector<std::string>& unreadable) {
    try {
        return pictures.take();
    } catch (const Error& e) {
        if (e.action() != cannot_read_photo)
            throw;
        unreadable.push_back(e.what());
        return std::nullopt;
    }
}

// One row per photo that can be read: its picture, album, "album/name" and, for a photo with a
// raw file, "album/raw name", each photo read and checked first and its picture made a few photos
// ahead on the pictures' workers; then the filter over the rows. A photo that cannot be read is
// named in `report` and has no row. `before(i)` runs ahead of photo i (it throws to stop the rows),
// `after(i, has_row)` once it is through. Returns the rows written.
template <class Before, class After>
int write_rows(const Request& r, Workbook& book, EmbeddedPictures& pictures,
               const std::vector<Exported>& photos, Report& report, Before before, After after) {
    size_t queued = 0;
    lxw_row_t row = 1;
    for (size_t i = 0; i < photos.size(); ++i) {
        for (; queued < photos.size() && !pictures.full(); ++queued)
            pictures.add(photos[queued].photo);
        before(i);
        const auto& [album, photo] = photos[i];
        const auto picture = readable_picture(pictures, report.unreadable);
        if (picture) {
            book.picture(row, picture->file, photo);
            book.text(row, 1, album);
            book.text(row, 2, album + "/" + files::base_name(photo));
            if (auto raw = raw_file(r, photo); !raw.empty())
                book.text(row, 3, album + "/" + files::base_name(raw));
            book.height(row);
            ++row;
        }
        after(i, picture.has_value());
    }
    book.filter(row - 1);
    return static_cast<int>(row - 1);
}

// The folder the album folders go in: the opened folder, else the workbook's.
std::string copies_base(const Request& r) {
    return r.folder_path.empty() ? files::folder_of(r.xlsx_path) : r.folder_path;
}

// Where the album copy of `photo` goes unless its name is taken.
std::string copy_path(const std::string& base, const std::string& album, const std::string& photo) {
    return files::join(files::join(base, album_folder_component(album)), files::base_name(photo));
}

bool same_place(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec))
        return true;
    std::error_code ea, eb;
    const auto pa = std::filesystem::weakly_canonical(a, ea);
    const auto pb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && pa == pb;
}

// The save dialog only asks whether to replace a file: a workbook path that is one of the
// photos, or the album copy the export is about to write, would replace that photo or copy.
void refuse_selection_path(const Request& r, const std::vector<Exported>& photos) {
    const std::string base = copies_base(r);
    for (const auto& [album, photo] : photos) {
        if (same_place(r.xlsx_path, photo))
            throw Error("cannot write workbook", r.xlsx_path, "it is one of the exported photos");
        if (r.sound_on && same_place(r.xlsx_path, copy_path(base, album, photo)))
            throw Error("cannot write workbook", r.xlsx_path,
                        "the album copy of \"" + photo + "\" is written there");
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

// Every album of the selection, also those without photos.
std::vector<std::string> album_names(const Request& r) {
    std::vector<std::string> names;
    for (const auto& album : r.albums)
        names.push_back(album.name);
    return names;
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
std::set<std::string> write_with_copies(const Request& r, const std::vector<Exported>& photos,
                                        AlbumCopies& copies, Workbook& book, base::AtomicFile& temp,
                                        EmbeddedPictures& pictures, Report& report,
                                        Progress* progress) {
    copies.read_lists(album_names(r)); // also of albums without photos now: stale copies go
    copies.make_folders(albums_of(photos));
    auto cancelled = [&] { return progress && progress->cancel.load(); };
    RowsWritten rows;
    std::atomic<bool> stop{false};
    // Whether photo i has its row; written before rows.advance() lets the copies see it.
    std::vector<char> in_rows(photos.size(), 0);
    // After what its task uses, so that it waits for the task before those go.
    base::WorkerPool rows_thread(1);
    auto workbook = rows_thread.submit([&] {
        try {
            report.rows = write_rows(
                r, book, pictures, photos, report,
                [&](size_t) {
                    if (stop.load() || cancelled())
                        throw Cancelled(0);
                },
                [&](size_t i, bool has_row) {
                    in_rows[i] = has_row;
                    rows.advance(i + 1);
                });
            book.close();
            // On the disk while the copies are still being made: the commit's fsync after them
            // then finds nothing left to write.
            temp.sync();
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
            // A photo that cannot be read has no row and gets no copy; the rows name it.
            if (in_rows[i])
                add_copies(copies, r, photos[i].album, photos[i].photo,
                           read_photo(photos[i].photo));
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
    // A photo that cannot be read now is still in its album: an earlier copy of it (and of its
    // raw file) stays.
    std::set<std::string> kept;
    for (size_t i = 0; i < photos.size(); ++i)
        if (!in_rows[i]) {
            kept.insert(copy_path(copies_base(r), photos[i].album, photos[i].photo));
            if (auto raw = raw_file(r, photos[i].photo); !raw.empty())
                kept.insert(copy_path(copies_base(r), photos[i].album, raw));
        }
    return kept;
}

} // namespace

Report write_selection(const Request& r, std::ostream& diagnostics, Progress* progress) {
    Report report;
    const std::vector<Exported> photos = exported_photos(r, report.missing_jpegs);
    auto stop_if_cancelled = [&] {
        if (progress && progress->cancel.load())
            throw Cancelled(report.copies);
    };

    refuse_selection_path(r, photos);
    // Made first so that an unusable path fails before any copy. A short name, so that a
    // workbook whose name is near the length limit still gets a temporary.
    // What an export killed before could not remove.
    base::remove_stale_temp_files(files::folder_of(r.xlsx_path), workbook_temp_prefix);
    base::AtomicFile temp(r.xlsx_path, "cannot write workbook",
                          {.temp_prefix = workbook_temp_prefix});
    files::ScratchDir scratch; // converted pictures; must outlive the workbook's close
    Workbook book(temp.temp_path(), r.xlsx_path, column_headers(r));
    EmbeddedPictures pictures(r.small_pictures, scratch);
    std::set<std::string> kept; // earlier album copies of photos that have no row now
    std::optional<AlbumCopies> copies;

    if (r.sound_on) {
        std::vector<std::string> sources;
        for (const auto& [album, photo] : photos) {
            sources.push_back(photo);
            if (auto raw = raw_file(r, photo); !raw.empty())
                sources.push_back(raw);
        }
        // Without an opened folder the album folders go beside the workbook.
        report.copies_folder = copies_base(r);
        copies.emplace(report.copies_folder, sources, diagnostics, report, r.original_copies);
        kept = write_with_copies(r, photos, *copies, book, temp, pictures, report, progress);
        // The copy of a JPEG that is gone now may be the last one there is: it stays.
        for (const auto& album : r.albums)
            for (const auto& photo : album.photos)
                if (std::find(report.missing_jpegs.begin(), report.missing_jpegs.end(), photo) !=
                    report.missing_jpegs.end())
                    kept.insert(copy_path(report.copies_folder, album.name, photo));
    } else {
        report.rows = write_rows(
            r, book, pictures, photos, report, [&](size_t) { stop_if_cancelled(); },
            [&](size_t i, bool) {
                if (progress && progress->step)
                    progress->step(static_cast<int>(i + 1), static_cast<int>(photos.size()),
                                   photos[i].album);
            });
        stop_if_cancelled();
        book.close();
    }
    stop_if_cancelled(); // saving a large workbook takes a while: a late Cancel still counts
    temp.commit();
    // Only now that the selection is saved: a failed export leaves the folders as they were.
    if (copies)
        copies->remove_stale(kept);
    if (r.xmp_sidecars)
        write_sidecars(r, report);
    return report;
}

} // namespace exporting
