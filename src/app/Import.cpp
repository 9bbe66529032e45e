// Importing a folder into the photo strip.
//
// The import runs on a thread of its own. Reading and decoding happen there (on a pool that
// works ahead in listing order); every Tk operation and every change of all_photoes and the
// cells is handed to the GUI thread in order, and the worker waits for each.
#include "app/Import.h"
#include "app/drain.h"
#include "base/diagnostics.h"
#include "base/photo_name.h"
#include "base/tuning.h"
#include "settings/name.h"

#include "imaging/decode.h"
#include "imaging/listing.h"
#include "imaging/thumbnail_pool.h"
#include "imaging/thumbnail_refiner.h"
#include "tk/dialogs.h"
#include "widgets/EditableListbox.h"
#include "widgets/ImageCanvas.h"

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <filesystem>
#include <malloc.h>
#include <system_error>

namespace {

using app_batches::drain;

std::string base_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// How far an import has got, in the main window's title: "<program> — 导入 <done>/<found>".
// Updated a few times a second at most, the first time only once the import has run that long,
// so a short import leaves the title alone. When the import ends, however it ends, the title is
// the program's name again.
class ImportTitle {
  public:
    ImportTitle(tk::GuiThread& gui, tk::Interp& in, size_t found)
        : gui_(gui), in_(in), found_(found), last_(Clock::now()) {}
    // On the import's thread; the title may still show the count if the import failed.
    ~ImportTitle() {
        if (!shown_)
            return;
        try {
            gui_.run([this] { reset(); });
        } catch (const std::exception&) {
            // The window is gone, and its title with it.
        }
    }
    ImportTitle(const ImportTitle&) = delete;
    ImportTitle& operator=(const ImportTitle&) = delete;

    // GUI thread: `done` of the photos found are through (shown or skipped).
    void update(size_t done) {
        const auto now = Clock::now();
        if (now - last_ < interval)
            return;
        last_ = now;
        shown_ = true;
        in_.call("wm", "title", ".",
                 settings::name() + " — 导入 " + std::to_string(done) + "/" +
                     std::to_string(found_));
    }
    // GUI thread.
    void reset() {
        if (!shown_)
            return;
        shown_ = false;
        in_.call("wm", "title", ".", settings::name());
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto interval = tuning::import_title_interval;
    tk::GuiThread& gui_;
    tk::Interp& in_;
    const size_t found_;
    Clock::time_point last_; // GUI thread once the import runs
    bool shown_ = false;     // likewise; read by the import's thread after its last hand-over
};

} // namespace

Import::Import(tk::Interp& in, tk::GuiThread& gui, BackgroundJobs& jobs, PhotoSelection& selection,
               Cells& cells, Bursts& bursts, std::shared_ptr<cache::CellCache> cache,
               const tk::Widget& scrollbar, std::function<bool()> before,
               std::function<void()> facts_changed)
    : in_(in), gui_(gui), jobs_(jobs), selection_(selection), cells_(cells), bursts_(bursts),
      cache_(std::move(cache)), scrollbar_(scrollbar), before_(std::move(before)),
      facts_changed_(std::move(facts_changed)) {}

void Import::start() {
    const ImportTurns::Turn turn = turns_.take();
    const bool started = jobs_.start([this, turn] {
        struct EndTurn {
            ImportTurns& turns;
            ImportTurns::Turn turn;
            ~EndTurn() { turns.end(turn); }
        } end_turn{turns_, turn};
        run(turn);
    });
    if (!started)
        turns_.end(turn); // no import, so nothing to wait for
}

void Import::run(ImportTurns::Turn turn) {
    if (!gui_.run(before_))
        return;
    const std::string folder = choose_folder();
    if (folder.empty())
        return;
    // A second import's dialog may open while the first one runs, but its photos come after all
    // of the first one's.
    turns_.wait(turn);
    if (!gui_.alive())
        return;
    auto listed = list_photos(folder);
    if (!listed)
        return;
    if (cache_)
        cache_->forget_missing_in(folder); // photos deleted since an earlier run
    // The next import need not wait while this one only refines its previews.
    import_files(listed->paths, listed->raws, {}, "打开相片", [&] { turns_.end(turn); });
}

std::string Import::choose_folder() {
    return gui_.run([this] {
        std::string folder;
        if (folder_given_) {
            folder = std::move(*folder_given_);
            folder_given_.reset();
        } else {
            folder = tk::dialogs::askdirectory(in_);
        }
        selection_.set_folder_path(folder);
        return folder;
    });
}

std::optional<Import::Listed> Import::list_photos(const std::string& folder) {
    std::vector<std::string> names;
    try {
        names = imaging::list_names(folder);
    } catch (const imaging::Error& e) {
        gui_.run([&] {
            tk::dialogs::showerror(in_, "打开相片", "无法读取文件夹：\n" + std::string(e.what()));
        });
        return std::nullopt;
    }
    Listed listed;
    for (const auto& photo : base::pair_photo_names(names)) {
        listed.paths.push_back(imaging::join(folder, photo.shown));
        if (!photo.raw.empty() && photo.raw != photo.shown)
            listed.raws[listed.paths.back()] = imaging::join(folder, photo.raw);
    }
    return listed;
}

void Import::import_files(const std::vector<std::string>& paths, const RawFiles& raws,
                          std::vector<std::string> skipped, const char* title,
                          const std::function<void()>& first_pass_done,
                          const UnreadablePhotos& unreadable) {
    struct Ready {
        std::string path;
        ThumbnailStrip::Pixels pixels; // null when the file could not be decoded
        bool preview = false;
        imaging::FrameFacts facts;
    };
    const unsigned threads = threads_ ? threads_ : imaging::decoding_threads();
    std::vector<Ready> batch;
    // The cells that show an embedded preview, for the refining pass.
    std::vector<std::string> preview_paths;
    std::vector<size_t> preview_positions;
    std::vector<ThumbnailStrip::Pixels> preview_pixels;
    ImportTitle progress(gui_, in_, paths.size());
    size_t done = 0;
    {
        imaging::ThumbnailPool pool(paths, cells_.strip_side(), threads, 0,
                                    {true, true, true, {cache_, cache::Cell::strip}});
        drain(
            pool, batch,
            [&](imaging::ThumbnailPool::Result r) {
                if (!r.error.empty())
                    base::diagnose("skipped", r.error);
                batch.push_back({std::move(r.path), std::move(r.compact), r.preview, r.facts});
            },
            [&] {
                gui_.run([&] {
                    bool added = false;
                    for (auto& r : batch) {
                        if (!r.pixels) {
                            skipped.push_back(base_name(r.path));
                            if (!unreadable.keep)
                                continue;
                            r.pixels = Cells::cannot_show(cells_.strip_side());
                            r.preview = false;
                        }
                        bursts_.learn(r.path, r.facts, true);
                        auto raw = raws.find(r.path);
                        selection_.add_to_strip(r.path,
                                                raw != raws.end() ? raw->second : std::string());
                        cells_.put_photo(r.path, r.pixels);
                        added = true;
                        if (r.preview) {
                            cells_.preview_shown(r.path, r.pixels);
                            preview_paths.push_back(r.path);
                            preview_positions.push_back(cells_.photo_strip().shown().size() - 1);
                            preview_pixels.push_back(r.pixels);
                        }
                    }
                    if (added)
                        selection_.changed();
                    done += batch.size();
                    progress.update(done);
                });
                batch.clear();
            });
    }

    RefiningPasses::Epoch epoch = 0;
    gui_.run([&] {
        epoch = refining_.epoch();
        progress.reset();
        in_.call("update", "idletasks");
        scrollbar_("set", 0, 1);
        if (!skipped.empty())
            report_skipped(title, skipped, unreadable);
    });
    if (first_pass_done)
        first_pass_done();
    if (!preview_paths.empty())
        refine_previews(preview_paths, std::move(preview_positions), std::move(preview_pixels),
                        threads, epoch, title);
}

void Import::refine_previews(const std::vector<std::string>& paths, std::vector<size_t> positions,
                             std::vector<ThumbnailStrip::Pixels> previews, unsigned threads,
                             RefiningPasses::Epoch seen, const char* title) {
    std::vector<imaging::ThumbnailRefiner::Job> jobs;
    for (size_t i = 0; i < paths.size(); ++i)
        jobs.push_back({positions[i], paths[i]});
    imaging::ThumbnailRefiner refiner(std::move(jobs), cells_.strip_side(), threads,
                                      [this] { return view_centre_.load(); }, 0,
                                      {cache_, cache::Cell::strip});
    const auto running = refining_.add(refiner, seen);
    std::vector<imaging::ThumbnailRefiner::Result> done;
    std::vector<std::string> unreadable; // photos whose cells went
    size_t refined = 0, trimmed_at = 0;
    constexpr size_t trim_every = 512;
    drain(
        refiner, done, [&](imaging::ThumbnailRefiner::Result r) { done.push_back(std::move(r)); },
        [&] {
            // In slices of a few milliseconds, each a turn of its own in the event loop: cells
            // in view are put into their Tk photos, and a batch of them must not hold up
            // drawing and input.
            for (size_t next = 0; next < done.size();) {
                gui_.run([&] {
                    const auto until = std::chrono::steady_clock::now() + tuning::refine_slice;
                    do {
                        auto& r = done[next++];
                        if (!r.error.empty()) {
                            base::diagnose("skipped", r.error);
                            if (selection_.drop_unreadable(paths[r.job], previews[r.job]))
                                unreadable.push_back(base_name(paths[r.job]));
                        }
                        cells_.refine(paths[r.job], previews[r.job], r.compact, &r.thumbnail);
                        if (r.error.empty())
                            bursts_.learn(paths[r.job], r.facts);
                    } while (next < done.size() && std::chrono::steady_clock::now() < until);
                    facts_changed_();
                });
            }
            for (auto& r : done)
                previews[r.job].reset(); // its cells show the exact pixels now
            refined += done.size();
            done.clear();
            // The previews' bytes were spread over the workers' heaps between the thumbnails
            // that stay; give their pages back now and then so the peak stays that of the
            // thumbnails themselves.
            if (refined - trimmed_at >= trim_every) {
                malloc_trim(0);
                trimmed_at = refined;
            }
        });
    // A photo whose preview looked fine but whose picture cannot be decoded is skipped as the
    // import skips an unreadable file, told once for the whole pass.
    if (!unreadable.empty())
        gui_.run([&] { report_skipped(title, unreadable); });
}

void Import::report_skipped(const char* title, const std::vector<std::string>& names,
                            const UnreadablePhotos& unreadable) {
    constexpr size_t listed = 15;
    std::string text = "以下 " + std::to_string(names.size()) + " 个文件无法读取，" +
                       (unreadable.keep ? "以无法显示的标记保留在原处：" : "未导入：") +
                       unreadable.note + "\n";
    for (size_t i = 0; i < names.size() && i < listed; ++i)
        text += "\n" + names[i];
    if (names.size() > listed)
        text += "\n……等 " + std::to_string(names.size()) + " 个文件";
    tk::dialogs::showinfo(in_, title, text);
}
