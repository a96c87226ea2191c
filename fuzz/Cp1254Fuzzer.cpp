// Code page 1254 <-> UTF-8 on any bytes: every 1254 text goes to valid UTF-8
// and back unchanged; every UTF-8 text that converts comes back unchanged;
// lengths and cuts count characters, never split one.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "Cp1254.h"
#include "FuzzCheck.h"

namespace {

using fb::fuzz::escaped;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // The cast keeps bytes from 0x80 up out of the negative range where char is signed, which
        // the comparisons below rely on.
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 are left out because they could only begin overlong forms of ASCII, so the
        // two-byte case needs no check of its value later.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Must come before the loop below, which reads text[i + k] without a bound; a sequence cut
        // off by the end of the text is invalid.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (next & 0x3F);
        }
        // The lead byte alone can't rule these out: E0 80 80 adds up to 0, F4 90 80 80 to
        // 0x110000, ED A0 80 to the surrogate 0xD800.
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    // FuzzedDataProvider takes integers from the end of the input, so the text below is the
    // input's beginning, unshifted by this draw.
    const auto count = data.ConsumeIntegralInRange<std::size_t>(0, 300);
    const std::string text = data.ConsumeRemainingBytesAsString();

    // As a 1254 text.
    const std::string utf8 = fb::cp1254ToUtf8(text);
    FB_CHECK(validUtf8(utf8), "a 1254 text becomes valid UTF-8", escaped(text));
    FB_CHECK(fb::utf8Length(utf8) == text.size(), "one character per 1254 byte", escaped(text));
    const auto back = fb::utf8ToCp1254(utf8);
    FB_CHECK(back.has_value() && *back == text, "1254 -> UTF-8 -> 1254 gives the bytes back",
             escaped(text));
    FB_CHECK(fb::utf8ToCp1254Lossy(utf8) == text, "the lossy conversion loses nothing it can hold",
             escaped(text));

    // As a UTF-8 text.
    const auto cp = fb::utf8ToCp1254(text);
    // No value is an accepted outcome for arbitrary bytes; the length and cut checks after this
    // block still run on such a text.
    if (cp) {
        FB_CHECK(validUtf8(text), "only valid UTF-8 converts", escaped(text));
        FB_CHECK(fb::cp1254ToUtf8(*cp) == text, "UTF-8 -> 1254 -> UTF-8 gives the text back",
                 escaped(text));
        FB_CHECK(fb::utf8ToCp1254Lossy(text) == *cp,
                 "the lossy conversion agrees when nothing is lost", escaped(text));
    }
    const std::size_t length = fb::utf8Length(text);
    FB_CHECK(fb::utf8ToCp1254Lossy(text).size() == length,
             "the lossy conversion gives one byte per character", escaped(text));
    const std::string left = fb::utf8Left(text, count);
    FB_CHECK(text.starts_with(left), "utf8Left gives the start of the text", escaped(text));
    // With 5 characters, a count of 3 must keep 3 and a count of 300 all 5.
    FB_CHECK(fb::utf8Length(left) == std::min(count, length),
             "utf8Left keeps as many characters as asked, or all", escaped(text));
    // Asked only of valid text, since a cut from invalid text may carry its bad bytes along.
    if (validUtf8(text)) {
        FB_CHECK(validUtf8(left), "utf8Left never splits a character", escaped(text));
    }
    return 0;
}
