/*
 * Turns the moves of a commit into the journal's text and reads that text back, accepting only
 * what formatJournal writes. formatJournal writes the "zandrel-journal 2" header, then one "D"
 * (folder) or "F" (file) line per entry with its path escaped by escape(), then "end".
 * parseJournal checks the header, cuts the text into lines and hands each to parseLine, which
 * picks the parser for the format and then tests the path with acceptablePath. Numbers must look
 * as std::to_string writes them and escapes as escape() writes them, so any other text fails the
 * whole journal.
 */
#include "archive/journal_format.h"

#include "archive/entry_name.h"
#include "base/files.h"

#include <charconv>

namespace zandrel::archive {

namespace {

constexpr std::string_view kHeader1 = "zandrel-journal 1";
constexpr std::string_view kHeader2 = "zandrel-journal 2";
constexpr std::string_view kEnd = "end";
constexpr char kHex[] = "0123456789ABCDEF";

bool escaped(unsigned char c) {
    // The space and every byte below it are escaped, so an escaped path has no space or newline
    // and fields() can split a line at single spaces.
    return c <= 0x20 || c >= 0x7F || c == '%';
}

std::string escape(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (!escaped(c)) {
            out += ch;
            continue;
        }
        // Example: a space (0x20) becomes "%20", and byte 0xE9 becomes "%E9" (high nibble 14 gives
        // 'E', low nibble 9 gives '9').
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not what we write
}

// The path as it was before escape(), or nothing when the text is not what escape() writes.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            // A bare byte that escape() would have escaped, such as a literal space, means the
            // text was not written by us.
            if (escaped(c)) return std::nullopt;
            out += text[i];
            continue;
        }
        // Two digits must follow the '%': for "a%4" (size 3) at i = 1, i + 2 is 3, so the text is
        // refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
        // The decoded byte must be one that escape() escapes: "%41" decodes to 'A', which escape()
        // writes bare, so it is refused and each path has only one written form.
        if (high < 0 || low < 0 || !escaped(static_cast<unsigned char>(high * 16 + low)))
            return std::nullopt;
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

// Digits as std::to_string writes them: no sign, no leading zero.
bool plainNumber(std::string_view s) {
    // Twenty digits is the length of the largest 64-bit unsigned value; "0" alone passes, and "07"
    // does not.
    if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A number as std::to_string writes it; with `sign`, a negative one too (a time before 1970).
template <class Number>
bool number(std::string_view s, Number& out, bool sign = false) {
    // The sign is dropped only to check the digits; from_chars then reads the whole text, sign
    // included. When `sign` is false, "-5" fails plainNumber. "-0" is refused because
    // std::to_string never writes it.
    const std::string_view digits = sign && s.starts_with('-') ? s.substr(1) : s;
    if (!plainNumber(digits) || s == "-0") return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // ec reports a value too large for Number, for example a twenty-digit size that passes
    // plainNumber but exceeds the range of int64_t.
    return ec == std::errc() && end == s.data() + s.size();
}

// A path below the destination that recovery may move a file to: what the file layer walks
// below a folder (never into one of our own folders), within the limits of entry names, no
// control characters.
bool acceptablePath(std::string_view path, std::string* why) {
    auto refuse = [why](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (path.empty() || path.size() > kMaxPathBytes) return refuse("a path of a wrong length");
    const std::vector<std::string_view> elements = files::elementsOf(path);
    // kMaxDepth folders plus the leaf.
    if (elements.size() > kMaxDepth + 1) return refuse("a path too deep");
    for (const std::string_view element : elements) {
        if (const char* problem = files::elementProblem(element)) return refuse(problem);
        if (element.size() > kMaxElementBytes) return refuse("a path element too long");
        for (unsigned char c : element)
            if (c < 0x20 || c == 0x7f) return refuse("a control character in a path");
    }
    return true;
}

// The fields of a line, split at single spaces.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    // Two spaces in a row give an empty field, which then fails parseFile2's field count or its
    // number checks.
    for (std::size_t start = 0;;) {
        const std::size_t space = line.find(' ', start);
        out.push_back(line.substr(start, space - start));
        if (space == std::string_view::npos) return out;
        start = space + 1;
    }
}

std::string state(const FileState& s) {
    return std::to_string(s.inode) + ' ' + std::to_string(s.size) + ' ' + std::to_string(s.mtimeNs);
}

bool parseState(std::string_view inode, std::string_view size, std::string_view time,
                FileState& s) {
    return number(inode, s.inode) && number(size, s.size) && number(time, s.mtimeNs, true);
}

// "F <staged> <inode> <size> <time> <found inode> <found size> <found time> <path>", the found
// file's three fields "-" when the name was free.
std::optional<JournalEntry> parseFile2(const std::vector<std::string_view>& f, std::string* why) {
    JournalEntry e;
    // f[0] is the "F" itself; f[1] is the staged name.
    if (f.size() != 9 || !plainNumber(f[1]) || !parseState(f[2], f[3], f[4], e.left)) {
        if (why) *why = "a file line out of form";
        return std::nullopt;
    }
    e.staged = std::string(f[1]);
    // If any of the three found fields is not "-", all three must parse: "- 5 -" is refused.
    if (f[5] != "-" || f[6] != "-" || f[7] != "-") {
        FileState found;
        if (!parseState(f[5], f[6], f[7], found)) {
            if (why) *why = "a file line out of form";
            return std::nullopt;
        }
        e.found = found;
    }
    auto path = unescape(f[8]);
    if (!path) {
        if (why) *why = "a path escaped as we never escape";
        return std::nullopt;
    }
    e.path = std::move(*path);
    return e;
}

// The first format: "F <staged> <inode> <path>", the path to the end of the line as it is.
std::optional<JournalEntry> parseFile1(std::string_view line, std::string* why) {
    JournalEntry e;
    e.recorded = false;
    const auto first = line.find(' ');
    // The path is everything after the second space, taken raw, so a first-format path may hold
    // spaces; only the inode of `left` is read.
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || !plainNumber(line.substr(0, first)) ||
        !number(line.substr(first + 1, second - first - 1), e.left.inode)) {
        if (why) *why = "a file line out of form";
        return std::nullopt;
    }
    e.staged = std::string(line.substr(0, first));
    e.path = std::string(line.substr(second + 1));
    return e;
}

std::optional<JournalEntry> parseLine(std::string_view line, bool first, std::string* why) {
    std::optional<JournalEntry> e;
    if (line.starts_with("D ")) {
        // In the first format a folder's path is the rest of the line as it is. The fifth
        // initializer sets `recorded`, which is true only for the second format.
        auto path = first ? std::optional<std::string>(line.substr(2)) : unescape(line.substr(2));
        if (path) e = JournalEntry{true, {}, {}, {}, !first, std::move(*path)};
        if (!path && why) *why = "a path escaped as we never escape";
    } else if (line.starts_with("F ")) {
        e = first ? parseFile1(line.substr(2), why) : parseFile2(fields(line), why);
    } else if (why) {
        *why = "a line of an unknown kind";
    }
    // On a refused path, acceptablePath has already set `why`.
    if (e && !acceptablePath(e->path, why)) return std::nullopt;
    return e;
}

}  // namespace

FileState fileState(const struct stat& st) {
    // Example: a time of 2 s and 5 ns gives an mtimeNs of 2000000005.
    return {std::uint64_t(st.st_ino), std::int64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string formatJournal(const std::vector<JournalEntry>& entries) {
    std::string out(kHeader2);
    out += '\n';
    for (const JournalEntry& e : entries) {
        if (e.folder) {
            out += "D " + escape(e.path) + '\n';
            continue;
        }
        // Example: a new file staged as "7" at "maps/a b" gives "F 7 12 345 6000000000 - - -
        // maps/a%20b".
        out += "F " + e.staged + ' ' + state(e.left) + ' ' + (e.found ? state(*e.found) : "- - -") +
               ' ' + escape(e.path) + '\n';
    }
    out += kEnd;
    out += '\n';
    return out;
}

std::optional<std::vector<JournalEntry>> parseJournal(std::string_view text, std::string* why) {
    auto refuse = [why](const char* reason) {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (text.size() > kMaxJournalBytes) return refuse("too large");
    const bool first = text.starts_with(kHeader1);
    // Both headers have the same length, so one index check serves both. The header must be
    // followed by a newline: "zandrel-journal 10" is refused.
    if ((!first && !text.starts_with(kHeader2)) || text.size() == kHeader2.size() ||
        text[kHeader2.size()] != '\n')
        return refuse("no journal header");
    text.remove_prefix(kHeader2.size() + 1);
    std::vector<JournalEntry> entries;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // A last line without a newline, as a truncated write leaves, ends the loop and falls
        // through to "no end line".
        if (nl == std::string_view::npos) break;
        const std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        if (line == kEnd) {
            // Any text after "end\n" refuses the whole journal.
            if (!text.empty()) return refuse("lines after the end");
            return entries;
        }
        auto e = parseLine(line, first, why);
        // parseLine has already set `why`.
        if (!e) return std::nullopt;
        entries.push_back(std::move(*e));
    }
    return refuse("no end line");
}

}  // namespace zandrel::archive
