// Lines are rasterised here rather than by QPainter so that the end point is
// left out, the dot pattern matches, and inverting works pixel by pixel.
#include "Canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <QTransform>
#include <cstdlib>

namespace fb {
namespace {

// A dotted line runs in steps of six: three pixels drawn, three left out. With the phase at 0, a
// line of ten steps plots steps 0, 1, 2, 6, 7 and 8.
constexpr int kDotOn = 3;
constexpr int kDotPeriod = 6;

// Gives the colour alone and ignores the brush's Style, so a caller that must paint nothing for
// bsClear has to test for it first.
QColor BrushColour(const TBrush& brush) {
    return ColorToQColor(brush.Color);
}

}  // namespace

// Where flags conflict, the first test wins: DT_CENTER beats DT_RIGHT, and DT_VCENTER beats
// DT_BOTTOM. DT_WORDBREAK counts only without DT_SINGLELINE.
int DrawTextFlagsToQt(unsigned flags) {
    int qt = 0;
    if ((flags & DT_CENTER) != 0) {
        qt |= Qt::AlignHCenter;
    } else if ((flags & DT_RIGHT) != 0) {
        qt |= Qt::AlignRight;
    } else {
        qt |= Qt::AlignLeft;
    }
    // Vertical placement applies to a single line only, as in DrawTextA.
    if ((flags & DT_SINGLELINE) != 0) {
        qt |= Qt::TextSingleLine;
        if ((flags & DT_VCENTER) != 0) {
            qt |= Qt::AlignVCenter;
        } else if ((flags & DT_BOTTOM) != 0) {
            qt |= Qt::AlignBottom;
        } else {
            qt |= Qt::AlignTop;
        }
    } else {
        qt |= Qt::AlignTop;
        if ((flags & DT_WORDBREAK) != 0) {
            qt |= Qt::TextWordWrap;
        }
    }
    return qt;
}

// The painter is only borrowed. With null the drawing methods paint nothing, yet LineTo still
// moves the pen position and DrawTextA still measures.
void TCanvas::SetPainter(QPainter* painter) {
    painter_ = painter;
    if (painter_ != nullptr) {
        painter_->setRenderHint(QPainter::Antialiasing, false);
    }
}

void TCanvas::FillRect(const TRect& rect) {
    if (painter_ == nullptr || Brush.Style == TBrushStyle::bsClear) {
        return;
    }
    painter_->fillRect(rect.ToQRect(), BrushColour(Brush));
}

// Painted with the Brush, not the Pen, as four strips one pixel thick. Right and Bottom lie just
// outside the frame: with Bottom at 5 the lower strip is at y = 4.
void TCanvas::FrameRect(const TRect& rect) {
    if (painter_ == nullptr || rect.Width() <= 0 || rect.Height() <= 0) {
        return;
    }
    const QColor colour = BrushColour(Brush);
    painter_->fillRect(QRect(rect.Left, rect.Top, rect.Width(), 1), colour);
    painter_->fillRect(QRect(rect.Left, rect.Bottom - 1, rect.Width(), 1), colour);
    painter_->fillRect(QRect(rect.Left, rect.Top, 1, rect.Height()), colour);
    painter_->fillRect(QRect(rect.Right - 1, rect.Top, 1, rect.Height()), colour);
}

namespace {

// Changes the painter's pen, brush and composition mode and leaves them changed, so callers wrap
// it in save and restore.
void SetShapeTools(QPainter& painter, const TPen& pen, const TBrush& brush) {
    if (pen.Style == TPenStyle::psClear) {
        painter.setPen(Qt::NoPen);
    } else {
        // Width 0 is Qt's cosmetic pen: one pixel wide whatever the transform.
        QPen qpen(ColorToQColor(pen.Color), 0);
        if (pen.Style == TPenStyle::psDot) {
            qpen.setDashPattern({kDotOn, kDotPeriod - kDotOn});
        }
        painter.setPen(qpen);
    }
    if (brush.Style == TBrushStyle::bsClear) {
        painter.setBrush(Qt::NoBrush);
    } else {
        painter.setBrush(ColorToQColor(brush.Color));
    }
    // The mode covers outline and fill alike. Under pmNot the pixels already there are inverted,
    // so the pen and brush colours have no effect.
    painter.setCompositionMode(pen.Mode == TPenMode::pmNot ? QPainter::RasterOp_NotDestination
                                                           : QPainter::CompositionMode_SourceOver);
}

}  // namespace

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
    if (painter_ == nullptr || right - left < 1 || bottom - top < 1) {
        return;
    }
    painter_->save();
    SetShapeTools(*painter_, Pen, Brush);
    // Qt's outline reaches one pixel past the width and height it is given, hence the 1 taken off:
    // left 0 and right 10 give a width of 9, whose outline covers columns 0 to 9.
    painter_->drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
    painter_->restore();
}

void TCanvas::RoundRect(int left, int top, int right, int bottom, int ellipseWidth,
                        int ellipseHeight) {
    if (painter_ == nullptr || right - left < 1 || bottom - top < 1) {
        return;
    }
    painter_->save();
    SetShapeTools(*painter_, Pen, Brush);
    // The corner sizes come in as full ellipse diameters while Qt takes radii, so 10 becomes 5.0.
    painter_->drawRoundedRect(QRectF(left, top, right - left - 1, bottom - top - 1),
                              ellipseWidth / 2.0, ellipseHeight / 2.0);
    painter_->restore();
}

void TCanvas::Ellipse(int left, int top, int right, int bottom) {
    if (painter_ == nullptr || right - left < 1 || bottom - top < 1) {
        return;
    }
    painter_->save();
    SetShapeTools(*painter_, Pen, Brush);
    painter_->drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
    painter_->restore();
}

// Restarts the dot pattern. LineTo carries the phase on instead, so dots run evenly round the
// corners of joined lines.
void TCanvas::MoveTo(int x, int y) {
    penPos_ = QPoint(x, y);
    dotPhase_ = 0;
}

// The position moves even when a clear pen draws nothing. As the end point is left out, joined
// lines do not plot their shared pixel twice, which under pmNot would invert it back.
void TCanvas::LineTo(int x, int y) {
    const QPoint from = penPos_;
    penPos_ = QPoint(x, y);
    if (Pen.Style == TPenStyle::psClear) {
        return;
    }
    // Bresenham from `from` towards (x, y), stopping before the end point.
    QPolygon pixels;
    int cx = from.x();
    int cy = from.y();
    const int dx = std::abs(x - cx);
    const int dy = -std::abs(y - cy);
    const int sx = cx < x ? 1 : -1;
    const int sy = cy < y ? 1 : -1;
    // dy is held negative, so one error term serves both axes. From (0,0) to (3,1) it starts at 3
    // - 1 = 2, and the pixels plotted are (0,0), (1,0) and (2,1).
    int error = dx + dy;
    while (cx != x || cy != y) {
        if (Pen.Style != TPenStyle::psDot || dotPhase_ < kDotOn) {
            pixels.append(QPoint(cx, cy));
        }
        dotPhase_ = (dotPhase_ + 1) % kDotPeriod;
        // Taken once, before either step changes the error, so that both tests judge the same
        // value and a diagonal move can happen in one pass.
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            cx += sx;
        }
        if (twice <= dx) {
            error += dx;
            cy += sy;
        }
    }
    PlotPixels(pixels);
}

void TCanvas::PlotPixels(const QPolygon& pixels) {
    if (painter_ == nullptr || pixels.isEmpty()) {
        return;
    }
    painter_->save();
    if (Pen.Mode == TPenMode::pmNot) {
        painter_->setCompositionMode(QPainter::RasterOp_NotDestination);
    }
    const QColor colour = ColorToQColor(Pen.Color);
    for (const QPoint& pixel : pixels) {
        painter_->fillRect(QRect(pixel, QSize(1, 1)), colour);
    }
    painter_->restore();
}

// With DT_CALCRECT nothing is drawn: Right and Bottom are moved to fit the text, Left and Top
// stay. Otherwise rect is left as it was. Both ways return the text's height.
int TCanvas::DrawTextA(const QString& text, TRect& rect, unsigned flags) {
    const QFont font = Font.ToQFont();
    const QFontMetrics metrics(font);
    const int qtFlags = DrawTextFlagsToQt(flags);
    if ((flags & DT_CALCRECT) != 0) {
        QRect bounds;
        // Only wrapped text depends on the width of rect; other text is measured from a box of no
        // size.
        if ((flags & DT_SINGLELINE) != 0 || (flags & DT_WORDBREAK) == 0) {
            bounds = metrics.boundingRect(QRect(rect.Left, rect.Top, 0, 0),
                                          qtFlags & ~Qt::TextWordWrap, text);
        } else {
            bounds =
                metrics.boundingRect(QRect(rect.Left, rect.Top, rect.Width(), 0), qtFlags, text);
        }
        // Empty text still counts as one line high.
        int height = text.isEmpty() ? metrics.height() : bounds.height();
        rect.Right = rect.Left + bounds.width();
        rect.Bottom = rect.Top + height;
        return height;
    }
    const QRect box = rect.ToQRect();
    // The area the text itself takes up, so an opaque background is filled behind the text and not
    // across the whole of rect.
    const QRect used = metrics.boundingRect(box, qtFlags, text);
    if (painter_ != nullptr && !text.isEmpty()) {
        painter_->save();
        if (bkMode_ == OPAQUE && Brush.Style == TBrushStyle::bsSolid) {
            painter_->fillRect(used, BrushColour(Brush));
        }
        painter_->setFont(font);
        painter_->setPen(ColorToQColor(Font.Color));
        painter_->drawText(box, qtFlags, text);
        painter_->restore();
    }
    return used.height();
}

void TCanvas::Draw(int x, int y, const TJPEGImage& image) {
    if (painter_ == nullptr || image.Empty()) {
        return;
    }
    painter_->drawImage(QPoint(x, y), image.Image());
}

void TCanvas::StretchDraw(const TRect& rect, const TJPEGImage& image) {
    if (painter_ == nullptr || image.Empty()) {
        return;
    }
    painter_->save();
    // Set between save and restore so that smooth scaling does not carry over to later drawing.
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter_->drawImage(rect.ToQRect(), image.Image());
    painter_->restore();
}

void TCanvas::SelectClipRgn(const QRegion& region) {
    if (painter_ == nullptr) {
        return;
    }
    // Replaces the earlier clip and stays in force after the call. The region is read in the
    // coordinates current at that moment, so an origin has to be set beforehand to count.
    painter_->setClipRegion(region);
}

void TCanvas::SetOrigin(QPoint origin) {
    if (painter_ == nullptr) {
        return;
    }
    // Replaces the transform rather than adding to it: setting (10, 0) twice still shifts by 10.
    painter_->setTransform(QTransform::fromTranslate(origin.x(), origin.y()));
}

void TCanvas::setPenColour(RgbColour colour) {
    // Keeps the low 24 bits, so 0xFF112233 becomes 0x00112233.
    Pen.Color = static_cast<TColor>(colour & 0x00FFFFFFU);
}

}  // namespace fb
