// TVorkaEdit: a single-line edit box that knows what kind of entry it holds.
// By its input kind (RTS) it filters typed characters, types the separators
// of a date or a time itself, normalises letter case or groups thousands
// while the text changes, pulls its text into range when a bound is
// written, and checks the entry when the focus leaves it: a number against
// Min and Max, a date or time for being complete and, when BosOlamaz is
// set, for being filled in. A refused exit warns and keeps the focus.
#pragma once

#include <QString>
#include <cstdint>

#include "CustomEdit.h"

namespace fb {

// Input kind.
enum TRTS : std::uint8_t { rtsTxt = 0, rtsHarf = 1, rtsRakam = 2, rtsTarih = 3, rtsSaat = 4 };
// Case setting of the text kinds. Inside a line edit's own scope Normal
// names Qt's echo mode: write TBoyutAyar::Normal there.
enum TBoyutAyar : std::uint8_t { Normal = 0, Kucuk = 1, Buyuk = 2, IlkHarf = 3, SonKelime = 4 };

class TVorkaEdit : public TCustomEdit {
  public:
    explicit TVorkaEdit(QWidget* AOwner = nullptr);
    ~TVorkaEdit() override;

    // Published properties, in their declared order. AvailChars holds
    // Unicode; only characters code page 1254 has can ever be typed.
    [[nodiscard]] QString AvailChars() const { return FAvailChars; }
    void SetAvailChars(const QString& Value) { FAvailChars = Value; }
    [[nodiscard]] bool Virgul() const { return FVirgul; }
    void SetVirgul(bool Value) { FVirgul = Value; }
    [[nodiscard]] bool BosOlamaz() const { return FBosOlamaz; }
    void SetBosOlamaz(bool Value) { FBosOlamaz = Value; }
    [[nodiscard]] TRTS RTS() const { return FRTS; }
    void SetRTS(TRTS Value);
    [[nodiscard]] TBoyutAyar Ayar() const { return FAyar; }
    void SetAyar(TBoyutAyar Value) { FAyar = Value; }
    [[nodiscard]] long double Max() const { return FMax; }
    void SetMax(long double Value);
    [[nodiscard]] long double Min() const { return FMin; }
    void SetMin(long double Value);

    // Message handlers.
    void CNCommand(TWMCommand& Message) override;
    void _KeyDown(TWMKey& Message);
    void _Exit(TMessage& Message);
    void _Keypress(TWMChar& Message);
    void _Change();

  protected:
    void CNKeyDown(TWMKey& Message) override { _KeyDown(Message); }
    void WMChar(TWMChar& Message) override { _Keypress(Message); }
    void CMExit(TMessage& Message) override { _Exit(Message); }

  private:
    [[nodiscard]] bool Available(char16_t Key) const;
    // Replaces the text and puts the caret as far from the end as it was.
    void ReplaceKeepingCaret(const QString& Value);
    // Warns, puts the focus back and so refuses the exit.
    void RefuseExit(const QString& Warning);

    bool FInChange = false;
    TBoyutAyar FAyar = TBoyutAyar::Normal;
    TRTS FRTS = rtsTxt;
    bool FBosOlamaz = false;
    bool FVirgul = false;
    long double FMin = -1.1E+4932L;
    long double FMax = 1.1E+4932L;
    QString FAvailChars;
};

}  // namespace fb
