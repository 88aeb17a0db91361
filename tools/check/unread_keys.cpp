/*
 * Reads the settings file in 64 KiB chunks and feeds the bytes to Lines. Lines splits them into
 * lines, keeps only each line's head, tracks whether it is inside the first main section, and
 * appends mirror-like key names the program would not read. It appends to a list that
 * unreadMirrorKeys owns, so that list must outlive it. end() must follow the last feed, or a last
 * line with no line ending would be lost.
 */
#include "unread_keys.h"

#include "server/settings.h"
#include "server/settings_reader.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>

namespace zandrel::check {
namespace {

// Longer than any name of a key or section worth naming: the rest of a line is never kept.
constexpr qsizetype kHeadBytes = 512;

QByteArray blanksTrimmed(QByteArray text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v'; };
    qsizetype from = 0, to = text.size();
    while (from < to && blank(text[from])) ++from;
    while (to > from && blank(text[to - 1])) --to;
    return text.mid(from, to - from);
}

// One line's first bytes at a time, as the reader sees lines: CR LF, LF or CR ends one.
class Lines {
public:
    explicit Lines(QStringList& found) : found_(found) {}

    void feed(QByteArrayView bytes) {
        for (const char c : bytes) {
            // The CR already ended this line, so the LF of a CR LF pair is dropped rather than
            // ending an empty line.
            if (c == '\n' && lastWasCr_) {
                lastWasCr_ = false;
                continue;
            }
            lastWasCr_ = c == '\r';
            if (c == '\r' || c == '\n') {
                line(head_);
                head_.clear();
            } else if (head_.size() < kHeadBytes) {
                head_.append(c);
            }
        }
    }
    void end() { line(head_); }

private:
    void line(const QByteArray& head) {
        const QByteArray text = blanksTrimmed(head);
        // Any bracketed line is a section header, in whatever section it stands. Lines before the
        // first header are outside the main section, since inMain_ starts false.
        if (text.startsWith('[')) {
            section(text);
        } else if (inMain_ && !text.startsWith(';')) {
            const qsizetype equals = text.indexOf('=');
            // An "=" at position 0 leaves no name, so that line is skipped like one without "=".
            if (equals > 0) key(QString::fromUtf8(blanksTrimmed(text.left(equals))));
        }
    }

    // Only the first section of the name is searched: a second one is not.
    void section(const QByteArray& text) {
        qsizetype close = text.indexOf(']');
        if (close < 0) close = text.size();
        const QString name = QString::fromUtf8(blanksTrimmed(text.mid(1, close - 1)));
        const bool main = name.compare(server::kSection, Qt::CaseInsensitive) == 0;
        // A later main section turns inMain_ off like any other section, because mainSeen_ is
        // already set.
        inMain_ = main && !mainSeen_;
        mainSeen_ = mainSeen_ || main;
    }

    void key(const QString& name) {
        static const QRegularExpression mirrorKey(QStringLiteral("^mirror([0-9]+)$"),
                                                  QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = mirrorKey.match(name);
        if (!m.hasMatch()) return;
        const QString number = m.captured(1);
        const int n = number.toInt();  // 0 for one past int's range
        // A key is read only when its digits are exactly the number's own printing. "Mirror01"
        // gives n 1, but "01" differs from "1", so it counts as unread, as do "Mirror0" and
        // numbers above kMirrorCount.
        const bool read = number == QString::number(n) && n >= 1 && n <= server::kMirrorCount;
        const bool listed = found_.contains(name, Qt::CaseInsensitive);
        // Duplicates are matched without letter case, so the spelling first met is the one kept.
        if (!read && !listed) found_.append(name);
    }

    QStringList& found_;
    QByteArray head_;
    bool lastWasCr_ = false;
    bool inMain_ = false;
    bool mainSeen_ = false;
};

}  // namespace

QStringList unreadMirrorKeys(const QString& settingsFile) {
    QStringList found;
    QFile file(settingsFile);
    if (!file.open(QIODevice::ReadOnly)) return found;
    Lines lines(found);
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    bool first = true;
    // The loop ends at end of file or on a read error; either way the lines seen so far are still
    // ended and returned.
    for (qint64 n; (n = file.read(chunk.data(), chunk.size())) > 0; first = false) {
        QByteArrayView bytes(chunk.constData(), n);
        if (first && bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
        lines.feed(bytes);
    }
    lines.end();
    return found;
}

}  // namespace zandrel::check
