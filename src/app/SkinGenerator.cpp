// Build-time tool: draws the main window's skin images (the header banner,
// the text buttons' bar and the minus and cross glyphs, normal and pressed)
// and writes them as JPEG files into the folder given on the command line,
// where the build embeds them as resources. (The desktop icon has its own
// generator in packaging/icons.)
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <cstdio>

namespace {

// Paints six fixed-size images in memory and saves them one after another into a single folder.
// Each drawing function builds its QImage from constants, with the glyph and the pressed state as
// the sole variables, and hands it back by value. The banner lends its painter to the photo stack,
// which leaves the painter's transform as it found it. main chains the saves with &&, so the first
// failed write skips the rest and becomes the exit code, while images written before it stay on
// disk.
constexpr int kJpegQuality = 95;

// The format is passed by name, so it does not depend on the file's extension. The folder must
// exist already: QImage::save creates no directories, and a missing one ends in the message and
// false.
bool Save(const QImage& image, const QString& folder, const char* name) {
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    if (!image.save(path, "JPG", kJpegQuality)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// A stack of three photo prints, the program's mark.
void DrawPhotoStack(QPainter& p, QPointF centre, double size) {
    const QColor frame(250, 250, 248);
    const double w = size;
    const double h = size * 0.76;
    // Degrees, clockwise when positive because y grows downwards. The prints are painted in this
    // order, so the last one, at 7 degrees, lies on top.
    const double angles[] = {-14.0, -4.0, 7.0};
    for (int i = 0; i < 3; ++i) {
        // Translate and rotate add to the current transform, so each print needs its own save and
        // restore. Without them the second print would stand at -14 - 4 = -18 degrees, around a
        // centre that had moved as well.
        p.save();
        p.translate(centre);
        p.rotate(angles[i]);
        p.setPen(QPen(QColor(0, 0, 0, 60), 1.0));
        p.setBrush(frame);
        p.drawRoundedRect(QRectF(-w / 2, -h / 2, w, h), 2, 2);
        // Leaves 3 units of frame at the left, right and top and 7 at the bottom, like an instant
        // print. For size 46 the frame is 46 by 34.96 and the photo 40 by 24.96.
        const QRectF photo(-w / 2 + 3, -h / 2 + 3, w - 6, h - 10);
        QLinearGradient sky(photo.topLeft(), photo.bottomLeft());
        sky.setColorAt(0.0, QColor(90, 160, 225));
        sky.setColorAt(1.0, QColor(200, 230, 250));
        p.setPen(Qt::NoPen);
        p.setBrush(sky);
        p.drawRect(photo);
        // The top print alone gets a landscape, as the other two are mostly covered by it.
        if (i == 2) {
            QPainterPath hills;
            hills.moveTo(photo.left(), photo.bottom());
            // The ridge takes its valleys as heights above the bottom edge and its peaks as depths
            // below the top edge. The two peaks stand at 35% and 78% of the width; the final
            // points run down to the bottom right corner so that the shape closes along the
            // bottom.
            hills.lineTo(photo.left(), photo.bottom() - photo.height() * 0.35);
            hills.lineTo(photo.left() + photo.width() * 0.35, photo.top() + photo.height() * 0.4);
            hills.lineTo(photo.left() + photo.width() * 0.6, photo.bottom() - photo.height() * 0.3);
            hills.lineTo(photo.left() + photo.width() * 0.78, photo.top() + photo.height() * 0.55);
            hills.lineTo(photo.right(), photo.bottom() - photo.height() * 0.25);
            hills.lineTo(photo.right(), photo.bottom());
            hills.closeSubpath();
            p.setBrush(QColor(60, 130, 70));
            p.drawPath(hills);
            p.setBrush(QColor(255, 215, 90));
            p.drawEllipse(
                QPointF(photo.right() - photo.width() * 0.22, photo.top() + photo.height() * 0.25),
                photo.height() * 0.12, photo.height() * 0.12);
        }
        p.restore();
    }
}

// Works from back to front, since the later layers are partly transparent and blend with what lies
// below. A new QImage has undefined pixels, so the first fill has to cover the whole rectangle.
QImage Banner() {
    QImage image(625, 77, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, 625, 77);
    ground.setColorAt(0.0, QColor(16, 42, 92));
    ground.setColorAt(0.55, QColor(28, 84, 148));
    ground.setColorAt(1.0, QColor(20, 120, 150));
    p.fillRect(image.rect(), ground);
    // A soft light behind the mark and faint diagonal bands for depth.
    QRadialGradient glow(QPointF(48, 38), 70);
    glow.setColorAt(0.0, QColor(255, 255, 255, 70));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillRect(image.rect(), glow);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        // Opacity climbs from 10 to 25 out of 255 over the six bands. Each one leans 40 pixels to
        // the left on its way down; the last starts at x = 580 and spans 540 to 606, inside the
        // 625 pixel width.
        p.setBrush(QColor(255, 255, 255, 10 + 3 * i));
        const double x = 330.0 + 50.0 * i;
        QPolygonF band;
        band << QPointF(x, 0) << QPointF(x + 26, 0) << QPointF(x - 14, 77) << QPointF(x - 40, 77);
        p.drawPolygon(band);
    }
    DrawPhotoStack(p, QPointF(48, 39), 46);

    QFont title(QStringLiteral("DejaVu Sans"));
    // A size in pixels keeps the text in proportion to the fixed image, whatever the resolution of
    // the machine that builds it.
    title.setPixelSize(30);
    title.setBold(true);
    p.setFont(title);
    // The translucent dark copy, one pixel right and down, goes first as a shadow; drawn second it
    // would darken the white letters.
    p.setPen(QColor(0, 0, 0, 90));
    p.drawText(QPointF(97, 38), QStringLiteral("Foto Batch"));
    p.setPen(QColor(255, 255, 255));
    p.drawText(QPointF(96, 37), QStringLiteral("Foto Batch"));

    QFont line(QStringLiteral("DejaVu Sans"));
    line.setPixelSize(12);
    p.setFont(line);
    p.setPen(QColor(205, 225, 245));
    p.drawText(QPointF(98, 58),
               QStringLiteral("Toplu boyutlandırma  •  isimlendirme  •  döndürme"));
    // A thin bright rule along the bottom edge.
    QLinearGradient rule(0, 0, 625, 0);
    rule.setColorAt(0.0, QColor(255, 200, 80, 0));
    rule.setColorAt(0.3, QColor(255, 200, 80, 220));
    rule.setColorAt(1.0, QColor(255, 200, 80, 40));
    p.fillRect(QRect(0, 74, 625, 3), rule);
    return image;
}

QImage TextButtonBar() {
    QImage image(60, 18, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient face(0, 0, 0, 18);
    face.setColorAt(0.0, QColor(248, 248, 248));
    face.setColorAt(0.5, QColor(232, 232, 232));
    face.setColorAt(1.0, QColor(214, 214, 214));
    p.fillRect(image.rect(), face);
    p.setPen(QColor(160, 160, 160));
    // A one pixel outline covers one pixel more than the given width and height, so 59 by 17
    // reaches the last column and row of the 60 by 18 image.
    p.drawRect(0, 0, 59, 17);
    return image;
}

enum class Glyph { Minus, Cross };

// The pressed look comes from two changes: the face turns darker at the top than at the bottom,
// and the glyph moves one pixel right and down.
QImage GlyphButton(Glyph glyph, bool pressed) {
    QImage image(16, 16, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 0, 0, 16);
    face.setColorAt(0.0, pressed ? QColor(200, 208, 230) : QColor(252, 252, 255));
    face.setColorAt(1.0, pressed ? QColor(225, 230, 245) : QColor(222, 226, 240));
    p.fillRect(image.rect(), face);
    p.setPen(QColor(120, 130, 170));
    p.setBrush(Qt::NoBrush);
    // With antialiasing on, a one pixel line is sharp when its centre falls on a half coordinate:
    // 0.5 fills pixel 0 and 15.5 fills pixel 15. Whole coordinates would smear it over two pixels.
    p.drawRect(QRectF(0.5, 0.5, 15, 15));
    const double shift = pressed ? 1.0 : 0.0;
    QPen pen(glyph == Glyph::Minus ? QColor(0, 0, 128) : QColor(180, 20, 20), 2.2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    if (glyph == Glyph::Minus) {
        p.drawLine(QPointF(4 + shift, 8 + shift), QPointF(12 + shift, 8 + shift));
    } else {
        p.drawLine(QPointF(4.5 + shift, 4.5 + shift), QPointF(11.5 + shift, 11.5 + shift));
        p.drawLine(QPointF(11.5 + shift, 4.5 + shift), QPointF(4.5 + shift, 11.5 + shift));
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any text is drawn, because fonts need it. It also removes Qt's own options
    // from argc and argv, so the check below counts what is left.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SKIN_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Exit codes are 0 when all six files were written, 1 after a failed write and 2 for wrong
    // usage.
    const bool ok = Save(Banner(), folder, "banner.jpg") &&
                    Save(TextButtonBar(), folder, "textbutton.jpg") &&
                    Save(GlyphButton(Glyph::Minus, false), folder, "minus.jpg") &&
                    Save(GlyphButton(Glyph::Minus, true), folder, "minus_down.jpg") &&
                    Save(GlyphButton(Glyph::Cross, false), folder, "cross.jpg") &&
                    Save(GlyphButton(Glyph::Cross, true), folder, "cross_down.jpg");
    return ok ? 0 : 1;
}
