/*
 * Paints the transfer bar and strip buttons, and turns byte counts into the figures line.
 * TransferBar draws either a white fill for its fraction or, once stepBusy is called, a
 * quarter-width block that bounces between the ends; setFraction returns it to filling.
 * TransferRate keeps timestamped byte counts, and its update gives the rate over about the last
 * two seconds. transferFigures formats the amounts, that rate and timeLeft's estimate, and
 * fittedFigures drops figures until the line fits. start begins the clock that update reads.
 */
#include "windows/transfer_bar.h"

#include "frame/controls.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zandrel::windows {

using namespace frame;

namespace {

constexpr qint64 kRateWindowMs = 2000;  // the rate is taken over the last two seconds
constexpr qint64 kRateMinimumMs = 250;  // and shown once this much of it is there

// Past this a time left says nothing a player can use (a server announcing a length it will not
// send, a rate near nothing): the line leaves it out.
constexpr double kMostHoursLeft = 99.5;

const QColor kDimmed(0x80, 0x80, 0x80);  // a strip button that no longer acts

}  // namespace

TransferBar::TransferBar(QWidget* parent) : QWidget(parent) {
    // Clicks and hovering pass through to whatever lies beneath the bar.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TransferBar::setFraction(double fraction) {
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    // Any fraction ends busy mode, so the next paint fills again.
    busyAt_ = -1;
    update();
}

void TransferBar::stepBusy() {
    // Width 200 gives a block of 50 and a span of 150. The left edge goes 4, 8 … 148, then 152 is
    // clamped to 150 and the step reverses. On the way back, -2 is clamped to 0 and the step
    // reverses again.
    const int block = width() / 4;
    const int span = std::max(0, width() - block);
    if (busyAt_ < 0) busyAt_ = 0;
    busyAt_ += busyStep_;
    if (busyAt_ >= span || busyAt_ <= 0) {
        busyAt_ = std::clamp(busyAt_, 0, span);
        busyStep_ = -busyStep_;
    }
    update();
}

void TransferBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBlack);
    if (busyAt_ >= 0) {
        p.fillRect(QRect(busyAt_, 0, width() / 4, height()), kWhite);
    } else {
        p.fillRect(QRect(0, 0, qRound(width() * fraction_), height()), kWhite);
    }
    p.setPen(kWhite);
    // The rectangle is shrunk by one pixel so the right and bottom border lines fall inside the
    // widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

StripButton::StripButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setFont(designFont(QStringLiteral("MS Sans Serif"), 7.5));
    setCursor(Qt::ArrowCursor);
}

void StripButton::paintEvent(QPaintEvent*) {
    // A disabled button is never lit, even while hovered.
    const bool lit = isEnabled() && (isDown() || underMouse());
    QPainter p(this);
    p.fillRect(rect(), lit ? kWhite : kBlack);
    p.setPen(isEnabled() ? kWhite : kDimmed);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(lit ? kBlack : isEnabled() ? kWhite : kDimmed);
    p.drawText(rect(), Qt::AlignCenter, text());
}

void StripButton::enterEvent(QEnterEvent* event) {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    // Only the wait cursor is swapped, and the flag records it so leaveEvent puts it back.
    if (cursor && cursor->shape() == Qt::WaitCursor) {
        QGuiApplication::changeOverrideCursor(Qt::ArrowCursor);
        arrowOverWait_ = true;
    }
    QAbstractButton::enterEvent(event);
}

void StripButton::leaveEvent(QEvent* event) {
    // Unless the held work has ended meanwhile and taken its cursor away.
    if (arrowOverWait_ && QGuiApplication::overrideCursor())
        QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
    arrowOverWait_ = false;
    QAbstractButton::leaveEvent(event);
}

QString transferFigures(std::int64_t received, std::int64_t total, double bytesPerSecond,
                        Figures figures) {
    const auto mb = [](double bytes) { return QString::number(bytes / 1e6, 'f', 1); };
    QString text = mb(static_cast<double>(received));
    // A negative total gives only "X MB", with no " of ".
    text += total >= 0
                ? QStringLiteral(" of ") + mb(static_cast<double>(total)) + QStringLiteral(" MB")
                : QStringLiteral(" MB");
    if (bytesPerSecond >= 0 && figures == Figures::All)
        text += QStringLiteral(" \u00b7 ") + mb(bytesPerSecond) + QStringLiteral(" MB/s");
    // Time left needs a positive rate and bytes still to come. For example, 41.2 of 128 MB at 3.1
    // MB/s leaves 86.8e6 / 3.1e6 = 28 s.
    if (bytesPerSecond > 0 && total > received && figures != Figures::AmountsOnly) {
        const QString left = timeLeft(static_cast<double>(total - received) / bytesPerSecond);
        if (!left.isEmpty()) text += QStringLiteral(" \u00b7 ") + left;
    }
    return text;
}

QString fittedFigures(const QString& before, std::int64_t received, std::int64_t total,
                      double bytesPerSecond, const QFontMetrics& metrics, int width) {
    QString line;
    // The loop stops at the first line that fits. If none fits, line keeps the AmountsOnly form.
    for (const Figures figures : {Figures::All, Figures::WithoutRate, Figures::AmountsOnly}) {
        line = before + transferFigures(received, total, bytesPerSecond, figures);
        if (metrics.horizontalAdvance(line) <= width) break;
    }
    return line;
}

QString timeLeft(double seconds) {
    // Fixed notation: a whole number never turns into an exponent.
    const auto whole = [](double n) {
        return QString::number(std::max(1.0, std::round(n)), 'f', 0);
    };
    // 99.5 h is 358200 s; a time at or past that gives no text.
    if (!std::isfinite(seconds) || seconds >= kMostHoursLeft * 3600.0) return {};
    // Below 59.5 s the rounding reaches at most 59 s, so "60 s" never appears. At 5400 s the hour
    // branch gives 1.5, which rounds up to "2 h left".
    if (seconds < 59.5) return whole(seconds) + QStringLiteral(" s left");
    if (seconds < 90 * 60) return whole(seconds / 60) + QStringLiteral(" min left");
    return whole(seconds / 3600) + QStringLiteral(" h left");
}

void TransferRate::start() {
    clock_.start();
    samples_.clear();
}

double TransferRate::update(std::int64_t received) {
    const qint64 now = clock_.elapsed();
    samples_.push_back({now, received});
    while (samples_.size() > 2 && now - samples_[1].ms >= kRateWindowMs) samples_.pop_front();
    const Sample& first = samples_.front();
    // A single first sample is 0 ms old, so the first update always gives -1.
    if (now - first.ms < kRateMinimumMs) return -1.0;
    return static_cast<double>(received - first.bytes) * 1000.0 /
           static_cast<double>(now - first.ms);
}

QString resumingLine(int retry, int retries) {
    return QStringLiteral("Connection lost, resuming (%1 of %2)\u2026").arg(retry).arg(retries);
}

}  // namespace zandrel::windows
