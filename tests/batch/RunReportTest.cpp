// The report of a run as a user's spreadsheet or script reads it: CSV by RFC
// 4180 and JSON lines that stay valid JSON whatever bytes a file name holds,
// and the totals of the closing line.
#include <gtest/gtest.h>

#include "RunReport.h"

namespace fb {
namespace {

// Each row goes through jsonString once, comparing both the quoted text it returns and the flag it
// sets through the pointer. One U+FFFD stands for each bad byte, not for each bad sequence: F4 90
// 80 80, which would decode past U+10FFFF, becomes four of them.
TEST(RunReport, JsonStringsEscapeWhatJsonMustAndReplaceBytesThatAreNoUtf8) {
    struct Row {
        std::string bytes;
        // Includes the surrounding quotes, since jsonString returns a complete JSON token.
        std::string json;
        // False as soon as one byte had to be replaced. Escaping alone keeps it true, because an
        // escaped name can still be read back exactly.
        bool valid;
    };
    // Names holding a NUL need the explicit length, or the literal would end there. 0x7F stays as
    // it is, since JSON demands escapes only below 0x20; U+2028 and U+2029 are escaped although
    // JSON allows them raw.
    const std::vector<Row> rows{
        {"/foto/Tatil/IMG_0001.jpg", R"("/foto/Tatil/IMG_0001.jpg")", true},
        {"Kış ğüşİ.jpg", R"("Kış ğüşİ.jpg")", true},
        {"\xF0\x9F\x93\xB7.jpg", "\"\xF0\x9F\x93\xB7.jpg\"", true},  // U+1F4F7, four bytes
        {"a\"b\\c", R"("a\"b\\c")", true},
        {"line\nbreak\r\ttab", R"("line\nbreak\r\ttab")", true},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\"", true},
        {std::string("nul\0byte", 8), R"("nul\u0000byte")", true},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")", true},
        // Latin-1 names from an old camera or archive: each stray byte is
        // U+FFFD.
        {"K\xFD\xFE.jpg", "\"K\xEF\xBF\xBD\xEF\xBF\xBD.jpg\"", false},
        {"cut\xC3", "\"cut\xEF\xBF\xBD\"", false},                            // sequence cut short
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", false},                  // overlong "/"
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},  // a surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", false},  // three bytes expected, two there
    };
    for (const Row& row : rows) {
        // Starts as the opposite of the expected answer, so a jsonString that leaves the flag
        // untouched fails in both directions.
        bool valid = !row.valid;
        EXPECT_EQ(jsonString(row.bytes, &valid), row.json) << row.json;
        EXPECT_EQ(valid, row.valid) << row.json;
    }
}

// The lengths run through all three remainders: one byte left over pads with "==", two with "=",
// none with nothing. The last row, 4B FD FE, splits into the six-bit values 18, 63, 55, 62 and so
// reaches both "/" and "+"; it also needs bytes above 0x7F to be taken as unsigned.
TEST(RunReport, Base64OfRfc4648) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"K\xFD\xFE", "S/3+"},
    };
    for (const auto& [bytes, text] : rows) {
        EXPECT_EQ(base64(bytes), text) << text;
    }
}

// Case is ignored, only the last ending counts, and the dot is part of it: a file named just "csv"
// gets JSON lines, the format for every other name here.
TEST(RunReport, CsvOnlyForANameEndingInCsv) {
    EXPECT_EQ(reportFormatFor("rapor.csv"), ReportFormat::Csv);
    EXPECT_EQ(reportFormatFor("/tmp/RAPOR.Csv"), ReportFormat::Csv);
    EXPECT_EQ(reportFormatFor("rapor.jsonl"), ReportFormat::JsonLines);
    EXPECT_EQ(reportFormatFor("rapor.csv.json"), ReportFormat::JsonLines);
    EXPECT_EQ(reportFormatFor("csv"), ReportFormat::JsonLines);
}

// A record of each kind, with names that need quoting, a later photo that
// replaces the first one's output, and dates of names by date.
std::vector<PhotoRecord> records() {
    // The order of the records matters: the copy has to come after this photo, whose output path
    // it takes over. This record itself says nothing of being replaced.
    PhotoRecord written;
    written.sourcePath = "/foto/Tatil, \"yaz\"/IMG_0001.jpg";
    written.outputPath = "/web/Tatil, \"yaz\"/00000001.JPG";
    written.action = PhotoAction::Written;
    written.sourceWidth = 4000;
    written.sourceHeight = 3000;
    written.outputWidth = 800;
    written.outputHeight = 600;
    written.sourceBytes = 5123456;
    written.outputBytes = 150000;
    written.quality = 83;
    written.limitBytes = 150 * 1024;
    // 150000 bytes against a limit of 153600.
    written.withinLimit = true;
    // The fraction is in nanoseconds and the offset in minutes: 250000000 and 180 are reported as
    // ".25" and "+03:00".
    written.date = PhotoDate{{2024, 5, 12, 14, 30, 0, 250000000, 180}, DateSource::Exif};

    // The action is not set here, so the expected "failed" rests on the default of PhotoRecord, as
    // do the empty sizes, quality and limit verdict.
    PhotoRecord failed;
    failed.sourcePath = "/foto/Tatil/sat\xFDr\nbozuk.jpg";  // a Latin-1 byte and a line break
    failed.outputPath = "/web/Tatil/sat\xFDr\nbozuk.jpg";
    failed.sourceBytes = 17;
    failed.limitBytes = 150 * 1024;
    failed.failure = "okunamadı (JPEG değil)";

    PhotoRecord copied;
    copied.sourcePath = "/foto/Tatil, \"yaz\"/DSC_0001.jpg";
    copied.outputPath = written.outputPath;
    copied.action = PhotoAction::Copied;
    copied.replacedSource = written.sourcePath;
    copied.sourceWidth = copied.outputWidth = 640;
    copied.sourceHeight = copied.outputHeight = 480;
    copied.sourceBytes = copied.outputBytes = 200000;
    copied.limitBytes = 150 * 1024;
    // 200000 bytes exceed the 153600 of the limit, which makes this the one photo that the totals
    // count as over it.
    copied.withinLimit = false;
    // A leap second must pass through as 60. The negative offset that is no whole hour checks that
    // sign, hours and minutes are split properly: -330 is "-05:30", where rounding the hours down
    // would give -06.
    copied.date = PhotoDate{{1999, 12, 31, 23, 59, 60, 0, -330}, DateSource::Xmp};

    // Found up to date by an update: nothing was read, the output is as it
    // was, and it counts in no total.
    PhotoRecord skipped;
    skipped.sourcePath = "/foto/Kis/IMG_0002.jpg";
    skipped.outputPath = "/web/Kis/00000002.JPG";
    skipped.action = PhotoAction::Skipped;
    skipped.sourceBytes = 300000;
    skipped.outputBytes = 90000;
    // The limit is known but withinLimit stays unset, so the report must leave the verdict empty
    // rather than work it out from the bytes.
    skipped.limitBytes = 150 * 1024;
    // Without an offset the date is reported with no zone at all, neither "Z" nor "+00:00".
    skipped.date = PhotoDate{{2024, 1, 2, 3, 4, 5, 0, std::nullopt}, DateSource::File};
    return {written, failed, copied, skipped};
}

// Reads RFC 4180 CSV: quoted fields may hold commas, doubled quotes and
// line breaks; records end in CRLF.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    // There is always a last row with a last field to append to, from the first character on.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Taken anew for each character, because adding a field or a row may move the strings in
        // memory.
        std::string& field = rows.back().back();
        if (quoted) {
            // Looks one character ahead: a doubled quote is one literal quote and both are
            // consumed, while a single one closes the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            EXPECT_TRUE(field.empty()) << "a quote inside an unquoted field";
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r') {
            // Safe on the last character too: indexing a std::string at its size gives a NUL, so a
            // CR at the very end fails the check.
            EXPECT_EQ(text[i + 1], '\n') << "a bare CR";
            ++i;
            // A new row holding one empty field, not a field with the value 1.
            rows.emplace_back(1);
        } else {
            EXPECT_NE(c, '\n') << "a bare LF outside quotes";
            field += c;
        }
    }
    EXPECT_FALSE(quoted);
    // The final CRLF has opened one more row, which must still be untouched; it is dropped before
    // returning.
    EXPECT_EQ(rows.back(), std::vector<std::string>(1));  // the text ends with CRLF
    rows.pop_back();
    return rows;
}

TEST(RunReport, CsvRowsReadBackFieldByField) {
    RunReport report;
    for (const PhotoRecord& record : records()) {
        report.add(record);
    }
    // The text is made only after all records are added: the first row's replaced_by comes from
    // the third record.
    const auto rows = parseCsv(report.text(ReportFormat::Csv));
    // CSV carries the Latin-1 byte unchanged and has no base64 columns; whatever is unknown is an
    // empty field, never 0 or -1.
    const std::vector<std::vector<std::string>> expected{
        {"source", "output", "action", "replaced_earlier", "replaced_by", "source_width",
         "source_height", "output_width", "output_height", "source_bytes", "output_bytes",
         "quality", "within_limit", "failure", "date_source", "date_taken"},
        {"/foto/Tatil, \"yaz\"/IMG_0001.jpg", "/web/Tatil, \"yaz\"/00000001.JPG", "written", "",
         "/foto/Tatil, \"yaz\"/DSC_0001.jpg", "4000", "3000", "800", "600", "5123456", "150000",
         "83", "yes", "", "exif", "2024-05-12T14:30:00.25+03:00"},
        {"/foto/Tatil/sat\xFDr\nbozuk.jpg", "/web/Tatil/sat\xFDr\nbozuk.jpg", "failed", "", "", "",
         "", "", "", "17", "", "", "", "okunamadı (JPEG değil)", "", ""},
        {"/foto/Tatil, \"yaz\"/DSC_0001.jpg", "/web/Tatil, \"yaz\"/00000001.JPG", "copied",
         "/foto/Tatil, \"yaz\"/IMG_0001.jpg", "", "640", "480", "640", "480", "200000", "200000",
         "", "no", "", "xmp", "1999-12-31T23:59:60-05:30"},
        {"/foto/Kis/IMG_0002.jpg", "/web/Kis/00000002.JPG", "skipped", "", "", "", "", "", "",
         "300000", "90000", "", "", "", "file", "2024-01-02T03:04:05"},
    };
    EXPECT_EQ(rows, expected);
}

TEST(RunReport, JsonLinesAreOneObjectALineWithNullsAndExactBytesWhereUtf8Fails) {
    RunReport report;
    for (const PhotoRecord& record : records()) {
        report.add(record);
    }
    // The raw strings need the delimiter j because the failure text ends in a parenthesis followed
    // by a quote, which would close a plain one. The U+FFFD bytes stand in ordinary literals
    // between them, as raw strings do not process escapes. The base64 keys appear only on the line
    // whose paths are not valid UTF-8.
    const std::string expected =
        R"j({"source":"/foto/Tatil, \"yaz\"/IMG_0001.jpg","output":"/web/Tatil, \"yaz\"/00000001.JPG",)j"
        R"j("action":"written","replaced_earlier":null,"replaced_by":"/foto/Tatil, \"yaz\"/DSC_0001.jpg",)j"
        R"j("source_width":4000,"source_height":3000,"output_width":800,"output_height":600,)j"
        R"j("source_bytes":5123456,"output_bytes":150000,"quality":83,"within_limit":true,"failure":null,)j"
        R"j("date_source":"exif","date_taken":"2024-05-12T14:30:00.25+03:00"})j"
        "\n"
        R"j({"source":"/foto/Tatil/sat)j"
        "\xEF\xBF\xBD"
        R"j(r\nbozuk.jpg","output":"/web/Tatil/sat)j"
        "\xEF\xBF\xBD"
        R"j(r\nbozuk.jpg","action":"failed","replaced_earlier":null,"replaced_by":null,)j"
        R"j("source_width":null,"source_height":null,"output_width":null,"output_height":null,)j"
        R"j("source_bytes":17,"output_bytes":null,"quality":null,"within_limit":null,)j"
        R"j("failure":"okunamadı (JPEG değil)","date_source":null,"date_taken":null,)j"
        R"j("source_base64":"L2ZvdG8vVGF0aWwvc2F0/XIKYm96dWsuanBn",)j"
        R"j("output_base64":"L3dlYi9UYXRpbC9zYXT9cgpib3p1ay5qcGc="})j"
        "\n"
        R"j({"source":"/foto/Tatil, \"yaz\"/DSC_0001.jpg","output":"/web/Tatil, \"yaz\"/00000001.JPG",)j"
        R"j("action":"copied","replaced_earlier":"/foto/Tatil, \"yaz\"/IMG_0001.jpg","replaced_by":null,)j"
        R"j("source_width":640,"source_height":480,"output_width":640,"output_height":480,)j"
        R"j("source_bytes":200000,"output_bytes":200000,"quality":null,"within_limit":false,"failure":null,)j"
        R"j("date_source":"xmp","date_taken":"1999-12-31T23:59:60-05:30"})j"
        "\n"
        R"j({"source":"/foto/Kis/IMG_0002.jpg","output":"/web/Kis/00000002.JPG","action":"skipped",)j"
        R"j("replaced_earlier":null,"replaced_by":null,"source_width":null,"source_height":null,)j"
        R"j("output_width":null,"output_height":null,"source_bytes":300000,"output_bytes":90000,)j"
        R"j("quality":null,"within_limit":null,"failure":null,"date_source":"file",)j"
        R"j("date_taken":"2024-01-02T03:04:05"})j"
        "\n";
    EXPECT_EQ(report.text(ReportFormat::JsonLines), expected);
}

TEST(RunReport, TotalsCountWhatWasWrittenOrCopied) {
    RunTotals totals;
    for (const PhotoRecord& record : records()) {
        totals.add(record);
    }
    // The written and the copied photo. The first still counts in full although its output was
    // replaced later, while the failed photo's 17 bytes and the skipped one's 300000 are left out.
    EXPECT_EQ(totals.photos, 2);
    EXPECT_EQ(totals.sourceBytes, 5123456 + 200000);
    EXPECT_EQ(totals.outputBytes, 150000 + 200000);
    EXPECT_EQ(totals.overLimit, 1);
    EXPECT_EQ(totals.limitBytes, 150 * 1024);
    EXPECT_EQ(groupedNumber(0), "0");
    EXPECT_EQ(groupedNumber(999), "999");
    // The first value that needs a separator, a dot as in Turkish; the last row below is too large
    // for 32 bits.
    EXPECT_EQ(groupedNumber(1000), "1.000");
    EXPECT_EQ(groupedNumber(50512345), "50.512.345");
    EXPECT_EQ(groupedNumber(1234567890123), "1.234.567.890.123");
}

}  // namespace
}  // namespace fb
