// JPEG encoding with libjpeg, windows and screen grabs for widget tests.
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <QApplication>
#include <QPalette>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fb::test {

// Makes test pictures and windows and reads pixels back from the screen. MakeJpeg compresses a
// single-colour picture in memory, and MakeSkin loads such bytes into a TJPEGImage. TestWindow
// provides a shown, active window whose widgets Screenshot can grab, and CountPixels with a test
// such as Bluish then measures what was drawn.
QByteArray MakeJpeg(int width, int height, QColor colour, int quality) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager must be in place before the compressor is created, since creating it can
    // already report errors.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // A null buffer of size 0 makes libjpeg allocate the memory itself and leaves it to the caller
    // to free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality follows
    // because the defaults would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // One row of RGB triples is enough, since all lines are alike.
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
        row[static_cast<std::size_t>(x) * 3] = static_cast<unsigned char>(colour.red());
        row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<unsigned char>(colour.green());
        row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<unsigned char>(colour.blue());
    }
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Buffer and size are final only after jpeg_finish_compress. QByteArray copies the bytes, so
    // the buffer can be freed next.
    QByteArray bytes(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    std::free(buffer);
    return bytes;
}

TJPEGImage MakeSkin(int width, int height, QColor colour) {
    TJPEGImage image;
    const ImageLoadResult result = image.LoadFromBytes(MakeJpeg(width, height, colour));
    // A failed expectation does not stop the function, so the caller still gets an image, then an
    // empty one.
    EXPECT_TRUE(result.ok) << result.cause;
    return image;
}

bool Near(QColor actual, QColor expected, int tolerance) {
    // The limit is inclusive and applies to each channel alone: with a tolerance of 6, 240 matches
    // 246 but not 247.
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

TestWindow::TestWindow(QColor background, QSize size)
    : window_(std::make_unique<QWidget>()), background_(background) {
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, background);
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);
    window_->resize(size);
}

TestWindow::~TestWindow() = default;

void TestWindow::show() {
    window_->show();
    // The window must be on the screen before it can become active, and keyboard focus needs an
    // active window.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    Pump(10);
}

QImage Screenshot(QWidget& widget) {
    QWidget* window = widget.window();
    const QPoint origin = widget.mapTo(window, QPoint(0, 0));
    // windowHandle is null until the window has a native handle, so the window has to be shown
    // before a grab.
    QScreen* screen = window->windowHandle()->screen();
    return screen
        ->grabWindow(window->winId(), origin.x(), origin.y(), widget.width(), widget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void Pump(int ms) {
    // Unlike a plain sleep, qWait keeps handling events, so timers and paints run meanwhile.
    QTest::qWait(ms);
}

int CountPixels(const QImage& image, const std::function<bool(QColor)>& test) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (test(image.pixelColor(x, y))) {
                ++count;
            }
        }
    }
    return count;
}

bool Bluish(QColor colour) {
    // Blue must lead both other channels by more than 60: with blue at 200, a red of 139 passes
    // and 140 does not.
    return colour.blue() > colour.red() + 60 && colour.blue() > colour.green() + 60;
}

}  // namespace fb::test
