// The drawing surface of a custom control, over a QPainter while the control
// paints: pen (colour, style, mix mode), brush, font, filled and framed
// shapes, lines that leave their end point out, transparent text background,
// DrawTextA and JPEG images. Outside painting every call draws nothing; the
// pen position and the settings are kept between paints, as a control's
// canvas keeps them.
#pragma once

#include <QPoint>
#include <QRegion>
#include <QString>
#include <cstdint>

#include "Colour.h"
#include "Font.h"
#include "JpegImage.h"
#include "LineCanvas.h"
#include "WinTypes.h"

class QPainter;
class QPolygon;

namespace fb {

enum class TPenStyle : std::uint8_t { psSolid, psDot, psClear };
// pmNot inverts every pixel the pen covers; the pen colour plays no part.
enum class TPenMode : std::uint8_t { pmCopy, pmNot };
enum class TBrushStyle : std::uint8_t { bsSolid, bsClear };

struct TPen {
    TColor Color = clBlack;
    TPenStyle Style = TPenStyle::psSolid;
    TPenMode Mode = TPenMode::pmCopy;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::bsSolid;
};

class TCanvas : public LineCanvas {
  public:
    TPen Pen;
    TBrush Brush;
    TFont Font;

    // Binds the canvas to a painter for one paint; nullptr unbinds it.
    void SetPainter(QPainter* painter);
    [[nodiscard]] bool Painting() const { return painter_ != nullptr; }

    void SetBkMode(int mode) { bkMode_ = mode; }
    [[nodiscard]] int BkMode() const { return bkMode_; }

    void FillRect(const TRect& rect);   // with the brush, no outline
    void FrameRect(const TRect& rect);  // one-pixel border in the brush colour
    // Filled with the brush and outlined with the pen, covering
    // left..right-1, top..bottom-1.
    void Rectangle(int left, int top, int right, int bottom);
    void RoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
    void Ellipse(int left, int top, int right, int bottom);

    void MoveTo(int x, int y);
    // Draws from the pen position up to, not including, (x, y). A dotted pen
    // draws three pixels and leaves three, the pattern running on along a
    // chain of lines.
    void LineTo(int x, int y);
    [[nodiscard]] QPoint PenPos() const { return penPos_; }

    // DrawTextA: draws `text` in `rect` with the DT_* flags in the canvas
    // font and its colour, and returns the text's height. With DT_CALCRECT
    // nothing is drawn; the rectangle's right and bottom are set to fit the
    // text.
    int DrawTextA(const QString& text, TRect& rect, unsigned flags);

    void Draw(int x, int y, const TJPEGImage& image);
    void StretchDraw(const TRect& rect, const TJPEGImage& image);

    // SelectClipRgn: everything drawn after it in this paint is cut to the
    // region, given in the coordinates drawn in at the time.
    void SelectClipRgn(const QRegion& region);
    // Where (0, 0) of the drawing coordinates lies in the window for the
    // rest of this paint: the client area of a window with a frame around
    // it starts inside the frame.
    void SetOrigin(QPoint origin);

    // LineCanvas
    void setPenColour(RgbColour colour) override;
    void moveTo(std::int32_t x, std::int32_t y) override { MoveTo(x, y); }
    void lineTo(std::int32_t x, std::int32_t y) override { LineTo(x, y); }

  private:
    void PlotPixels(const QPolygon& pixels);

    QPainter* painter_ = nullptr;
    QPoint penPos_;
    int bkMode_ = OPAQUE;
    int dotPhase_ = 0;
};

// Qt alignment and wrapping flags for DrawTextA flags.
[[nodiscard]] int DrawTextFlagsToQt(unsigned flags);

}  // namespace fb
