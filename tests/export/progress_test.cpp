// Progress and Cancel of a running export: one step per exported photo, and a stop that leaves
// no workbook (an earlier one keeps its bytes) while the copies already written stay.
#include "export/copy_manifest.h"
#include "export/fixtures.h"
#include "export/workbook.h"

#include <chrono>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;
using namespace export_tests;
using exporting::Progress;
using exporting::Request;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The progress whose Cancel is pressed while the workbook is saved, at the close of its zip file
// (the last step of the save), or null.
std::atomic<Progress*> cancel_at_zip_close{nullptr};

} // namespace

// libxlsxwriter's call of minizip's close, interposed here.
extern "C" int zipClose(void* file, const char* global_comment) {
    static const auto next =
        reinterpret_cast<int (*)(void*, const char*)>(::dlsym(RTLD_NEXT, "zipClose"));
    if (Progress* p = cancel_at_zip_close.load())
        p->cancel = true;
    return next(file, global_comment);
}

namespace {

using Step = std::tuple<int, int, std::string>;

class ProgressTest : public ::testing::Test {
  protected:
    std::string photo(const std::string& name, int seed = 0) {
        return put(dir.path(), name, encode(pattern(24, 24, seed), ".jpg"));
    }
    TempDir dir;
};

TEST_F(ProgressTest, OneStepPerExportedPhotoInAlbumOrder) {
    Request r;
    r.albums = {{"A", {photo("a.JPG"), photo("b.jpeg"), photo("c.png", 1)}},
                {"empty", {}},
                {"B", {photo("d.jpg", 2)}}};
    r.folder_path = dir.path().string();
    r.xlsx_path = (dir / "out.xlsx").string();
    for (bool sound_on : {false, true}) {
        SCOPED_TRACE(sound_on ? "with copies" : "workbook only");
        r.sound_on = sound_on;
        std::vector<Step> steps;
        Progress progress;
        progress.step = [&](int done, int total, const std::string& album) {
            steps.emplace_back(done, total, album);
        };
        std::ostringstream quiet;
        const auto report = exporting::write_selection(r, quiet, &progress);
        // b.jpeg is no exported name: it is neither counted nor stepped over.
        EXPECT_EQ(steps, (std::vector<Step>{{1, 3, "A"}, {2, 3, "A"}, {3, 3, "B"}}));
        EXPECT_EQ(report.rows, 3);
        EXPECT_EQ(report.copies, sound_on ? 3 : 0);
        EXPECT_EQ(read_workbook(r.xlsx_path).max_row, 4);
    }
}

TEST_F(ProgressTest, CancelWhileTheWorkbookIsSavedLeavesTheEarlierOne) {
    Request r;
    r.albums = {{"A", {photo("a.JPG"), photo("b.JPG", 1)}}};
    r.folder_path = dir.path().string();
    r.xlsx_path = (dir / "out.xlsx").string();
    write_file(r.xlsx_path, "the earlier workbook");
    Progress progress;
    cancel_at_zip_close = &progress;
    std::ostringstream quiet;
    EXPECT_THROW(exporting::write_selection(r, quiet, &progress), exporting::Cancelled);
    cancel_at_zip_close = nullptr;
    EXPECT_TRUE(progress.cancel.load()) << "the save did not close a zip file";
    EXPECT_EQ(read_file(r.xlsx_path), "the earlier workbook");
    for (const auto& name : testing_support::names_in(dir.path()))
        EXPECT_NE(name.rfind(exporting::workbook_temp_prefix, 0), 0u) << name;
}

TEST(ProgressThrottle, EveryStepWaitsForTheIntervalButTheLast) {
    using std::chrono::milliseconds;
    struct Case {
        int done, total;
        milliseconds since_shown;
        bool shown;
    };
    const Case cases[] = {
        {1, 10, milliseconds(10), false}, {9, 10, milliseconds(49), false},
        {1, 10, milliseconds(50), true},  {9, 10, milliseconds(200), true},
        {10, 10, milliseconds(0), true},  {1, 1, milliseconds(1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total) + " after " +
                     std::to_string(c.since_shown.count()) + " ms");
        EXPECT_EQ(exporting::step_shown(c.done, c.total, c.since_shown, milliseconds(50)), c.shown);
    }
}

// Cancel is set from inside a step, so the photo it stops before is known exactly.
TEST_F(ProgressTest, CancelLeavesNoWorkbookAndKeepsTheCopiesWritten) {
    constexpr int count = 12;
    TempDir photos;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back(put(photos.path(), "p" + std::to_string(i) + ".JPG",
                            encode(pattern(32, 24, i), ".jpg")));

    struct Case {
        const char* what;
        int cancel_after; // steps before Cancel is set; 0: set before the export starts
        // With copies the workbook is saved on a thread of its own beside them: the step waits
        // until its temporary file has grown, so that Cancel comes while (or after) it is saved.
        bool once_saving = false;
    };
    const std::vector<Case> cases = {
        {"before the first photo", 0},
        {"part-way", 5},
        {"part-way, while the workbook is saved beside the copies", 5, true},
        {"after the last photo, while the workbook is saved", count},
    };
    // Whether a temporary workbook in `folder` has any bytes yet; waits a few seconds at most.
    auto saving = [](const fs::path& folder) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().filename().string().starts_with(exporting::workbook_temp_prefix) &&
                    e.is_regular_file() && e.file_size() > 0)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    };
    for (bool sound_on : {false, true})
        for (bool earlier_workbook : {false, true})
            for (const auto& c : cases) {
                if (c.once_saving && !sound_on)
                    continue; // without copies the workbook is saved after the last step
                SCOPED_TRACE(std::string(c.what) + (sound_on ? ", with copies" : "") +
                             (earlier_workbook ? ", over a workbook" : ""));
                TempDir out;
                Request r;
                r.albums = {{"A", paths}};
                r.folder_path = out.path().string();
                r.sound_on = sound_on;
                r.xlsx_path = (out / "选片.xlsx").string();
                if (earlier_workbook)
                    write_file(r.xlsx_path, "the earlier workbook");
                const auto before = snapshot(out.path());

                Progress progress;
                progress.cancel = c.cancel_after == 0;
                int steps = 0;
                progress.step = [&](int done, int, const std::string&) {
                    steps = done;
                    if (done != c.cancel_after)
                        return;
                    if (c.once_saving) {
                        EXPECT_TRUE(saving(out.path())) << "the workbook was not being saved";
                    }
                    progress.cancel = true;
                };
                std::ostringstream diagnostics;
                int copies = -1;
                try {
                    exporting::write_selection(r, diagnostics, &progress);
                    ADD_FAILURE() << "the export was not cancelled";
                } catch (const exporting::Cancelled& e) {
                    copies = e.copies();
                }
                EXPECT_EQ(steps, c.cancel_after);

                // Nothing but the copies is new in the folder: no workbook, no temporary file.
                auto after = snapshot(out.path());
                int copy_files = 0;
                for (auto it = after.begin(); it != after.end();) {
                    if (it->first == std::string("A/") + exporting::CopyManifest::file_name) {
                        it = after.erase(it); // the list of copies written
                    } else if (it->first.rfind("A/", 0) == 0) {
                        ++copy_files;
                        EXPECT_EQ(decode_file(out / it->first).cols, 32) << it->first;
                        it = after.erase(it);
                    } else {
                        ++it;
                    }
                }
                EXPECT_EQ(after, before);
                if (earlier_workbook)
                    EXPECT_EQ(read_file(r.xlsx_path), "the earlier workbook");
                else
                    EXPECT_FALSE(fs::exists(r.xlsx_path));

                // The count reported is the copies on disk, each announced as saved.
                EXPECT_EQ(copies, copy_files);
                int saved_lines = 0;
                for (const auto& line : lines(diagnostics.str()))
                    saved_lines += line.rfind("thumbnali pathy save ", 0) == 0;
                EXPECT_EQ(saved_lines, copy_files);
                if (!sound_on || c.cancel_after == 0) {
                    EXPECT_EQ(copy_files, 0);
                }
                if (sound_on && c.cancel_after == count) {
                    EXPECT_EQ(copy_files, count); // every copy queued before the Cancel
                }
            }
}

} // namespace
