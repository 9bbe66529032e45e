// Importing a folder into the photo strip.
//
// The import runs on a thread of its own. Reading and decoding happen there (on a pool that
// works ahead in listing order); every Tk operation and every change of all_photoes and
// photo_frame_labels is handed to the GUI thread in order, and the worker waits for each.
#include "app/PictureChooserApp.h"
#include "base/photo_name.h"

#include "imaging/decode.h"
#include "imaging/listing.h"
#include "imaging/thumbnail_pool.h"
#include "tk/dialogs.h"
#include "widgets/EditBox.h"
#include "widgets/ImageCanvas.h"

#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <iostream>
#include <system_error>

namespace {

// Results are handed to the GUI thread in small batches: fewer wake-ups of the event loop,
// while each batch stays short enough to keep the window responsive.
constexpr size_t batch_size = 16;

std::string base_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

} // namespace

void PictureChooserApp::load_all_photo() {
    dismiss_restore_offer();
    start_worker([this] { load_all_thumbnails(); });
}

bool PictureChooserApp::start_worker(std::function<void()> job) {
    std::lock_guard lock(imports_mutex_);
    try {
        imports_.emplace_back([this, job = std::move(job)] {
            run_import(job);
            std::lock_guard done(imports_mutex_);
            --running_imports_;
        });
    } catch (const std::system_error& e) {
        // No thread, no import; the window goes on as it was.
        std::cerr << "Cannot start the photo import: " << e.what() << std::endl;
        return false;
    }
    // Counted once the thread exists (its own decrement waits for this lock).
    ++running_imports_;
    return true;
}

void PictureChooserApp::run_import(const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        // The import ends here; what it did so far stays. After the window closed this is the
        // expected way out, not worth a word.
        if (gui_.alive())
            std::cerr << "Photo import ended: " << e.what() << std::endl;
    }
}

void PictureChooserApp::join_imports() {
    std::vector<std::thread> running;
    {
        std::lock_guard lock(imports_mutex_);
        running.swap(imports_);
    }
    for (auto& t : running)
        if (t.joinable())
            t.join();
}

void PictureChooserApp::join_imports_while_pumping() {
    std::unique_lock lock(imports_mutex_);
    while (running_imports_ > 0) {
        lock.unlock();
        if (!Tcl_DoOneEvent(TCL_DONT_WAIT))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        lock.lock();
    }
}

void PictureChooserApp::load_all_thumbnails() {
    gui_.run([this] {
        if (tk::to_int(interp_, album_listbox("size")) > 0) {
            if (tk::dialogs::askokcancel(interp_, "Quit", "是否保存当前选片结果？"))
                generate_xlsx(); // a failed export ends the import before anything is cleared
            clean_all();
        }
    });
    const std::string folder = gui_.run([this] {
        folder_path = tk::dialogs::askdirectory(interp_);
        return folder_path;
    });
    if (folder.empty())
        return;

    std::vector<std::string> names;
    try {
        names = imaging::list_names(folder);
    } catch (const imaging::Error& e) {
        gui_.run([&] {
            tk::dialogs::showerror(interp_, "打开相片",
                                   "无法读取文件夹：\n" + std::string(e.what()));
        });
        return;
    }
    std::vector<std::string> paths;
    for (const auto& n : names)
        if (base::accepted_photo_name(n))
            paths.push_back(imaging::join(folder, n));
    import_files(paths, {}, "打开相片");
}

void PictureChooserApp::import_files(const std::vector<std::string>& paths,
                                     std::vector<std::string> skipped, const char* title) {
    struct Ready {
        std::string path;
        ThumbnailStrip::Pixels pixels; // null when the file could not be decoded
    };
    std::vector<Ready> batch;
    auto hand_over = [&] {
        gui_.run([&] {
            bool added = false;
            for (auto& r : batch) {
                if (!r.pixels) {
                    skipped.push_back(base_name(r.path));
                    continue;
                }
                all_photoes.push_back(r.path);
                append_photo_thumbnail(r.path, std::move(r.pixels));
                added = true;
            }
            if (added)
                selection_changed();
        });
        batch.clear();
    };
    {
        imaging::ThumbnailPool pool(paths, photo_thumb_side,
                                    import_threads ? import_threads
                                                   : std::thread::hardware_concurrency());
        while (auto r = pool.next()) {
            if (!r->error.empty()) {
                std::cerr << "Skipped " << r->error << std::endl;
                batch.push_back({std::move(r->path), nullptr});
            } else {
                auto pixels =
                    std::make_shared<const std::vector<unsigned char>>(imaging::compact(r->bgr));
                batch.push_back({std::move(r->path), std::move(pixels)});
            }
            if (batch.size() >= batch_size)
                hand_over();
        }
    }
    hand_over();

    gui_.run([&] {
        interp_.call("update", "idletasks");
        thumbnail_scrollbar("set", 0, 1);
        if (!skipped.empty())
            report_skipped(title, skipped);
    });
}

void PictureChooserApp::report_skipped(const char* title, const std::vector<std::string>& names) {
    constexpr size_t listed = 15;
    std::string text = "以下 " + std::to_string(names.size()) + " 个文件无法读取，未导入：\n";
    for (size_t i = 0; i < names.size() && i < listed; ++i)
        text += "\n" + names[i];
    if (names.size() > listed)
        text += "\n……等 " + std::to_string(names.size()) + " 个文件";
    tk::dialogs::showinfo(interp_, title, text);
}

void PictureChooserApp::append_photo_thumbnail(const std::string& image_path,
                                               ThumbnailStrip::Pixels compact) {
    photo_thumbs_[image_path] = compact;
    photo_frame_labels.push_back(photo_strip->append(image_path, std::move(compact)));
}

void PictureChooserApp::add_thumbnail(const std::string& image_path) {
    ThumbnailStrip::Pixels pixels;
    if (auto it = photo_thumbs_.find(image_path); it != photo_thumbs_.end())
        pixels = it->second.lock();
    if (!pixels)
        pixels = std::make_shared<const std::vector<unsigned char>>(
            imaging::compact(imaging::decode_thumbnail(image_path, photo_thumb_side)));
    append_photo_thumbnail(image_path, std::move(pixels));
}

void PictureChooserApp::clean_all() {
    for (auto& t : album_frame_labels)
        t->destroy();
    album_frame_labels.clear();
    for (auto& t : photo_frame_labels)
        t->destroy();
    photo_frame_labels.clear();
    editable_listbox->nameEntry("delete", 0, "end");
    editable_listbox->nameEntry("insert", 0, "");
    display_convas->widget()("delete", "all");
    album_listbox("delete", 0, "end");
    // What the window no longer shows is neither exported nor browsed.
    album_data = AlbumData();
    all_photoes.clear();
    album_thumbs_.clear();
    std::erase_if(photo_thumbs_, [](const auto& entry) { return entry.second.expired(); });
    selection_changed();
}
