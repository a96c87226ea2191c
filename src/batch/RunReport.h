// What a run wrote, for the user to keep: one row per photo as CSV or as
// JSON lines, and the totals the command line closes a run with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "BatchRun.h"

namespace fb {

enum class ReportFormat {
    Csv,        // RFC 4180: a header row, fields quoted where needed, CRLF line ends
    JsonLines,  // one JSON object a line
};

// CSV for a file name ending in ".csv" in any letter case, JSON lines for
// any other.
ReportFormat reportFormatFor(std::string_view path);

// The rows of a run's photos, in the order they were done. A photo whose
// output a later photo of the run replaced keeps its row, which then names
// that later photo: its output file is no longer the one on disk.
class RunReport {
  public:
    void add(const PhotoRecord& record);
    [[nodiscard]] std::string text(ReportFormat format) const;

  private:
    struct Row {
        PhotoRecord record;
        std::string replacedBy;  // the later photo's source path
    };
    std::vector<Row> rows_;
    std::unordered_map<std::string, std::size_t> writtenAt_;  // output path -> row
};

// The photos written or copied, their bytes before and after, and how many
// of them are over the size limit.
struct RunTotals {
    int photos = 0;
    std::int64_t sourceBytes = 0;
    std::int64_t outputBytes = 0;
    std::int64_t limitBytes = 0;  // 0: no limit
    int overLimit = 0;

    void add(const PhotoRecord& record);
};

// The closing line, in the user's language: "Toplam boyut: önce 50.512.345
// bayt (48,2 MB), sonra 10.123.456 bayt (9,7 MB); 150K sınırını aşan
// fotoğraf: 2" (without a limit: "; boyut sınırı yok").
std::string totalsLine(const RunTotals& totals);

// A whole number with "." between groups of three digits: 50.512.345.
std::string groupedNumber(std::int64_t value);

// JSON's string for bytes that should be UTF-8: quotes, backslashes and
// control characters escaped (and U+2028, U+2029, which JavaScript cannot
// hold in a string); each byte that is not part of valid UTF-8 becomes
// U+FFFD. `valid` tells whether there was none.
std::string jsonString(std::string_view bytes, bool* valid = nullptr);

// Standard base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

}  // namespace fb
