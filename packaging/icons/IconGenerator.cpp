// Build-time tool: draws the program's icon, the photo stack on a rounded
// dark-blue tile, as PNG files in the sizes a desktop's icon theme asks for
// and as a scalable SVG. Both come from one list of shapes laid out on a
// 256-unit square, so the raster sizes and the SVG show the same picture.
//   fb_icon_generator FOLDER SIZE...
// writes FOLDER/fotobatch-SIZE.png for each size and FOLDER/fotobatch.svg.
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QString>
#include <QTextStream>
#include <cstdio>
#include <vector>

namespace {

// Side of the drawing square. Raster divides by it, but the SVG header in Svg spells the size out
// as 256, so the two have to change together.
constexpr double kUnits = 256.0;

// `gradient` decides which members count: `colour` alone for a flat fill, the two points and their
// colours for a ramp.
struct Paint {
    QColor colour;          // a flat fill when `gradient` is false
    bool gradient = false;  // a linear gradient from `from` to `to`
    QPointF from, to;       // in the shape's own coordinates
    QColor fromColour, toColour;
};

// One entry of the drawing list. `kind` selects the geometry that is read, and list order is paint
// order, so later shapes cover earlier ones. PaintShapes and Svg each switch over `kind`; a new
// kind needs a case in both.
struct Shape {
    enum class Kind { RoundedRect, Polygon, Ellipse } kind = Kind::RoundedRect;
    QRectF rect;        // RoundedRect and Ellipse
    double radius = 0;  // RoundedRect
    QPolygonF points;   // Polygon
    Paint fill;
    QColor stroke = Qt::transparent;
    double strokeWidth = 0;
    QPointF origin;    // the shape is drawn translated to `origin`, then
    double angle = 0;  // rotated clockwise by `angle` degrees
};

Paint Flat(QColor colour) {
    Paint paint;
    paint.colour = colour;
    return paint;
}

Paint Ramp(QPointF from, QPointF to, QColor fromColour, QColor toColour) {
    Paint paint;
    paint.gradient = true;
    paint.from = from;
    paint.to = to;
    paint.fromColour = fromColour;
    paint.toColour = toColour;
    return paint;
}

// Three photo prints fanned out on the tile; the top one shows hills under a
// sky with the sun. Frames and margins are proportional to the print, so
// the picture holds from 16 px up.
std::vector<Shape> IconShapes() {
    std::vector<Shape> shapes;
    Shape tile;
    // The tile leaves 4 % free on each side, 10.24 of the 256 units, since 0.04 + 0.92 + 0.04 = 1.
    // It keeps a null origin and angle 0, so its coordinates are those of the square itself.
    tile.rect = QRectF(kUnits * 0.04, kUnits * 0.04, kUnits * 0.92, kUnits * 0.92);
    tile.radius = kUnits * 0.18;
    tile.fill =
        Ramp(QPointF(0, 0), QPointF(kUnits, kUnits), QColor(28, 84, 148), QColor(16, 42, 92));
    shapes.push_back(tile);

    // Frames, skies, hills and sun are laid out around (0, 0) and moved here afterwards, so each
    // print turns about its own middle and its parts stay together.
    const QPointF centre(kUnits * 0.5, kUnits * 0.52);
    // Print measures follow from this width: 158.72 units wide gives about 120.6 high, a border of
    // about 5.6 and a bottom margin of about 12.7.
    const double w = kUnits * 0.62;
    const double h = w * 0.76;
    const double border = w * 0.035;
    const double bottom = w * 0.08;
    // From the lowest print to the top one; the last angle belongs to the print with the full
    // picture.
    const double angles[] = {-14.0, -4.0, 7.0};
    for (int i = 0; i < 3; ++i) {
        Shape frame;
        frame.rect = QRectF(-w / 2, -h / 2, w, h);
        frame.radius = w * 0.0125;
        frame.fill = Flat(QColor(250, 250, 248));
        frame.stroke = QColor(0, 0, 0, 60);
        frame.strokeWidth = w * 0.008;
        frame.origin = centre;
        frame.angle = angles[i];
        shapes.push_back(frame);

        // The top inset is `border` and the height gives up border and bottom, so the wider white
        // strip lies below the photo.
        const QRectF photo(-w / 2 + border, -h / 2 + border, w - 2 * border, h - border - bottom);
        Shape sky;
        sky.rect = photo;
        // The ramp runs in the shape's own coordinates, from the photo's top edge to its bottom
        // edge, and so turns with the print.
        sky.fill =
            Ramp(photo.topLeft(), photo.bottomLeft(), QColor(90, 160, 225), QColor(200, 230, 250));
        sky.origin = centre;
        sky.angle = angles[i];
        shapes.push_back(sky);
        // The lower two prints end with their sky; hills and sun are added to the top one.
        if (i != 2) {
            continue;
        }
        Shape hills;
        hills.kind = Shape::Kind::Polygon;
        const double x = photo.left();
        const double y = photo.top();
        const double pw = photo.width();
        const double ph = photo.height();
        // Starts at the photo's lower left corner, follows the ridge and ends at the lower right
        // corner; the polygon closes along the bottom edge, so the hills stay inside the photo.
        hills.points << QPointF(x, y + ph) << QPointF(x, y + ph * 0.65)
                     << QPointF(x + pw * 0.35, y + ph * 0.4) << QPointF(x + pw * 0.6, y + ph * 0.7)
                     << QPointF(x + pw * 0.78, y + ph * 0.55) << QPointF(x + pw, y + ph * 0.75)
                     << QPointF(x + pw, y + ph);
        hills.fill = Flat(QColor(60, 130, 70));
        hills.origin = centre;
        hills.angle = angles[i];
        shapes.push_back(hills);

        Shape sun;
        sun.kind = Shape::Kind::Ellipse;
        // The sun reaches down to 0.25 + 0.12 = 0.37 of the photo's height, clear of the ridge,
        // which stands at 0.55 below it.
        const double r = ph * 0.12;
        const QPointF middle(x + pw * 0.78, y + ph * 0.25);
        sun.rect = QRectF(middle.x() - r, middle.y() - r, 2 * r, 2 * r);
        sun.fill = Flat(QColor(255, 215, 90));
        sun.origin = centre;
        sun.angle = angles[i];
        shapes.push_back(sun);
    }
    return shapes;
}

// Draws in 256-unit coordinates, so the caller has to scale the painter first. Each shape is
// wrapped in save and restore because translate and rotate add up, and one print's tilt would
// otherwise carry over to the next.
void PaintShapes(QPainter& p, const std::vector<Shape>& shapes) {
    for (const Shape& shape : shapes) {
        p.save();
        // Translation comes before rotation, so the shape turns about its origin; the other way
        // round the origin itself would swing about the corner of the icon. Svg writes its
        // transform in the same order.
        p.translate(shape.origin);
        p.rotate(shape.angle);
        if (shape.fill.gradient) {
            QLinearGradient ramp(shape.fill.from, shape.fill.to);
            ramp.setColorAt(0.0, shape.fill.fromColour);
            ramp.setColorAt(1.0, shape.fill.toColour);
            p.setBrush(ramp);
        } else {
            p.setBrush(shape.fill.colour);
        }
        if (shape.strokeWidth > 0) {
            // A shape without a stroke needs NoPen set explicitly: in Qt a pen of width 0 still
            // draws a one-pixel line.
            p.setPen(QPen(shape.stroke, shape.strokeWidth));
        } else {
            p.setPen(Qt::NoPen);
        }
        switch (shape.kind) {
            case Shape::Kind::RoundedRect:
                p.drawRoundedRect(shape.rect, shape.radius, shape.radius);
                break;
            case Shape::Kind::Polygon:
                p.drawPolygon(shape.points);
                break;
            case Shape::Kind::Ellipse:
                p.drawEllipse(shape.rect);
                break;
        }
        p.restore();
    }
}

QImage Raster(const std::vector<Shape>& shapes, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Clearing it gives the margin around the tile its
    // transparency.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // kUnits is a double, so the division keeps its fraction: 16 px gives a scale of 0.0625, where
    // integer division would give 0.
    p.scale(size / kUnits, size / kUnits);
    PaintShapes(p, shapes);
    return image;
}

// Fixed notation with three decimals, and a point as the decimal sign in any locale, as SVG
// requires: 256 * 0.04 becomes "10.240".
QString Number(double value) {
    return QString::number(value, 'f', 3);
}

// Gives "#rrggbb" without alpha; SvgOpacity supplies the alpha as an attribute of its own.
QString SvgColour(const QColor& colour) {
    return colour.name(QColor::HexRgb);
}

// Empty for an opaque colour. Otherwise it starts with a blank so it can be appended as it is: the
// frame's stroke with alpha 60 gives stroke-opacity="0.235", which is 60 / 255.
QString SvgOpacity(const char* attribute, const QColor& colour) {
    if (colour.alpha() == 255) {
        return QString();
    }
    return QStringLiteral(" %1=\"%2\"").arg(QLatin1String(attribute), Number(colour.alphaF()));
}

// Walks the list once and fills two texts, since the gradients go into <defs> and the shapes into
// the body. Numbers and transforms have to mirror PaintShapes, or the two pictures drift apart.
QString Svg(const std::vector<Shape>& shapes) {
    QString defs;
    QString body;
    QTextStream d(&defs);
    QTextStream b(&body);
    int ramps = 0;
    for (const Shape& shape : shapes) {
        QString paint;
        if (shape.fill.gradient) {
            // The running number keeps ids unique within the document. With userSpaceOnUse the end
            // points are read in the shape's coordinates before its transform, just as the
            // painter's brush is.
            const QString id = QStringLiteral("ramp%1").arg(++ramps);
            d << "    <linearGradient id=\"" << id << "\" gradientUnits=\"userSpaceOnUse\" x1=\""
              << Number(shape.fill.from.x()) << "\" y1=\"" << Number(shape.fill.from.y())
              << "\" x2=\"" << Number(shape.fill.to.x()) << "\" y2=\"" << Number(shape.fill.to.y())
              << "\">\n"
              << "      <stop offset=\"0\" stop-color=\"" << SvgColour(shape.fill.fromColour)
              << "\"/>\n"
              << "      <stop offset=\"1\" stop-color=\"" << SvgColour(shape.fill.toColour)
              << "\"/>\n"
              << "    </linearGradient>\n";
            paint = QStringLiteral(" fill=\"url(#%1)\"").arg(id);
        } else {
            paint = QStringLiteral(" fill=\"%1\"").arg(SvgColour(shape.fill.colour)) +
                    SvgOpacity("fill-opacity", shape.fill.colour);
        }
        if (shape.strokeWidth > 0) {
            paint += QStringLiteral(" stroke=\"%1\" stroke-width=\"%2\"")
                         .arg(SvgColour(shape.stroke), Number(shape.strokeWidth));
            paint += SvgOpacity("stroke-opacity", shape.stroke);
        }
        QString transform;
        // The tile has neither offset nor angle and gets no transform attribute.
        if (!shape.origin.isNull() || shape.angle != 0) {
            transform =
                QStringLiteral(" transform=\"translate(%1 %2) rotate(%3)\"")
                    .arg(Number(shape.origin.x()), Number(shape.origin.y()), Number(shape.angle));
        }
        switch (shape.kind) {
            case Shape::Kind::RoundedRect:
                b << "  <rect x=\"" << Number(shape.rect.x()) << "\" y=\"" << Number(shape.rect.y())
                  << "\" width=\"" << Number(shape.rect.width()) << "\" height=\""
                  << Number(shape.rect.height()) << "\"";
                // SVG uses rx for ry when ry is left out, so one attribute rounds the corners
                // evenly.
                if (shape.radius > 0) {
                    b << " rx=\"" << Number(shape.radius) << "\"";
                }
                b << paint << transform << "/>\n";
                break;
            case Shape::Kind::Polygon: {
                b << "  <polygon points=\"";
                for (int i = 0; i < shape.points.size(); ++i) {
                    b << (i > 0 ? " " : "") << Number(shape.points[i].x()) << ","
                      << Number(shape.points[i].y());
                }
                b << "\"" << paint << transform << "/>\n";
                break;
            }
            case Shape::Kind::Ellipse:
                // The ellipse is stored as its bounding rectangle, while SVG wants a centre and
                // half the width and height.
                b << "  <ellipse cx=\"" << Number(shape.rect.center().x()) << "\" cy=\""
                  << Number(shape.rect.center().y()) << "\" rx=\"" << Number(shape.rect.width() / 2)
                  << "\" ry=\"" << Number(shape.rect.height() / 2) << "\"" << paint << transform
                  << "/>\n";
                break;
        }
    }
    // Both texts go into one arg call, which fills %1 and %2 in a single pass; with two chained
    // calls a percent sign and digit inside the first text could be taken for a placeholder.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
               "viewBox=\"0 0 256 256\">\n"
               "  <title>fotobatch</title>\n"
               "  <defs>\n%1  </defs>\n%2</svg>\n")
        .arg(defs, body);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Checked after the application object is built, because Qt takes the options it knows out of
    // argc and argv. Exit code 2 means wrong usage, 1 a file that could not be written.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER SIZE...\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const std::vector<Shape> shapes = IconShapes();
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        const QString path = folder + QStringLiteral("/fotobatch-%1.png").arg(argv[i]);
        // The order matters: Raster runs only for a size that parsed and is positive, so "abc" or
        // "0" ends here before an image is made.
        if (!ok || size <= 0 || !Raster(shapes, size).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const QString svgPath = folder + QStringLiteral("/fotobatch.svg");
    QFile svg(svgPath);
    // The file is buffered, so a write can succeed while the bytes still wait in memory; flush
    // brings a full disk to light before the tool reports success.
    if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        svg.write(Svg(shapes).toUtf8()) < 0 || !svg.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(svgPath));
        return 1;
    }
    return 0;
}
