// Support for widget tests: plain-colour JPEGs made in the test (a pixel
// then tells which image was drawn), a shown window with a plain
// background, and screenshots of what a widget shows on the screen.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

#include "JpegImage.h"

namespace fb::test {

// A baseline JPEG file of one colour.
QByteArray MakeJpeg(int width, int height, QColor colour, int quality = 95);
TJPEGImage MakeSkin(int width, int height, QColor colour);

// True when the colours differ by at most `tolerance` in each channel (JPEG
// keeps plain colours to within a few levels).
bool Near(QColor actual, QColor expected, int tolerance = 10);

// A top-level window with a plain background, shown and exposed.
class TestWindow {
  public:
    explicit TestWindow(QColor background = QColor(0, 0, 255), QSize size = QSize(240, 120));
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    QWidget* get() { return window_.get(); }
    QColor background() const { return background_; }
    // Shows the window and waits until it is on the screen and active.
    void show();

  private:
    std::unique_ptr<QWidget> window_;
    QColor background_;
};

// What `widget` shows on the screen now: the window's pixels under its
// rectangle, as the last paint left them (no new paint is asked for).
QImage Screenshot(QWidget& widget);

// Lets queued events (paint requests, timers) run for `ms` milliseconds.
void Pump(int ms);

// How many pixels of `image` pass `test`.
int CountPixels(const QImage& image, const std::function<bool(QColor)>& test);
// A pixel in which blue clearly leads, as in the blue text of an input.
bool Bluish(QColor colour);

}  // namespace fb::test
