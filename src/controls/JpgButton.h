// TJpgButton: the push button drawn entirely from up to four JPEG skin
// images (normal, hover, pressed, disabled) with a main caption and a key
// caption on top. Besides a plain push button it can be a two-state toggle
// or a member of a group of buttons on one parent of which at most one is
// down. Its window can be cut to a rectangle, a rounded rectangle or an
// ellipse. Hover begins with a mouse move over it and ends when a 50 ms timer
// polling the cursor finds it outside. A button can draw the skin images of
// another button, its image source.
#pragma once

#include <QString>
#include <cstdint>

#include "CustomControl.h"
#include "Font.h"
#include "JpegImage.h"
#include "Timer.h"
#include "WinTypes.h"

namespace fb {

// Window shape.
enum TSekiller : std::uint8_t { bsDikdortgen = 0, bsYuvarlakdortgen = 1, bsYuvarlak = 2 };
// Latched state.
enum TDurum : std::uint8_t { drYukarida = 0, drAsagida = 1 };
// Behaviour on a click.
enum TButonTarzi : std::uint8_t {
    btButon = 0,
    btCiftDurumlu = 1,
    btEtkilesimli = 2,
    btEtkilesimliSerbest = 3
};

class TJpgButton : public TCustomControl {
  public:
    explicit TJpgButton(QWidget* AOwner = nullptr);
    ~TJpgButton() override;

    // Published properties, in their declared order. Text properties hold
    // Unicode; the original's single-byte texts convert at the boundary.
    [[nodiscard]] TJpgButton* GoruntuKaynagi() const { return FGoruntuKaynagi; }
    void SetGoruntuKaynagi(TJpgButton* Value);
    [[nodiscard]] TButonTarzi ButonTarzi() const { return FButonTarzi; }
    void SetButonTarzi(TButonTarzi Value);
    [[nodiscard]] TDurum Durum() const { return FDurum; }
    void SetDurum(TDurum Value);
    [[nodiscard]] int KeyCapYatayKayma() const { return FKeyCapYatayKayma; }
    void SetKeyCapYatayKayma(int Value) { FKeyCapYatayKayma = Value; }
    [[nodiscard]] int KeyCapDikeyKayma() const { return FKeyCapDikeyKayma; }
    void SetKeyCapDikeyKayma(int Value) { FKeyCapDikeyKayma = Value; }
    [[nodiscard]] int CapYatayKayma() const { return FCapYatayKayma; }
    void SetCapYatayKayma(int Value) { FCapYatayKayma = Value; }
    [[nodiscard]] int CapDikeyKayma() const { return FCapDikeyKayma; }
    void SetCapDikeyKayma(int Value) { FCapDikeyKayma = Value; }
    [[nodiscard]] QString KeyCaption() const { return FKeyCaption; }
    void SetKeyCaption(const QString& Value);
    [[nodiscard]] int KeyCaptionCizgisi() const { return FKeyCaptionCizgisi; }
    void SetKeyCaptionCizgisi(int Value);
    [[nodiscard]] TAlignment KeyAlignment() const { return FKeyAlignment; }
    void SetKeyAlignment(TAlignment Value);
    [[nodiscard]] TFont* KeyFont1() { return &FKeyFont1; }
    void SetKeyFont1(const TFont* Value);
    [[nodiscard]] TFont* KeyFont2() { return &FKeyFont2; }
    void SetKeyFont2(const TFont* Value);
    [[nodiscard]] TFont* KeyFont3() { return &FKeyFont3; }
    void SetKeyFont3(const TFont* Value);
    [[nodiscard]] TFont* KeyFont4() { return &FKeyFont4; }
    void SetKeyFont4(const TFont* Value);
    [[nodiscard]] TFont* Font1() { return &FFont1; }
    void SetFont1(const TFont* Value);
    [[nodiscard]] TFont* Font2() { return &FFont2; }
    void SetFont2(const TFont* Value);
    [[nodiscard]] TFont* Font3() { return &FFont3; }
    void SetFont3(const TFont* Value);
    [[nodiscard]] TFont* Font4() { return &FFont4; }
    void SetFont4(const TFont* Value);
    [[nodiscard]] TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    [[nodiscard]] std::uint16_t KoseYuvarlama() const { return FKoseYuvarlama; }
    void SetKoseYuvarlama(std::uint16_t Value);
    [[nodiscard]] TSekiller ButonSekli() const { return FButonSekli; }
    void SetButonSekli(TSekiller Value);
    [[nodiscard]] TJPEGImage* Gorunum() { return &FGorunum; }
    void SetGorunum(const TJPEGImage* Value);
    [[nodiscard]] TJPEGImage* Donusum() { return &FDonusum; }
    void SetDonusum(const TJPEGImage* Value);
    [[nodiscard]] TJPEGImage* Klik() { return &FKlik; }
    void SetKlik(const TJPEGImage* Value);
    [[nodiscard]] TJPEGImage* Disabled() { return &FDisabled; }
    void SetDisabled(const TJPEGImage* Value);
    TNotifyEvent OnClick;
    [[nodiscard]] bool Sctrecth() const { return FSctrecth; }
    void SetSctrecth(bool Value);
    [[nodiscard]] bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    [[nodiscard]] bool Visible() const { return FVisible; }
    void SetVisible(bool Value);
    [[nodiscard]] QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);
    [[nodiscard]] int CaptionCizgisi() const { return FCaptionCizgisi; }
    void SetCaptionCizgisi(int Value);
    [[nodiscard]] int KeyWidth() const { return FKeyWidth; }
    void SetKeyWidth(int Value);
    TNotifyEvent OnAsagida;
    TNotifyEvent OnYukarida;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

    // Scale change sent when the form is scaled.
    void ChangeScale(int M, int D) override;

    // Cuts the window to the shape of ButonSekli and repaints.
    void ApplyShape();

  protected:
    void Paint() override;
    void Notification(QObject* AComponent, TOperation Operation) override;
    void WMLButtonDown(TWMMouse& Message) override;
    void WMLButtonUp(TWMMouse& Message) override;
    void WMMouseMove(TWMMouse& Message) override;
    void WMSize(TWMSize& Message) override;

  private:
    void CheckMouseLeave();
    void RecentreCaptionLines();
    [[nodiscard]] bool CursorInside() const;
    [[nodiscard]] TJpgButton* Source() { return FGoruntuKaynagi; }
    void TakeImageSize(const TJPEGImage& Image);
    void DrawCaption(const QString& Text, int Left, int Right, int Line, TAlignment Align,
                     TFont& Normal, TFont& Hover, TFont& Down, TFont& Off, int ShiftX, int ShiftY);
    void DrawFocusMark();

    TJPEGImage FGorunum;
    TJPEGImage FDonusum;
    TJPEGImage FKlik;
    TJPEGImage FDisabled;
    TFont FFont1;
    TFont FFont2;
    TFont FFont3;
    TFont FFont4;
    TFont FKeyFont1;
    TFont FKeyFont2;
    TFont FKeyFont3;
    TFont FKeyFont4;

    TJpgButton* FGoruntuKaynagi = this;
    TButonTarzi FButonTarzi = btButon;
    TDurum FDurum = drYukarida;
    int FKeyCapYatayKayma = 1;
    int FKeyCapDikeyKayma = 1;
    int FCapYatayKayma = 0;
    int FCapDikeyKayma = 0;
    QString FKeyCaption;
    int FKeyCaptionCizgisi = 25;
    TAlignment FKeyAlignment = taLeftJustify;
    TAlignment FAlignment = taLeftJustify;
    std::uint16_t FKoseYuvarlama = 10;
    TSekiller FButonSekli = bsDikdortgen;
    bool FSctrecth = false;
    bool FEnabled = true;
    bool FVisible = true;
    QString FCaption;
    int FCaptionCizgisi = 25;
    int FKeyWidth = 0;

    bool MouseInside = false;
    bool Pressed = false;
    bool TransparentStyleSet = false;
    bool SkipNextPaint = false;
    TTimer HoverTimer;
};

}  // namespace fb
