/*
 * Asks a run's questions on the terminal and prints its log, messages and progress. The progress
 * line stands on err without a line break, so printLine erases it, writes to out and draws it
 * again, as both streams may show on one terminal. progress stores the latest counts in last_,
 * from which each redraw works out speed and time left. photoDone feeds the totals and, when there
 * is one, the report, which must outlive its use here.
 */
#include "ConsoleFrontEnd.h"

#include <unistd.h>

#include <cctype>
#include <string>

namespace fb::cli {
namespace {

constexpr const char* kNoTerminalLine =
    "fotobatch-cli: soru yanıtlanamadı, uçbirim yok; sorulara Evet demek için --yes ekleyin";

bool isTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

std::string lowerAscii(std::string_view text) {
    std::string lower;
    for (char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// The Turkish i letters fold to "i": typed in capitals, "hayır" is "HAYIR",
// which lowerAscii makes "hayir"; "HAYİR" comes from a Turkish upper-casing
// of "hayir".
std::string foldTurkishI(std::string text) {
    for (std::string_view letter : {std::string_view("\xC4\xB1"), std::string_view("\xC4\xB0")}) {
        for (auto at = text.find(letter); at != std::string::npos; at = text.find(letter, at)) {
            text.replace(at, letter.size(), "i");
        }
    }
    return text;
}

// Rounds to the nearest second, so 59.6 gives "1:00". Hours appear from 3600 seconds on: 3725
// gives "1:02:05".
std::string formatDuration(double seconds) {
    long total = static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

}  // namespace

// A blank reply is not a No. The word must match in full: " H " counts, "nope" doesn't.
bool isNoAnswer(std::string_view reply) {
    auto begin = reply.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) {
        return false;
    }
    auto end = reply.find_last_not_of(" \t\r\n");
    std::string word = foldTurkishI(lowerAscii(reply.substr(begin, end - begin + 1)));
    return word == "h" || word == "hayir" || word == "n" || word == "no";
}

ConsolePrompter::ConsolePrompter(bool answerYes, std::FILE* in, std::FILE* out, std::FILE* err)
    : answerYes_(answerYes), in_(in), out_(out), err_(err) {}

void ConsolePrompter::stopMessage(const std::string& text) {
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

Answer ConsolePrompter::question(const std::string& text) {
    // answerYes_ is tested first, so --yes also works when the input is a pipe or a file.
    if (!answerYes_ && !isTerminal(in_)) {
        std::fprintf(err_, "%s\n%s\n", text.c_str(), kNoTerminalLine);
        std::fflush(err_);
        return Answer::No;
    }
    std::fprintf(err_, "%s [E/h] ", text.c_str());
    if (answerYes_) {
        std::fprintf(err_, "E\n");
        std::fflush(err_);
        return Answer::Yes;
    }
    std::fflush(err_);
    std::string reply;
    int c = std::fgetc(in_);
    for (; c != EOF && c != '\n'; c = std::fgetc(in_)) {
        reply += static_cast<char>(c);
    }
    // Input that ends after some characters is judged by those characters. With none it counts as
    // No, unlike a bare Enter, whose empty reply goes on as Yes.
    if (c == EOF && reply.empty()) {
        // Ctrl+D: the user closed the input instead of answering.
        std::fprintf(err_, "\n");
        std::fflush(err_);
        return Answer::No;
    }
    return isNoAnswer(reply) ? Answer::No : Answer::Yes;
}

// A two-byte C1 character is escaped whole: C2 9B becomes \xC2\x9B, while C2 A9 is printable and
// passes through. A line break becomes \x0A, so the text stays on one line.
std::string escapeControlCharacters(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    auto escape = [&shown](unsigned char byte) {
        // Room for four characters and the terminating null.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        shown += hex;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            escape(byte);
            escape(static_cast<unsigned char>(text[++i]));
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

ConsoleListener::ConsoleListener(std::FILE* out, std::FILE* err, RunReport* report)
    : out_(out),
      err_(err),
      report_(report),
      showProgress_(isTerminal(err)),
      outIsTerminal_(isTerminal(out)) {}

// A run that ends without a summary can leave the progress line standing.
ConsoleListener::~ConsoleListener() {
    clearProgress();
}

void ConsoleListener::printLine(const std::string& text) {
    clearProgress();
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
    drawProgress();
}

void ConsoleListener::printNames(const std::string& text) {
    printLine(outIsTerminal_ ? escapeControlCharacters(text) : text);
}

void ConsoleListener::logLine(const std::string& line) {
    printNames(line);
}

void ConsoleListener::qualityChanged(int) {}

void ConsoleListener::qualityStopMessage(const std::string& text) {
    printNames(text);
}

void ConsoleListener::qualityLoweredMessage(const std::string& text) {
    printLine(text);
}

void ConsoleListener::summary(const std::string& text) {
    last_.total = 0;  // the run is over: no progress line after the summary
    printLine(text);
}

void ConsoleListener::progress(const RunProgress& progress) {
    last_ = progress;
    clearProgress();
    drawProgress();
}

void ConsoleListener::photoDone(const PhotoRecord& record) {
    totals_.add(record);
    if (report_ != nullptr) {
        report_->add(record);
    }
}

// Returns to the first column and erases to the end of the line. progressShown_ is set in
// drawProgress alone, so nothing is sent when err isn't a terminal.
void ConsoleListener::clearProgress() {
    if (progressShown_) {
        std::fprintf(err_, "\r\033[K");
        std::fflush(err_);
        progressShown_ = false;
    }
}

void ConsoleListener::drawProgress() {
    // With no photo done there is no speed to estimate from; a total of 0 is how summary switches
    // the line off.
    if (!showProgress_ || last_.total == 0 || last_.done == 0) {
        return;
    }
    // Time counts from the listener's construction. With 10 of 40 photos done after 5 seconds, the
    // rate is 2.0 and the 30 left take 15 seconds, shown as "0:15".
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double rate = elapsed > 0 ? last_.done / elapsed : 0;
    double left = rate > 0 ? (last_.total - last_.done) / rate : 0;
    std::fprintf(err_, "%d/%d fotoğraf  %.1f fotoğraf/sn  kalan %s", last_.done, last_.total, rate,
                 formatDuration(left).c_str());
    std::fflush(err_);
    progressShown_ = true;
}

}  // namespace fb::cli
