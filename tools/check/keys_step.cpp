/*
 * Judges connect.ini as players' programs read it. checkKeys reads the file once, reports each of
 * the five main keys as found or missing, and runs each key's own check. It then returns the
 * settings so the later steps use the same values. checkOptionalKeys warns about malformed
 * optional keys, values read as Windows-1252, mirrors made useless by a missing valid
 * UpdateSHA256, and mirror keys beyond the ones read.
 */
#include "steps.h"

#include "base/error.h"
#include "server/page_address.h"
#include "server/settings.h"
#include "step_support.h"
#include "unread_keys.h"
#include "value_checks.h"

#include <QJsonObject>

#include <algorithm>
#include <functional>

namespace zandrel::check {
namespace {

// A mail link is tested first and ends the judging. Otherwise pageAddress either yields the page,
// reported as info, or throws Error, which becomes a problem quoting its description.
void checkHtml(const QString& value, Report& report) {
    const QJsonObject key{{QStringLiteral("key"), server::kKeyHtml}};
    if (!server::mailLink(value).isEmpty()) {
        report.warning(kKeys, QStringLiteral("html-mail-link"),
                       QStringLiteral("html is a mail link: every player who connects gets a new "
                                      "message in the mail program instead of the server's page"),
                       key);
        return;
    }
    try {
        const QUrl page = server::pageAddress(value, QStringLiteral("WebView.Navigate2"));
        report.info(kKeys, QStringLiteral("html-page"),
                    QStringLiteral("the information page is %1").arg(page.toString()), key);
    } catch (const Error& e) {
        report.problem(kKeys, QStringLiteral("html-refused"),
                       QStringLiteral("the program refuses this information page (%1): players "
                                      "see the \"Error!\" box and the game starts without the "
                                      "server window, so they get no further (the rest is "
                                      "checked all the same)")
                           .arg(e.description()),
                       key);
    }
}

// An empty fault means HaloIP is acceptable and nothing is reported. missingPort only picks the
// code, so a missing port can be told apart from other faults; both are warnings.
void checkHaloIP(const QString& value, Report& report) {
    const QJsonObject key{{QStringLiteral("key"), server::kKeyHaloIP}};
    bool missingPort = false;
    const QString fault = gameAddressFault(value, &missingPort);
    if (fault.isEmpty()) return;
    report.warning(kKeys,
                   missingPort ? QStringLiteral("haloip-no-port") : QStringLiteral("haloip-bad"),
                   QStringLiteral("HaloIP %1: %2; the game is started with \"-connect %3\"")
                       .arg(quoted(value), fault, value),
                   key);
}

// A name that is not plain is a problem only for a PPF update, where the program would refuse to
// patch it. For RAR it is a warning, because players only see it shown as the map. The ".map" test
// runs only on plain names.
void checkTarget(const QString& value, bool ppfUpdate, Report& report) {
    const QJsonObject key{{QStringLiteral("key"), server::kKeyTarget}};
    if (!server::isPlainMapFileName(value)) {
        const QString text = QStringLiteral("Target %1 is not a plain file name of the map folder")
                                 .arg(quoted(value));
        if (ppfUpdate) {
            report.problem(kKeys, QStringLiteral("target-not-plain"),
                           text + QStringLiteral(": the program refuses to patch it (\"Bad file "
                                                 "name\") and ends"),
                           key);
        } else {
            report.warning(kKeys, QStringLiteral("target-not-plain"),
                           text + QStringLiteral(": players are shown it as the map"), key);
        }
        return;
    }
    if (!hasMapExtension(value)) {
        report.warning(kKeys, QStringLiteral("target-not-map"),
                       QStringLiteral("Target %1 does not end in \".map\"").arg(quoted(value)),
                       key);
    }
}

// The format is always reported, even for a missing ppf. The warning needs a RAR update and a
// non-empty value that ppfValueClearlyRar does not accept, since only exactly "1" selects the
// patch.
void checkPpf(const QString& value, bool ppfUpdate, Report& report) {
    const QJsonObject key{{QStringLiteral("key"), server::kKeyPpf}};
    report.info(kKeys, QStringLiteral("update-format"),
                ppfUpdate ? QStringLiteral("Format of update is PPF")
                          : QStringLiteral("Format of update is RAR"),
                QJsonObject{{QStringLiteral("key"), server::kKeyPpf},
                            {QStringLiteral("format"),
                             ppfUpdate ? QStringLiteral("ppf") : QStringLiteral("rar")}});
    if (!ppfUpdate && !value.isEmpty() && !ppfValueClearlyRar(value)) {
        report.warning(kKeys, QStringLiteral("ppf-unclear"),
                       QStringLiteral("ppf %1 selects the RAR archive: only exactly \"1\" selects "
                                      "the patch (use 0 for an archive)")
                           .arg(quoted(value)),
                       key);
    }
}

// An empty fault means the address is accepted and nothing is reported.
void checkAdminEmail(const QString& value, Report& report) {
    const QString fault = mailAddressFault(value);
    if (fault.isEmpty()) return;
    report.warning(
        kKeys, QStringLiteral("email-invalid"),
        QStringLiteral("AdminEmail %1 is not an e-mail address: %2").arg(quoted(value), fault),
        QJsonObject{{QStringLiteral("key"), server::kKeyAdminEmail}});
}

// The key's value as read, or that it is missing and what every player then sees.
void reportKey(const QString& name, const server::KeyValue& value, Report& report) {
    const QJsonObject key{{QStringLiteral("key"), name}};
    // A found key is info carrying its value. A missing or empty one is a problem telling what
    // every player then sees.
    if (value.found) {
        QJsonObject details = key;
        details.insert(QStringLiteral("value"), value.text);
        report.info(kKeys, QStringLiteral("key-value"),
                    QStringLiteral("%1 = %2").arg(name, quoted(value.text)), details);
        return;
    }
    QString text = QStringLiteral("%1 is missing or empty in [%2]: every player sees %3")
                       .arg(name, server::kSection, boxesText(value.boxes));
    // Only a missing html goes further: after the boxes come the "Error!" box and a game without
    // the server window.
    if (name == server::kKeyHtml)
        text += QStringLiteral(
            ", then the \"Error!\" box, and the game starts without the server window");
    report.problem(kKeys, QStringLiteral("key-missing"), text, key);
}

}  // namespace

server::Settings checkKeys(const QString& appFolder, Report& report) {
    // Read once and returned, so later steps judge exactly the values reported here.
    const server::Settings s = server::readSettings(server::settingsFilePath(appFolder));
    const bool ppfUpdate = s.ppfUpdate();
    // A key is judged when found; the target also when a patch would be applied to it, the ppf
    // value always.
    const struct {
        // References to the key constants and to members of s, which outlives the loop that uses
        // them; the judge lambdas capture by reference for the same reason.
        const QString& name;
        const server::KeyValue& value;
        std::function<void()> judge;
        // True only for ppf, and for Target when the update is PPF, so these are judged even when
        // their text is empty.
        bool judgeMissing = false;
    } keys[] = {
        {server::kKeyHtml, s.html, [&] { checkHtml(s.html.text, report); }},
        {server::kKeyHaloIP, s.haloIP, [&] { checkHaloIP(s.haloIP.text, report); }},
        {server::kKeyTarget, s.target, [&] { checkTarget(s.target.text, ppfUpdate, report); },
         ppfUpdate},
        {server::kKeyPpf, s.ppf, [&] { checkPpf(s.ppf.text, ppfUpdate, report); }, true},
        {server::kKeyAdminEmail, s.adminEmail, [&] { checkAdminEmail(s.adminEmail.text, report); }},
    };
    // The value or missing report always comes first, so each key's own findings follow it in the
    // report.
    for (const auto& k : keys) {
        reportKey(k.name, k.value, report);
        if (k.value.found || k.judgeMissing) k.judge();
    }
    return s;
}

// The optional keys: each malformed one (players see them in one box, and the values are
// ignored), values not in UTF-8, and mirrors that nothing lets the program use.
void checkOptionalKeys(const QString& appFolder, const server::Settings& s, Report& report) {
    // Each malformed optional key is a warning; its raw value goes in the details.
    for (const server::SettingsProblem& p : s.problems) {
        report.warning(
            kKeys, QStringLiteral("key-malformed"),
            p.text + QStringLiteral(": players see it in a box as they connect"),
            QJsonObject{{QStringLiteral("key"), p.key}, {QStringLiteral("value"), p.raw}});
    }
    for (const auto& [key, value] : s.windows1252Values()) {
        report.warning(kKeys, QStringLiteral("key-not-utf8"),
                       QStringLiteral("%1 is not UTF-8: the program reads it in Windows-1252, as "
                                      "%2; save connect.ini as UTF-8 so that every program reads "
                                      "it alike")
                           .arg(key, quoted(value)),
                       QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
    }
    // Only mirrors whose state is Valid count here; malformed ones were already reported above.
    const bool anyMirror = std::any_of(s.mirrors.begin(), s.mirrors.end(), [](const auto& m) {
        return m.state == server::Announced::Valid;
    });
    if (anyMirror && s.updateSha256.state != server::Announced::Valid) {
        report.warning(kKeys, QStringLiteral("mirrors-unused"),
                       QStringLiteral("mirrors are given but no valid UpdateSHA256: the program "
                                      "fetches from a mirror only an update whose hash it can "
                                      "check, so players never use them (paste the UpdateSHA256 "
                                      "line below)"));
    }
    // Works from the settings file path again rather than from s.
    for (const QString& key : unreadMirrorKeys(server::settingsFilePath(appFolder))) {
        report.warning(kKeys, QStringLiteral("mirror-key-unread"),
                       QStringLiteral("%1 is never read: the program reads Mirror1 to Mirror%2 "
                                      "only, so players never use this address (give it one of "
                                      "those keys)")
                           .arg(key)
                           .arg(server::kMirrorCount),
                       QJsonObject{{QStringLiteral("key"), key}});
    }
}

}  // namespace zandrel::check
