// The program's tuning constants in one place, each with its unit: timer periods, how much work
// one pass or batch takes, and buffer sizes. The units that use them refer here by name; change
// a value here and nowhere else. (Sizes the user sees as behaviour, such as the thumbnails' 120
// and 100 pixels, stay with the code that draws them.)
#pragma once

#include <chrono>
#include <cstddef>

namespace tuning {

// ---- timer periods --------------------------------------------------------------------------

// The slideshow shows the next photo this long after the last one.
inline constexpr std::chrono::milliseconds slideshow_step{1000};
// An import hands its finished thumbnails to the window at least this often.
inline constexpr std::chrono::milliseconds import_flush{30};
// The selection journal waits this long after a change to gather a burst of them ...
inline constexpr std::chrono::milliseconds journal_gather_pause{60};
// ... and writes at most once in this period, so a change is on disk within it.
inline constexpr std::chrono::milliseconds journal_min_interval{500};
// A long export's progress window appears once the export has run this long (a short export
// shows no window at all) ...
inline constexpr std::chrono::milliseconds export_dialog_delay{300};
// ... and its count follows the export at most this often.
inline constexpr std::chrono::milliseconds export_progress_interval{50};
// A long import's count in the window's title changes at most this often, the first time once
// the import has run this long.
inline constexpr std::chrono::milliseconds import_title_interval{250};
// The cell cache waits at most this long for a lock another window or program holds on it; past
// it a read is a miss and a batch of writes is dropped.
inline constexpr std::chrono::milliseconds cell_cache_busy_timeout{200};
// The cell cache's writer gathers what arrives for this long after the first write of a batch,
// so that one transaction takes many cells.
inline constexpr std::chrono::milliseconds cell_cache_gather{20};
// What start-up shows beside the main window waits at most this long for it to be mapped.
inline constexpr std::chrono::milliseconds window_up_timeout{2000};

// ---- per pass and per batch -----------------------------------------------------------------

// Thumbnails an import hands to the window at once (fewer wake-ups, each still short).
inline constexpr std::size_t import_batch = 16;
// Finished thumbnails an import's decoding pool may hold per thread, ahead of the one the window
// waits for. A decoder that loses its core for a while (to other programs) holds up the order;
// the others go on decoding meanwhile instead of waiting for it. Each is a compact copy of some
// 30 KiB.
inline constexpr std::size_t import_ahead_per_thread = 16;
// The window applies refined thumbnails for at most this long in one turn of its event loop
// (the rest of a batch follows in the next turn).
inline constexpr std::chrono::milliseconds refine_slice{4};
// Tk photo images a strip makes in one idle pass (the rest follow at the next idle moment).
inline constexpr int strip_photos_per_pass = 12;
// Every pool runs one thread per CPU the process may run on (base::pool_threads), at most:
// Decoding threads of an import (its thumbnails, then the refining of its previews): each holds
// a read buffer of up to kept_read_buffer and a photo's pixels while it decodes, and beyond this
// many the disk, not the CPUs, sets the pace.
inline constexpr unsigned import_threads_max = 32;
// Decoding threads of the export's album copies at most: a 24 MP photo holds about 70 MB while
// it is decoded, so more threads would cost memory for little gain.
inline constexpr unsigned copy_threads_max = 8;

// Fitted pictures the viewer keeps of the photos it showed last, so that showing one again
// (Control-z after a number key, and "Next" after that) needs no decode; each is the size of the
// canvas, a few MB.
inline constexpr std::size_t viewer_held_pictures = 4;
// A zoomed picture is drawn only where the view reaches and this many pixels around it, so a
// short pan needs no new drawing and memory stays at about the canvas's size at any zoom.
inline constexpr int viewer_render_margin = 256;

// ---- thread priorities (nice values) --------------------------------------------------------

// An import's decoders yield to the thread that runs the window: with every core decoding, the
// event loop must still get the CPU at once when the user scrolls or clicks.
inline constexpr int import_decoder_nice = 10;
// The cell cache's writer runs as they do: above the refining, so that the cells refined are
// written as fast as they come, below the window's thread.
inline constexpr int cell_cache_writer_nice = 10;
// The refining of preview cells runs below them: previews of a later import come first.
inline constexpr int refiner_nice = 15;

// ---- buffer sizes (bytes) -------------------------------------------------------------------

// A decoding worker keeps its read buffer between files up to this size.
inline constexpr std::size_t kept_read_buffer = std::size_t{32} << 20;
// Pixel buffers the viewer's decoder keeps for reuse are at least this large.
inline constexpr std::size_t kept_pixel_buffer_min = std::size_t{1} << 20;
// Reading a file of unknown size grows the buffer by at least this much.
inline constexpr std::size_t read_growth = std::size_t{64} << 10;
// EXIF previews: the first read of a JPEG's head, the most of the head read in all, and how far
// from the end an end-of-image marker is looked for.
inline constexpr std::size_t exif_first_read = std::size_t{64} << 10;
inline constexpr std::size_t exif_most_head = std::size_t{512} << 10;
inline constexpr std::size_t exif_tail_read = 4096;
// A selection journal is read only up to this size (a hundred thousand photos take some 15 MiB).
inline constexpr std::size_t journal_max_bytes = std::size_t{64} << 20;
// The cell cache holds at most this many bytes of cells waiting to be written; beyond it (a cache
// slower than the decoders) new cells are not kept.
inline constexpr std::size_t cell_cache_queue_bytes = std::size_t{64} << 20;

} // namespace tuning
