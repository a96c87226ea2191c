// Reading and writing one value of an INI file the way the Windows
// profile-file functions do, keeping every other byte of the file as it was.
#include "IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "AtomicFile.h"
#include "Cp1254.h"

namespace fb {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// A value in matching quotes loses them, as GetPrivateProfileString does.
std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// One line of the file as it is on disk: its text and its own line ending
// ("\n", "\r\n", "\r" or none for a last line without one), so that lines
// nobody changes are written back exactly.
struct Line {
    std::string text;
    std::string ending;
};

enum class LineKind { Blank, Comment, Section, Key, Other };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;       // section or key name, trimmed
    std::string_view value;      // key value, trimmed, quotes still on
    std::size_t valueStart = 0;  // where the value begins in the line's text
};

ParsedLine parseLine(std::string_view text) {
    ParsedLine parsed;
    const std::string_view content = trimBlanks(text);
    if (content.empty()) {
        parsed.kind = LineKind::Blank;
        return parsed;
    }
    if (content.front() == ';' || content.front() == '#') {
        parsed.kind = LineKind::Comment;
        return parsed;
    }
    if (content.front() == '[') {
        const std::size_t close = content.find(']');
        if (close != std::string_view::npos) {
            parsed.kind = LineKind::Section;
            parsed.name = trimBlanks(content.substr(1, close - 1));
            return parsed;
        }
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return parsed;
    }
    parsed.name = trimBlanks(text.substr(0, equals));
    if (parsed.name.empty()) {
        return parsed;
    }
    parsed.kind = LineKind::Key;
    std::size_t start = equals + 1;
    while (start < text.size() && isBlank(text[start])) {
        ++start;
    }
    parsed.valueStart = start;
    parsed.value = trimBlanks(text.substr(start));
    return parsed;
}

struct Document {
    bool utf8 = false;        // the file began with a byte-order mark
    std::string lineEnding;   // the style new lines get
    std::vector<Line> lines;  // decoded to UTF-8
};

// A line ends at "\n", "\r\n" or a "\r" alone, as the profile functions
// read it; a value can thus never hold a line break.
std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const std::size_t breakAt = text.find_first_of("\r\n");
        if (breakAt == std::string_view::npos) {
            lines.push_back({std::string(text), ""});
            break;
        }
        const std::size_t endLength = text.substr(breakAt).starts_with("\r\n") ? 2 : 1;
        lines.push_back(
            {std::string(text.substr(0, breakAt)), std::string(text.substr(breakAt, endLength))});
        text.remove_prefix(breakAt + endLength);
    }
    return lines;
}

Document parseDocument(std::string_view bytes) {
    Document doc;
    std::string text;
    if (bytes.starts_with(kUtf8Bom)) {
        doc.utf8 = true;
        text = std::string(bytes.substr(kUtf8Bom.size()));
    } else {
        text = cp1254ToUtf8(bytes);
    }
    doc.lines = splitLines(text);
    // New lines take the ending of the file's first line.
    doc.lineEnding =
        !doc.lines.empty() && !doc.lines.front().ending.empty() ? doc.lines.front().ending : "\n";
    return doc;
}

enum class ReadStatus { Ok, Missing, Failed };

// The whole file, or why not.
ReadStatus readBytes(const std::string& path, std::string& bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        return ReadStatus::Failed;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return ReadStatus::Failed;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.bad() ? ReadStatus::Failed : ReadStatus::Ok;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return "";
    }
    return path.substr(0, slash + 1);
}

// The file a symbolic link finally names, so that the write replaces that
// file and leaves the link in place.
std::string resolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return path;
        }
        target.resize(static_cast<std::size_t>(length));
        path = target.starts_with('/') ? target : folderOf(path) + target;
    }
    return path;
}

bool holdsLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Names the file format can hold so that reading finds them again.
bool validSectionName(std::string_view name) {
    return !name.empty() && trimBlanks(name) == name && !holdsLineBreakOrNul(name) &&
           name.find(']') == std::string_view::npos;
}

bool validKeyName(std::string_view name) {
    return !name.empty() && trimBlanks(name) == name && !holdsLineBreakOrNul(name) &&
           name.find('=') == std::string_view::npos && name.front() != ';' && name.front() != '#' &&
           name.front() != '[';
}

// The value as it goes after "=": blanks at its ends or a pair of matching
// quotes around it would be taken away on reading, so such a value gets a
// pair of quotes of its own and reads back exactly.
std::string valueOnDisk(std::string_view value) {
    const bool needsQuotes =
        !value.empty() && (trimBlanks(value).size() != value.size() || unquote(value) != value);
    return needsQuotes ? "\"" + std::string(value) + "\"" : std::string(value);
}

std::string joinLines(const std::vector<Line>& lines) {
    std::string text;
    for (const Line& line : lines) {
        text += line.text;
        text += line.ending;
    }
    return text;
}

// Puts `key=value` in place: over the first matching key of the first
// matching section, else after that section's last line that is not blank
// or a comment, else in a new section at the end.
void storeValue(Document& doc, std::string_view section, std::string_view key,
                std::string_view value) {
    const std::string stored = valueOnDisk(value);
    std::size_t sectionLine = doc.lines.size();
    std::size_t lastContent = 0;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const ParsedLine parsed = parseLine(doc.lines[i].text);
        if (sectionLine == doc.lines.size()) {
            if (parsed.kind == LineKind::Section && sameName(parsed.name, section)) {
                sectionLine = i;
                lastContent = i;
            }
            continue;
        }
        if (parsed.kind == LineKind::Section) {
            break;
        }
        if (parsed.kind == LineKind::Key && sameName(parsed.name, key)) {
            std::string& text = doc.lines[i].text;
            text = text.substr(0, parsed.valueStart) + stored;
            return;
        }
        if (parsed.kind != LineKind::Blank && parsed.kind != LineKind::Comment) {
            lastContent = i;
        }
    }

    std::vector<Line> added;
    std::size_t insertAt = 0;
    if (sectionLine < doc.lines.size()) {
        insertAt = lastContent + 1;
    } else {
        insertAt = doc.lines.size();
        if (!doc.lines.empty() && parseLine(doc.lines.back().text).kind != LineKind::Blank) {
            added.push_back({"", doc.lineEnding});
        }
        added.push_back({"[" + std::string(section) + "]", doc.lineEnding});
    }
    added.push_back({std::string(key) + "=" + stored, doc.lineEnding});
    // A line that ended the file without a line ending gets one before
    // anything follows it.
    if (insertAt > 0 && doc.lines[insertAt - 1].ending.empty()) {
        doc.lines[insertAt - 1].ending = doc.lineEnding;
    }
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(),
                     added.end());
}

IniWriteResult failure(const std::string& path) {
    return {false, "Unable to write to " + path};
}

}  // namespace

std::optional<std::string> IniFile::read(std::string_view section, std::string_view key) const {
    std::string bytes;
    if (readBytes(path_, bytes) != ReadStatus::Ok) {
        return std::nullopt;
    }
    const Document doc = parseDocument(bytes);
    bool inSection = false;
    for (const Line& line : doc.lines) {
        const ParsedLine parsed = parseLine(line.text);
        if (parsed.kind == LineKind::Section) {
            if (inSection) {
                // Only the first section of the name counts.
                return std::nullopt;
            }
            inSection = sameName(parsed.name, section);
        } else if (inSection && parsed.kind == LineKind::Key && sameName(parsed.name, key)) {
            // A value is a C string to the profile functions: it ends at a
            // NUL byte, so it never holds one.
            const std::string_view value = parsed.value;
            return std::string(unquote(trimBlanks(value.substr(0, value.find('\0')))));
        }
    }
    return std::nullopt;
}

IniWriteResult IniFile::write(std::string_view section, std::string_view key,
                              std::string_view value) {
    // A line break in a value would end its line and turn the rest into
    // lines of their own; the format cannot hold it.
    if (!validSectionName(section) || !validKeyName(key) || holdsLineBreakOrNul(value)) {
        return failure(path_);
    }
    const std::string target = resolveLinks(path_);
    std::string bytes;
    const ReadStatus status = readBytes(target, bytes);
    if (status == ReadStatus::Failed) {
        // Writing without the current contents would lose them.
        return failure(path_);
    }
    Document doc = parseDocument(bytes);
    storeValue(doc, section, key, value);

    const std::string text = joinLines(doc.lines);
    std::optional<std::string> out;
    if (!doc.utf8) {
        out = utf8ToCp1254(text);
    }
    if (!out) {
        // Already UTF-8, or a value 1254 cannot hold: the whole file goes
        // over to UTF-8 with a byte-order mark so that it reads back.
        out = std::string(kUtf8Bom) + text;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(out->data());
    if (!writeFileAtomically(target, std::span<const unsigned char>(data, out->size()))) {
        return failure(path_);
    }
    return {};
}

}  // namespace fb
