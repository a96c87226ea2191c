// TKontrolTasiyici: the skinned container panel. Its face is painted from a
// colour ramp, a JPEG picture or both, with a caption placed against a
// horizontal caption line that can negotiate its text with the program when
// it does not fit. The window can be cut to a rounded rectangle or an
// ellipse. A panel can draw the picture of another panel, its image source.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "CustomPanel.h"
#include "Font.h"
#include "JpegImage.h"
// The window shapes TSekiller (bsDikdortgen, bsYuvarlakdortgen, bsYuvarlak)
// are the push button's: one name in one namespace is one type.
#include "JpgButton.h"
#include "WinTypes.h"

namespace fb {

// Direction of the colour ramp.
enum TGradYonu : std::uint8_t { gyYok = 0, gyAsagi = 1, gySaga = 2, gyYukari = 3, gySola = 4 };

// Raised when the caption does not fit: the handler may replace ACaption
// and sets ReTry to have its text measured again.
using TCaptionTastiProc =
    std::function<void(TObject* sender, QString& ACaption, int AWidth, bool& ReTry)>;

class TKontrolTasiyici : public TCustomPanel {
  public:
    explicit TKontrolTasiyici(QWidget* AOwner = nullptr);
    ~TKontrolTasiyici() override;

    // Published properties. Text properties hold Unicode; the original's
    // single-byte texts convert at the boundary.
    [[nodiscard]] TKontrolTasiyici* GoruntuKaynagi() const { return FGoruntuKaynagi; }
    void SetGoruntuKaynagi(TKontrolTasiyici* Value);
    [[nodiscard]] TColor color() const { return Color(); }
    void Setcolor(TColor Value) { SetColor(Value); }
    [[nodiscard]] TColor tonlama() const { return Ftonlama; }
    void Settonlama(TColor Value) { Ftonlama = Value; }
    [[nodiscard]] TGradYonu GradYonu() const { return FGradYonu; }
    void SetGradYonu(TGradYonu Value) { FGradYonu = Value; }
    [[nodiscard]] TSizeConstraints ConstRaints() const { return Constraints(); }
    void SetConstRaints(const TSizeConstraints& Value) { SetConstraints(Value); }
    [[nodiscard]] TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    [[nodiscard]] std::uint16_t KoseYuvarlama() const { return FKoseYuvarlama; }
    void SetKoseYuvarlama(std::uint16_t Value);
    [[nodiscard]] TSekiller KontrolSekli() const { return FKontrolSekli; }
    void SetKontrolSekli(TSekiller Value);
    [[nodiscard]] TJPEGImage* Gorunum() { return &FGorunum; }
    void SetGorunum(const TJPEGImage* Value);
    [[nodiscard]] bool Sctrecth() const { return FSctrecth; }
    void SetSctrecth(bool Value);
    // The panel's own enabled flag: it greys the own picture; the window
    // keeps receiving mouse and keyboard input.
    [[nodiscard]] bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    [[nodiscard]] QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);
    [[nodiscard]] int CaptionCizgisi() const { return FCaptionCizgisi; }
    void SetCaptionCizgisi(int Value);
    [[nodiscard]] int CaptionSolBosluk() const { return FCaptionSolBosluk; }
    void SetCaptionSolBosluk(int Value);
    [[nodiscard]] int CaptionSagBosluk() const { return FCaptionSagBosluk; }
    void SetCaptionSagBosluk(int Value);
    TCaptionTastiProc OnCaptionTasti;
    TNotifyEvent OnPaint;
    TNotifyEvent& OnDblclick = OnDblClick;

    // Cuts the window to the shape of KontrolSekli and repaints.
    void ApplyShape();

    // How many times in one paint the overflow handler may ask for another
    // measurement before its last text is taken as it stands.
    static constexpr int kMaxCaptionRetries = 100;

  protected:
    void Paint() override;
    void Notification(QObject* AComponent, TOperation Operation) override;
    void WMSize(TWMSize& Message) override;
    // Hands the full caption to OnCaptionTasti, which may change it and ask
    // for another measurement.
    virtual void CaptionTasti(int AWidth, bool& ReTry, QString& ACaption);

  private:
    [[nodiscard]] int Inset() const;
    void PaintCaption(int b, int e);

    TGradYonu FGradYonu = gyYok;
    TColor Ftonlama = clBlack;
    TKontrolTasiyici* FGoruntuKaynagi = this;
    int FRememberedHeight = 120;
    bool FEnabled = true;
    bool FSctrecth = false;
    TSekiller FKontrolSekli = bsDikdortgen;
    std::uint16_t FKoseYuvarlama = 0;
    TJPEGImage FGorunum;
    QString FCaption;
    int FCaptionCizgisi = 60;
    int FCaptionSolBosluk = 0;
    int FCaptionSagBosluk = 0;
    TAlignment FAlignment = taLeftJustify;
};

}  // namespace fb
