// Code page 1254 <-> UTF-8: the whole table against the C library's own
// converter, the Turkish letters, characters the code page lacks and broken
// UTF-8.
#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>

#include "Cp1254.h"

namespace fb {
namespace {

// The count constructor keeps byte 0 as a text of length 1; built from a C string, it would come
// out empty.
std::string byteText(int b) {
    return std::string(1, static_cast<char>(b));
}

// glibc's CP1254 converter, an independent reading of the code page; nullopt
// for the bytes it calls illegal (the undefined ones).
class ReferenceConverter {
  public:
    // iconv_open takes the target encoding first, so this descriptor reads CP1254 and writes
    // UTF-8.
    ReferenceConverter() : cd_(iconv_open("UTF-8", "CP1254")) {}
    ~ReferenceConverter() {
        // A failed iconv_open leaves no descriptor to close, only the value -1.
        if (available()) {
            iconv_close(cd_);
        }
    }
    // The destructor closes cd_, so a copy would close the same descriptor a second time.
    ReferenceConverter(const ReferenceConverter&) = delete;
    ReferenceConverter& operator=(const ReferenceConverter&) = delete;

    bool available() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Needs available() to be true, since a failed descriptor cannot be passed to iconv. The byte
    // is copied into a local array because iconv wants a pointer it can advance.
    std::optional<std::string> convert(unsigned char byte) {
        char in[1] = {static_cast<char>(byte)};
        char out[8] = {};
        char* inPtr = in;
        char* outPtr = out;
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        // A call without buffers puts the descriptor back in its initial state, so a byte refused
        // earlier cannot affect this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            return std::nullopt;
        }
        // iconv lowers outLeft by what it wrote: 0x80 becomes the three bytes of "€", leaving 5 of
        // 8, so the length is 3. The explicit length also keeps a NUL.
        return std::string(out, sizeof out - outLeft);
    }

  private:
    iconv_t cd_;
};

TEST(Cp1254, EveryByteMatchesTheReferenceAndRoundTrips) {
    ReferenceConverter reference;
    if (!reference.available()) {
        GTEST_SKIP() << "glibc has no CP1254 converter here";
    }
    const std::string undefinedBytes = "\x81\x8D\x8E\x8F\x90\x9D\x9E";
    int undefinedSeen = 0;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string utf8 = cp1254ToUtf8(byteText(b));
        const auto expected = reference.convert(static_cast<unsigned char>(b));
        if (expected) {
            EXPECT_EQ(utf8, *expected);
        } else {
            // Undefined in the code page: the C1 control of the same value.
            EXPECT_NE(undefinedBytes.find(static_cast<char>(b)), std::string::npos);
            // UTF-8 writes the code points 0x80 to 0xBF as C2 followed by the value itself, so
            // byte 0x81 is expected as C2 81.
            EXPECT_EQ(utf8, std::string({static_cast<char>(0xC2), static_cast<char>(b)}));
            ++undefinedSeen;
        }
        // The undefined bytes must come back as well, so even the lossy conversion may not turn
        // their C1 controls into "?".
        EXPECT_EQ(utf8ToCp1254(utf8), byteText(b));
        EXPECT_EQ(utf8ToCp1254Lossy(utf8), byteText(b));
        EXPECT_EQ(utf8Length(utf8), 1u);
    }
    // The loop meets each byte once and every refused one must be in the list, so a count of seven
    // means the whole list was met.
    EXPECT_EQ(undefinedSeen, 7);
}

TEST(Cp1254, AllBytesInOneTextRoundTrip) {
    std::string all;
    // Counting down puts NUL last, where losing it would still show as a length of 255.
    for (int b = 255; b >= 0; --b) {
        all += static_cast<char>(b);
    }
    const std::string utf8 = cp1254ToUtf8(all);
    EXPECT_EQ(utf8Length(utf8), 256u);
    EXPECT_EQ(utf8ToCp1254(utf8), all);
}

TEST(Cp1254, TurkishLettersAndEuro) {
    struct Row {
        const char* utf8;
        const char* cp1254;
    };
    const Row rows[] = {
        {"ğĞıİşŞ", "\xF0\xD0\xFD\xDD\xFE\xDE"},
        {"çÇöÖüÜ", "\xE7\xC7\xF6\xD6\xFC\xDC"},
        {"€", "\x80"},
        {"Ÿ", "\x9F"},
        {"İşlenemeyen Fotoğraf Sayısı : 3", "\xDD\xFElenemeyen Foto\xF0raf Say\xFDs\xFD : 3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.utf8);
        EXPECT_EQ(cp1254ToUtf8(row.cp1254), row.utf8);
        EXPECT_EQ(utf8ToCp1254(row.utf8), std::string(row.cp1254));
        EXPECT_EQ(utf8ToCp1254Lossy(row.utf8), row.cp1254);
    }
}

TEST(Cp1254, CharactersTheCodePageLacks) {
    struct Row {
        const char* utf8;
        const char* lossy;
    };
    const Row rows[] = {
        {"日", "?"},
        {"a日b", "a?b"},
        {"Ž", "?"},                 // in 1252, not in 1254
        {"\xF0\x9F\x93\xB7", "?"},  // a four-byte character (camera emoji)
        {"ā", "?"},
    };
    // One lacking character makes the strict conversion refuse the whole text, while the lossy one
    // writes a single "?" per character, not per byte: the three bytes of "日" give one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.utf8);
        EXPECT_EQ(utf8ToCp1254(row.utf8), std::nullopt);
        EXPECT_EQ(utf8ToCp1254Lossy(row.utf8), row.lossy);
    }
}

TEST(Cp1254, InvalidUtf8) {
    struct Row {
        std::string utf8;
        std::string lossy;   // one '?' per invalid byte
        std::size_t length;  // an invalid byte counts as one character
    };
    // Some literals are split because a hex escape takes every hex digit after it: "\x80b" would
    // be one oversized escape, not a byte and a "b".
    const Row rows[] = {
        {"\xFF", "?", 1},
        {"a\x80"
         "b",
         "a?b", 3},        // lone continuation byte
        {"\xC4", "?", 1},  // truncated at the end
        {"\xC4"
         "A",
         "?A", 2},                                            // lead byte without continuation
        {"\xC0\xAF", "??", 2},                                // overlong "/"
        {"\xE0\x80\xAF", "???", 3},                           // overlong three-byte "/"
        {"\xED\xA0\x80", "???", 3},                           // surrogate half
        {"\xF4\x90\x80\x80", "????", 4},                      // beyond U+10FFFF
        {"\xE2\x82", "??", 2},                                // "€" cut short
        {std::string("x\0y", 3), std::string("x\0y", 3), 3},  // NUL is a character
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.utf8));
        // A "?" in the expected text marks the row as broken UTF-8; this works as long as no row
        // has a real question mark in its input.
        const bool valid = row.lossy.find('?') == std::string::npos;
        EXPECT_EQ(utf8ToCp1254(row.utf8).has_value(), valid);
        EXPECT_EQ(utf8ToCp1254Lossy(row.utf8), row.lossy);
        EXPECT_EQ(utf8Length(row.utf8), row.length);
    }
}

TEST(Cp1254, ConversionsDoNotCutLongTexts) {
    const std::string longText(1000, '\xFD');  // "ı" a thousand times
    const std::string utf8 = cp1254ToUtf8(longText);
    // "ı" takes two bytes in UTF-8, so 1000 characters become 2000 bytes.
    EXPECT_EQ(utf8.size(), 2000u);
    EXPECT_EQ(utf8ToCp1254(utf8), longText);
    EXPECT_EQ(utf8ToCp1254Lossy(utf8), longText);
}

TEST(Cp1254, Utf8LeftCountsCharactersNeverSplittingOne) {
    struct Row {
        std::string text;
        std::size_t count;
        std::string expected;
    };
    // The count is in characters as utf8Length counts them, not in bytes: two characters of "ğüş"
    // are four bytes. A count past the end returns the whole text.
    const Row rows[] = {
        {"", 5, ""},
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"ğüş", 2, "ğü"},
        {"a€b", 2, "a€"},
        {"日本", 1, "日"},
        {"\xF0\x9F\x93\xB7x", 1, "\xF0\x9F\x93\xB7"},
        {"\xFF\xFEz", 2, "\xFF\xFE"},  // invalid bytes count one each
        {"\xE2\x82z", 1, "\xE2"},      // a cut-short character is two bytes
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.text) + " " + std::to_string(row.count));
        EXPECT_EQ(utf8Left(row.text, row.count), row.expected);
    }
}

TEST(Cp1254, Utf8LeftAt255KeepsWholeTurkishCharacters) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += "ş";
    }
    // 300 letters of two bytes each are cut to 255 letters, or 510 bytes. A cut at 255 bytes would
    // keep 127 letters and half of the next, which the strict conversion below would refuse.
    const std::string cut = utf8Left(text, 255);
    EXPECT_EQ(utf8Length(cut), 255u);
    EXPECT_EQ(cut.size(), 510u);
    EXPECT_TRUE(utf8ToCp1254(cut).has_value());
}

}  // namespace
}  // namespace fb
