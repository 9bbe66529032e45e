// The import of a folder into the photo strip: the folder asked for, its photos listed and
// paired with their raw files, decoded on a pool that works ahead in listing order, and their
// cells handed to the GUI thread in batches; then the cells shown from embedded previews
// refined. Imports run one after another on BackgroundJobs' threads; every Tk operation and
// every change of the selection is handed to the GUI thread in order.
#pragma once

#include "app/BackgroundJobs.h"
#include "app/Bursts.h"
#include "app/Cells.h"
#include "app/ImportTurns.h"
#include "app/PhotoSelection.h"
#include "app/RefiningPasses.h"
#include "cache/CellCache.h"
#include "tk/gui_thread.h"
#include "tk/interp.h"
#include "tk/widget.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What an import does with the photos it cannot read: with `keep` (a restore) each keeps its
// place with the cannot-show mark; `note` follows the first line of the message naming them.
struct UnreadablePhotos {
    bool keep = false;
    std::string note;
};

class Import {
  public:
    using RawFiles = PhotoSelection::RawFiles;

    // `before()` runs on the GUI thread before the folder is asked for: with albums listed it
    // asks whether to save and clears the window; false ends the import there. `scrollbar` is
    // the photo strip's. The photos' capture facts go to `bursts`; `facts_changed()` is called
    // (GUI thread) after the refining has added some. Exact cells come from `cache` when it has
    // them (null: no cache).
    Import(tk::Interp& in, tk::GuiThread& gui, BackgroundJobs& jobs, PhotoSelection& selection,
           Cells& cells, Bursts& bursts, std::shared_ptr<cache::CellCache> cache,
           const tk::Widget& scrollbar, std::function<bool()> before,
           std::function<void()> facts_changed);
    Import(const Import&) = delete;
    Import& operator=(const Import&) = delete;

    // Starts an import on a thread of its own (GUI thread).
    void start();
    // The next import takes `folder` without asking for it.
    void give_folder(std::string folder) { folder_given_ = std::move(folder); }
    // The import sequence, on the import's thread; waits for `turn` (taken when the import
    // started) once the folder is chosen.
    void run(ImportTurns::Turn turn);
    // Decodes `paths` into the photo strip in order, as an import does (a photo that gets its
    // cell takes its raw file from `raws` along), and names the files it skipped (`skipped` and
    // those it could not read) in one message titled `title`, calls `first_pass_done` once
    // every photo has its cell, then refines the cells that show embedded previews. Worker.
    // With `unreadable.keep` (a restore) a photo that cannot be read keeps its place with the
    // cannot-show mark, and `unreadable.note` follows the message's first line.
    void import_files(const std::vector<std::string>& paths, const RawFiles& raws,
                      std::vector<std::string> skipped, const char* title,
                      const std::function<void()>& first_pass_done = {},
                      const UnreadablePhotos& unreadable = {});

    // Decoding threads of an import and of its refining pass; 0 means imaging::decoding_threads().
    unsigned threads() const { return threads_; }
    void set_threads(unsigned n) { threads_ = n; }
    // The photo strip's view shows cells `first` to `last`: refining starts near them.
    void view_changed(size_t first, size_t last) { view_centre_ = (first + last) / 2; }
    // The strip was emptied: the refining passes running now stop.
    void strip_emptied() { refining_.strip_emptied(); }

  private:
    // The photos' paths in listing order, and the raw file of each pair.
    struct Listed {
        std::vector<std::string> paths;
        RawFiles raws;
    };
    // The steps of run(): the folder (empty: cancelled); its photos (nothing, after telling
    // the user, when it cannot be listed).
    std::string choose_folder();
    std::optional<Listed> list_photos(const std::string& folder);
    // Decodes the exact thumbnails of the cells an import showed from previews, nearest to the
    // view first (import thread). Stops when the strip is emptied, also if that happened after
    // `seen` (the epoch once the cells were all in).
    void refine_previews(const std::vector<std::string>& paths, std::vector<size_t> positions,
                         std::vector<Cells::Pixels> previews, unsigned threads,
                         RefiningPasses::Epoch seen, const char* title);
    // Tells the user, once, which files an import skipped (GUI thread).
    void report_skipped(const char* title, const std::vector<std::string>& names,
                        const UnreadablePhotos& unreadable = {});

    tk::Interp& in_;
    tk::GuiThread& gui_;
    BackgroundJobs& jobs_;
    PhotoSelection& selection_;
    Cells& cells_;
    Bursts& bursts_;
    std::shared_ptr<cache::CellCache> cache_;
    const tk::Widget& scrollbar_;
    std::function<bool()> before_;
    std::function<void()> facts_changed_;
    std::optional<std::string> folder_given_; // the next import's folder, not to be asked for
    ImportTurns turns_;
    RefiningPasses refining_;
    // The middle of the photo strip's view (a cell index), read by refining threads.
    std::atomic<size_t> view_centre_{0};
    unsigned threads_ = 0;
};
