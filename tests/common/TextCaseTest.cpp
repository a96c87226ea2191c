// Turkish letter case: both letter tables byte by byte with the keep-Turkish
// flag set and clear, whole texts, and the trimming and modes of
// NormalizeCase. Texts are written in UTF-8 here and converted to code page
// 1254 at the boundary, as the program does.
#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Cp1254.h"
#include "TextCase.h"

namespace fb {
namespace {

// A text outside the code page is reported as a failure and replaced by an empty one, so the
// calling test runs on. EXPECT is needed here because the ASSERT macros only work in functions
// returning void.
ShortText cp(const std::string& utf8) {
    const auto converted = utf8ToCp1254(utf8);
    EXPECT_TRUE(converted.has_value()) << "not a code-page-1254 text: " << utf8;
    return converted.value_or(ShortText{});
}

std::string hex(unsigned char byte) {
    std::ostringstream out;
    // int{byte} makes the stream print a number; an unsigned char would be written as a character.
    // Byte 0x0A comes out as 0x0A, with its leading zero.
    out << "0x" << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << int{byte};
    return out.str();
}

// What one byte becomes under the flag set and the flag clear.
struct Mapping {
    unsigned char set;
    unsigned char clear;
};

using LetterTable = std::map<unsigned char, Mapping>;

// Adds plain letters, which map alike under both flags: 'a' is 0x61, and a shift of -0x20 gives
// 0x41, 'A'.
void addRange(LetterTable& table, char first, char last, int shift) {
    for (int c = first; c <= last; ++c) {
        const auto to = static_cast<unsigned char>(c + shift);
        table[static_cast<unsigned char>(c)] = {to, to};
    }
}

LetterTable upperTable() {
    LetterTable table;
    addRange(table, 'a', 'h', -0x20);
    addRange(table, 'j', 'z', -0x20);
    table[0x69] = {0xDD, 0x49};  // i
    table[0xFD] = {0x49, 0x49};  // ı
    table[0xDD] = {0xDD, 0x49};  // İ
    table[0xE7] = {0xC7, 0x43};  // ç
    table[0xC7] = {0xC7, 0x43};  // Ç
    table[0xF0] = {0xD0, 0x47};  // ğ
    table[0xD0] = {0xD0, 0x47};  // Ğ
    table[0xF6] = {0xD6, 0x4F};  // ö
    table[0xD6] = {0xD6, 0x4F};  // Ö
    table[0xFE] = {0xDE, 0x53};  // ş
    table[0xDE] = {0xDE, 0x53};  // Ş
    table[0xFC] = {0xDC, 0x55};  // ü
    table[0xDC] = {0xDC, 0x55};  // Ü
    return table;
}

LetterTable lowerTable() {
    LetterTable table;
    addRange(table, 'A', 'H', 0x20);
    addRange(table, 'J', 'Z', 0x20);
    table[0x49] = {0xFD, 0x69};  // I
    // İ becomes i under both flags; adding 0x20 would give 0xFD, the dotless ı.
    table[0xDD] = {0x69, 0x69};  // İ
    table[0xFD] = {0xFD, 0x69};  // ı
    table[0xC7] = {0xE7, 0x63};  // Ç
    table[0xE7] = {0xE7, 0x63};  // ç
    table[0xD0] = {0xF0, 0x67};  // Ğ
    table[0xF0] = {0xF0, 0x67};  // ğ
    table[0xD6] = {0xF6, 0x6F};  // Ö
    table[0xF6] = {0xF6, 0x6F};  // ö
    table[0xDE] = {0xFE, 0x73};  // Ş
    table[0xFE] = {0xFE, 0x73};  // ş
    table[0xDC] = {0xFC, 0x75};  // Ü
    table[0xFC] = {0xFC, 0x75};  // ü
    return table;
}

using CaseFunction = ShortText (*)(std::string_view, bool);

// One run of the table test: the function under test and the builder of its expected rows. The
// name goes into the test's name and its failure messages.
struct LetterTableCase {
    const char* name;
    CaseFunction convert;
    LetterTable (*table)();
};

class LetterCaseTable : public ::testing::TestWithParam<LetterTableCase> {};

// Every one of the 256 bytes, alone and inside a text: the table's rows with
// the flag set and clear, and every other byte unchanged under both.
TEST_P(LetterCaseTable, MapsEveryByteByTheTable) {
    const LetterTable table = GetParam().table();
    const CaseFunction convert = GetParam().convert;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const auto row = table.find(byte);
        // A byte without a row is expected back unchanged, so the test also catches letters
        // converted by mistake.
        const Mapping expected = row == table.end() ? Mapping{byte, byte} : row->second;
        for (const bool keep : {true, false}) {
            const unsigned char want = keep ? expected.set : expected.clear;
            const ShortText alone(1, static_cast<char>(byte));
            EXPECT_EQ(convert(alone, keep), ShortText(1, static_cast<char>(want)))
                << GetParam().name << " of " << hex(byte) << ", flag " << keep;
            // The digits around the byte have no row, so they must stay as they are, and the byte
            // must convert the same way when it is neither first nor last.
            const ShortText inside = "1" + alone + "2";
            EXPECT_EQ(convert(inside, keep), "1" + ShortText(1, static_cast<char>(want)) + "2")
                << GetParam().name << " of " << hex(byte) << " inside a text, flag " << keep;
        }
    }
}

// TurkishUpper and TurkishLower also have a form for a single character; the type of the convert
// member selects the text form here. The last argument names each run, and Google Test accepts
// only letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(
    Tables, LetterCaseTable,
    ::testing::Values(LetterTableCase{"TurkishUpper", &TurkishUpper, &upperTable},
                      LetterTableCase{"TurkishLower", &TurkishLower, &lowerTable}),
    [](const auto& info) { return std::string(info.param.name); });

// The table test covers the text forms only. Comparing the character forms with them for every
// byte extends its result to both.
TEST(TurkishCase, CharacterFormsAgreeWithTextForms) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        for (const bool keep : {true, false}) {
            EXPECT_EQ(ShortText(1, TurkishUpper(c, keep)), TurkishUpper(ShortText(1, c), keep))
                << hex(static_cast<unsigned char>(b));
            EXPECT_EQ(ShortText(1, TurkishLower(c, keep)), TurkishLower(ShortText(1, c), keep))
                << hex(static_cast<unsigned char>(b));
        }
    }
}

TEST(TurkishCase, ConvertsWholeTexts) {
    struct Row {
        const char* text;
        bool keep;
        const char* upper;
        const char* lower;
    };
    // Each text is converted in both directions from the same mixed-case source. Letters with a
    // circumflex have no row in the tables, so "hâlâ" becomes "HâLâ" in capitals, and a clear flag
    // does not strip them either.
    const std::vector<Row> rows = {
        {"Iğdır'da çiçek, Şişli'de üzüm; İzmir ÖĞLE", true,
         "IĞDIR'DA ÇİÇEK, ŞİŞLİ'DE ÜZÜM; İZMİR ÖĞLE", "ığdır'da çiçek, şişli'de üzüm; izmir öğle"},
        {"Iğdır'da çiçek, Şişli'de üzüm; İzmir ÖĞLE", false,
         "IGDIR'DA CICEK, SISLI'DE UZUM; IZMIR OGLE", "igdir'da cicek, sisli'de uzum; izmir ogle"},
        // The other accented letters of the code page are never touched.
        {"hâlâ Âdem îmân ûlû Î Û é É ß ÿ Ÿ", true, "HâLâ ÂDEM îMâN ûLû Î Û é É ß ÿ Ÿ",
         "hâlâ Âdem îmân ûlû Î Û é É ß ÿ Ÿ"},
        {"hâlâ Âdem îmân ûlû", false, "HâLâ ÂDEM îMâN ûLû", "hâlâ Âdem îmân ûlû"},
        {"", true, "", ""},
        {"12.345,- %", false, "12.345,- %", "12.345,- %"},
    };
    for (const Row& row : rows) {
        const ShortText text = cp(row.text);
        EXPECT_EQ(cp1254ToUtf8(TurkishUpper(text, row.keep)), row.upper)
            << row.text << ", flag " << row.keep;
        EXPECT_EQ(cp1254ToUtf8(TurkishLower(text, row.keep)), row.lower)
            << row.text << ", flag " << row.keep;
    }
}

TEST(TurkishCase, KeptTurkishLettersSurviveARoundTrip) {
    // With the flag set the dotted and the dotless i stay apart both ways.
    const ShortText small = cp("ıiçğöşü abc");
    const ShortText capital = cp("IİÇĞÖŞÜ ABC");
    EXPECT_EQ(TurkishUpper(small, true), capital);
    EXPECT_EQ(TurkishLower(capital, true), small);
    EXPECT_EQ(TurkishLower(TurkishUpper(small, true), true), small);
    EXPECT_EQ(TurkishUpper(TurkishLower(capital, true), true), capital);
}

TEST(TurkishCase, FlagClearLeavesNoTurkishLetter) {
    const ShortText turkish = cp("ÇçĞğİıIiÖöŞşÜü");
    for (const ShortText& result : {TurkishUpper(turkish, false), TurkishLower(turkish, false)}) {
        for (const char c : result) {
            // Bytes from 0x80 up fail both ranges whether char is signed or not, so one remaining
            // Turkish letter is enough to fail.
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                << "byte " << hex(static_cast<unsigned char>(c));
        }
    }
    EXPECT_EQ(TurkishUpper(turkish, false), "CCGGIIIIOOSSUU");
    EXPECT_EQ(TurkishLower(turkish, false), "ccggiiiioossuu");
}

TEST(TurkishCase, TextsAreCutTo255Characters) {
    // Every character has a case to change, so the result shows both that 255 are kept and that
    // the last of them was converted.
    const std::string longText(300, 'a');
    EXPECT_EQ(TurkishUpper(longText, true), std::string(kShortTextMax, 'A'));
    EXPECT_EQ(TurkishLower(std::string(300, 'A'), false), std::string(kShortTextMax, 'a'));
}

struct NormalizeRow {
    const char* text;
    std::uint8_t mode;
    bool keep;
    const char* expected;
};

// Rows are written in UTF-8: the input goes through cp() and the result is converted back, so a
// failure prints readable Turkish.
void expectNormalizes(const std::vector<NormalizeRow>& rows) {
    for (const NormalizeRow& row : rows) {
        EXPECT_EQ(cp1254ToUtf8(NormalizeCase(cp(row.text), row.mode, row.keep)), row.expected)
            << "\"" << row.text << "\", mode " << int{row.mode} << ", flag " << row.keep;
    }
}

// Has two blanks in front, three inside and one behind, so each mode is tested together with the
// trimming. The dotted i and the dotless ı show the effect of the flag.
constexpr const char* kAliYilmaz = "  ali   yılmaz ";

TEST(NormalizeCase, AppliesTheFourModes) {
    // The flag matters even where the case seems settled: the ı of "yılmaz" stays in "Ali Yılmaz"
    // when set and becomes i in "Ali Yilmaz" when clear.
    expectNormalizes({
        {kAliYilmaz, kCaseLastWordUpper, true, "Ali YILMAZ"},
        {kAliYilmaz, kCaseAllUpper, true, "ALİ YILMAZ"},
        {kAliYilmaz, kCaseCapitalised, true, "Ali Yılmaz"},
        {kAliYilmaz, kCaseAllLower, true, "ali yılmaz"},
        {kAliYilmaz, kCaseLastWordUpper, false, "Ali YILMAZ"},
        {kAliYilmaz, kCaseAllUpper, false, "ALI YILMAZ"},
        {kAliYilmaz, kCaseCapitalised, false, "Ali Yilmaz"},
        {kAliYilmaz, kCaseAllLower, false, "ali yilmaz"},
    });
}

TEST(NormalizeCase, ModesAboveThreeActAsAllCapitals) {
    for (const std::uint8_t mode : {4, 5, 200, 255}) {
        for (const bool keep : {true, false}) {
            for (const char* text : {kAliYilmaz, "iSTANBUL", "a.b", "  ", "ılgaz. dağı"}) {
                // This only shows that the two modes agree, not that either is right; the fixed
                // results below settle that.
                EXPECT_EQ(NormalizeCase(cp(text), mode, keep),
                          NormalizeCase(cp(text), kCaseAllUpper, keep))
                    << "\"" << text << "\", mode " << int{mode} << ", flag " << keep;
            }
        }
    }
    expectNormalizes({
        {kAliYilmaz, 4, true, "ALİ YILMAZ"},
        {"iSTANBUL", 255, true, "İSTANBUL"},
        {"iSTANBUL", 255, false, "ISTANBUL"},
    });
}

TEST(NormalizeCase, CapitalisesAfterAPoint) {
    // A point starts a new capital without a blank after it, so "dr.ali" becomes "Dr.Ali". Several
    // points in a row do no harm, and one at the end has nothing to capitalise. The all-lower mode
    // ignores points.
    expectNormalizes({
        {"a.b", kCaseLastWordUpper, true, "A.B"},
        {"a.b", kCaseCapitalised, true, "A.B"},
        {"a.b", kCaseAllUpper, true, "A.B"},
        {"a.b", kCaseAllLower, true, "a.b"},
        {"A.B", kCaseAllLower, false, "a.b"},
        {"dr.ali  veli", kCaseCapitalised, true, "Dr.Ali Veli"},
        {"ali.", kCaseCapitalised, true, "Ali."},
        {"..i", kCaseCapitalised, true, "..İ"},
        // Mode 0 keeps a point's capital inside the capitalised words.
        {"prof.dr. ali", kCaseLastWordUpper, true, "Prof.Dr. ALİ"},
    });
}

TEST(NormalizeCase, OneWordInModeZeroIsCapitalised) {
    // The last word goes into capitals only when another word stands before it. Blanks around a
    // single word do not count as one: "  iSTANBUL  " is still "İstanbul". The rest of the word is
    // lowered, not left as typed.
    expectNormalizes({
        {"iSTANBUL", kCaseLastWordUpper, true, "İstanbul"},
        {"iSTANBUL", kCaseLastWordUpper, false, "Istanbul"},
        {"  iSTANBUL  ", kCaseLastWordUpper, true, "İstanbul"},
        {"ISPARTA", kCaseLastWordUpper, true, "Isparta"},
        {"ıLGAZ", kCaseCapitalised, true, "Ilgaz"},
        {"ıLGAZ", kCaseCapitalised, false, "Ilgaz"},
    });
}

TEST(NormalizeCase, ModeZeroPutsOnlyTheLastWordInCapitals) {
    // The words before the last are lowered as well as capitalised, so "AHMET ALİ" becomes "Ahmet
    // Ali". The last word's first letter follows the flag: "ilhan" gives "İLHAN" when set and
    // "ILHAN" when clear.
    expectNormalizes({
        {"ahmet ali yılmaz", kCaseLastWordUpper, true, "Ahmet Ali YILMAZ"},
        {"AHMET ALİ yılmaz", kCaseLastWordUpper, true, "Ahmet Ali YILMAZ"},
        {"şule ilhan", kCaseLastWordUpper, true, "Şule İLHAN"},
        {"şule ilhan", kCaseLastWordUpper, false, "Sule ILHAN"},
        {"ışık ılık", kCaseCapitalised, true, "Işık Ilık"},
    });
}

TEST(NormalizeCase, TrimsBlanks) {
    // Blanks at both ends go, and a run between words shrinks to one: "   a    b   c   " becomes
    // "a b c".
    expectNormalizes({
        {"a  b", kCaseCapitalised, true, "A B"},
        {"   a    b   c   ", kCaseAllLower, true, "a b c"},
        {" x", kCaseAllLower, true, "x"},
        {"x ", kCaseAllUpper, true, "X"},
        // Only blanks are blanks: other separators neither trim nor capitalise.
        {"a-b_c", kCaseCapitalised, true, "A-b_c"},
    });
}

TEST(NormalizeCase, EmptyAndAllBlankTextsGiveTheEmptyText) {
    for (const std::uint8_t mode : {0, 1, 2, 3, 4, 255}) {
        for (const bool keep : {true, false}) {
            for (const char* text : {"", " ", "     "}) {
                // These texts are plain ASCII, the same bytes in UTF-8 and code page 1254, so they
                // need no cp().
                EXPECT_EQ(NormalizeCase(text, mode, keep), "")
                    << "\"" << text << "\", mode " << int{mode} << ", flag " << keep;
            }
        }
    }
    // The cut to 255 characters comes before the trimming. The first 255 are all blanks, so "abc"
    // is already gone; trimming first would have given "ABC".
    EXPECT_EQ(NormalizeCase(std::string(kShortTextMax, ' ') + "abc", kCaseAllUpper, true), "");
}

TEST(NormalizeCase, NeverLengthensAndCutsTo255) {
    EXPECT_EQ(NormalizeCase(std::string(300, 'a'), kCaseAllUpper, true),
              std::string(kShortTextMax, 'A'));
    // The whole text is one word, so only its first letter is a capital and the other 254 are
    // lowered.
    EXPECT_EQ(NormalizeCase(std::string(300, 'A'), kCaseCapitalised, true),
              "A" + std::string(kShortTextMax - 1, 'a'));
}

}  // namespace
}  // namespace fb
