// Conversions at the boundary between Qt's UTF-16 and code page 1254.
#include "ShortTextBridge.h"

#include <QList>
#include <QStringView>
#include <optional>
#include <string>
#include <vector>

#include "Cp1254.h"

namespace fb {
namespace {

// Moves texts between Qt strings and code page 1254 by way of UTF-8, the form the underlying
// converters take and give. ByteOf converts one code point strictly and is the test both InCp1254
// and ThroughShortText rest on. ThroughShortText sets aside what fails that test, hands the rest
// to the callback as bytes and puts the saved characters back in order.
std::optional<char> ByteOf(char32_t codePoint) {
    const QString one = QString::fromUcs4(&codePoint, 1);
    const std::optional<ShortText> bytes = utf8ToCp1254(one.toStdString());
    if (!bytes || bytes->size() != 1) {
        return std::nullopt;
    }
    return (*bytes)[0];
}

}  // namespace

bool InCp1254(QChar character) {
    return !character.isSurrogate() && ByteOf(character.unicode()).has_value();
}

ShortText ToShortTextLossy(const QString& text) {
    return utf8ToCp1254Lossy(text.toStdString());
}

QString FromShortText(std::string_view text) {
    return QString::fromStdString(cp1254ToUtf8(text));
}

QString ThroughShortText(const QString& text,
                         const std::function<ShortText(std::string_view)>& convert) {
    std::string bytes;
    std::vector<QString> foreign;
    std::vector<std::size_t> foreignAt;
    const QList<uint> codePoints = QStringView(text).toUcs4();
    for (const char32_t codePoint : codePoints) {
        if (const std::optional<char> byte = ByteOf(codePoint)) {
            bytes += *byte;
        } else {
            foreignAt.push_back(bytes.size());
            foreign.push_back(QString::fromUcs4(&codePoint, 1));
            // Zero only holds the place, because which control byte is free is known once the
            // whole text has been read.
            bytes += '\0';
        }
    }
    if (foreign.empty()) {
        return FromShortText(convert(bytes));
    }
    // A control byte the text does not hold stands in for the foreign
    // characters: no case or grouping rule touches control bytes.
    char standIn = 0;
    for (unsigned candidate = 1; candidate < 0x20 && standIn == 0; ++candidate) {
        if (bytes.find(static_cast<char>(candidate)) == std::string::npos) {
            standIn = static_cast<char>(candidate);
        }
    }
    // With bytes 1 to 31 all in the text there is no free mark, so foreign characters become "?".
    if (standIn == 0) {
        return FromShortText(convert(ToShortTextLossy(text)));
    }
    for (const std::size_t at : foreignAt) {
        bytes[at] = standIn;
    }
    const ShortText converted = convert(bytes);
    QString out;
    std::size_t next = 0;
    std::size_t runStart = 0;
    // One step past the end flushes the last run. For "aXb" with X foreign, i = 1 adds "a" and X,
    // and i = 3 adds "b".
    for (std::size_t i = 0; i <= converted.size(); ++i) {
        if (i == converted.size() || converted[i] == standIn) {
            out += FromShortText(std::string_view(converted).substr(runStart, i - runStart));
            if (i < converted.size() && next < foreign.size()) {
                out += foreign[next++];
            }
            runStart = i + 1;
        }
    }
    return out;
}

}  // namespace fb
