/*
 * Collects the check's findings in the order they are added and prints them for a person or a
 * script. info, warning and problem each build a Finding and append it through add; count scans
 * the whole list on every call. exitStatus gives 2 when the report is unusable, else 1 when there
 * is any problem, else 0, so warnings alone still exit 0. toText and toJson render the same
 * findings, paste lines and last line.
 */
#include "report.h"

#include "base/printable.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zandrel::check {

QString severityName(Severity severity) {
    switch (severity) {
        case Severity::Info:
            return QStringLiteral("info");
        case Severity::Warning:
            return QStringLiteral("warning");
        case Severity::Problem:
            return QStringLiteral("problem");
    }
    // Reached only by a value outside the enum; it then gets an empty name.
    return {};
}

void Report::info(const QString& step, const QString& code, const QString& text,
                  const QJsonObject& details) {
    add({step, code, Severity::Info, text, details});
}

void Report::warning(const QString& step, const QString& code, const QString& text,
                     const QJsonObject& details) {
    add({step, code, Severity::Warning, text, details});
}

void Report::problem(const QString& step, const QString& code, const QString& text,
                     const QJsonObject& details) {
    add({step, code, Severity::Problem, text, details});
}

int Report::count(Severity severity) const {
    int n = 0;
    for (const Finding& f : findings_) n += f.severity == severity ? 1 : 0;
    return n;
}

int Report::exitStatus() const {
    // Unusable outranks everything, even a report with no problems.
    if (unusable_) return kExitUnusable;
    return count(Severity::Problem) > 0 ? kExitProblems : kExitOk;
}

namespace {

QString counted(int n, const char* one, const char* many) {
    // counted(1, ...) gives "1 problem", counted(3, ...) "3 problems"; 0 takes the plural.
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// A finding's text on one line: untrusted values may hold line breaks or hidden characters.
QString oneLine(QString text) {
    // Carriage returns are dropped and newlines become " / ", so "a\r\nb" prints as "a / b" before
    // printable filters the rest.
    text.remove(QLatin1Char('\r'));
    text.replace(QLatin1Char('\n'), QStringLiteral(" / "));
    return printable(text);
}

}  // namespace

QString Report::lastLine() const {
    const int problems = count(Severity::Problem);
    const int warnings = count(Severity::Warning);
    // With 0 problems and 2 warnings the line is "OK, 2 warnings".
    QString line = problems == 0 ? QStringLiteral("OK") : counted(problems, "problem", "problems");
    if (warnings > 0) line += QStringLiteral(", ") + counted(warnings, "warning", "warnings");
    return line;
}

QString Report::toText() const {
    QString out;
    for (const Finding& f : findings_) {
        // A negative field width in QString::arg pads on the right, so step names up to 11 and
        // severities up to 7 characters line up in columns.
        out += QStringLiteral("%1 %2 %3\n")
                   .arg(f.step, -11)
                   .arg(severityName(f.severity), -7)
                   .arg(oneLine(f.text));
    }
    if (!linesToPaste_.isEmpty()) {
        out += QStringLiteral("\nFor [Main] in connect.ini, computed from the update fetched:\n");
        for (const QString& line : linesToPaste_) out += oneLine(line) + QLatin1Char('\n');
        out += QLatin1Char('\n');
    }
    out += lastLine() + QLatin1Char('\n');
    return out;
}

QByteArray Report::toJson() const {
    QJsonArray findings;
    for (const Finding& f : findings_) {
        // Details are copied first, so step, code, severity and text overwrite any detail with the
        // same key.
        QJsonObject o = f.details;
        o.insert(QStringLiteral("step"), f.step);
        o.insert(QStringLiteral("code"), f.code);
        o.insert(QStringLiteral("severity"), severityName(f.severity));
        o.insert(QStringLiteral("text"), f.text);
        findings.append(o);
    }
    QJsonObject doc;
    doc.insert(QStringLiteral("address"), address_);
    doc.insert(QStringLiteral("findings"), findings);
    if (!linesToPaste_.isEmpty())
        doc.insert(QStringLiteral("linesToPaste"), QJsonArray::fromStringList(linesToPaste_));
    doc.insert(QStringLiteral("problems"), count(Severity::Problem));
    doc.insert(QStringLiteral("warnings"), count(Severity::Warning));
    doc.insert(QStringLiteral("result"), lastLine());
    doc.insert(QStringLiteral("exitStatus"), exitStatus());
    return QJsonDocument(doc).toJson(QJsonDocument::Indented);
}

}  // namespace zandrel::check
