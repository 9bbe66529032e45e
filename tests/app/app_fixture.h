// A real main window in a temporary working folder, with the standard dialogs replaced at the
// Tcl level by doubles that answer from queues and record what was asked.
#pragma once

#include "app/PictureChooserApp.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Closes the window without a question and starts a new one in the same working folder,
    // as the next start of the program would.
    void restart();

    // Answers for the next dialogs of each kind (first in, first out). Unanswered questions
    // return Cancel / an empty path / nothing.
    void answer_okcancel(bool ok);
    void answer_directory(const std::string& path);
    void answer_save(const std::string& path);
    void answer_string(std::optional<std::string> text);
    // Every dialog shown so far, one entry per call: {command, title, message}.
    struct Asked {
        std::string command;
        std::string title;
        std::string message;
    };
    std::vector<Asked> asked();

    // Processes events for about `ms` milliseconds: only for tests that show that something
    // does not happen within that time; anything awaited is waited for by its condition.
    void pump(int ms = 50);
    // Processes events until `done` holds or `seconds` pass; returns done().
    [[nodiscard]] bool wait_for(const std::function<bool()>& done, double seconds = 20);
    // Processes events until the window has no work of its own left: nothing scheduled with
    // `after` (its idle drawing, its start-up steps) and no event from the display pending.
    // Fails the test, naming what is still scheduled, if that takes longer than `seconds`.
    void settle(double seconds = 10);

    // Pointer events of the real kind, at a screen point.
    void press(const std::string& widget, int x, int y, int x_root, int y_root);
    void release(const std::string& widget, int x, int y, int x_root, int y_root);
    // The screen point at the centre of a widget.
    std::pair<int, int> centre_of(const std::string& widget);
    // Presses thumbnail `index` of a strip drawn on `canvas` and releases it at a screen point.
    void drag(const tk::Widget& canvas, ThumbnailStrip& s, size_t index, std::pair<int, int> to);
    // A screen point on the viewer itself, away from its own buttons and labels.
    std::pair<int, int> viewer_point();

    // A photo file of one colour (B,G,R) written by OpenCV; returns its path.
    std::string write_photo(const std::string& name, int width, int height,
                            cv::Scalar bgr = {40, 120, 200});

    tk::Interp& in() { return app->interp(); }

    std::unique_ptr<testing_support::TempDir> dir;
    std::unique_ptr<testing_support::WorkingDir> cwd;
    std::unique_ptr<PictureChooserApp> app;
};
