/*
 * Small widgets for a frame laid out in twips and zoomed: labels, an image, a button, a text box,
 * a rectangle and a line. The text widgets share the font from designFont. Image, Shape and Line
 * resize themselves on setZoom, with Shape and Line turning their twip sizes into pixels through
 * twipsToPixels. Label emits clicked only for a left press and release inside it, and TextBox
 * emits its signals after QLineEdit's own handling. Shape and Line pass mouse events through to
 * whatever lies beneath them.
 */
#include "controls.h"

#include "resources/resources.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zandrel::frame {

QFont designFont(const QString& face, double points, bool bold) {
    Q_UNUSED(face);  // both designed faces are sans serif faces of Arial's metrics
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    // Points become pixels at 96 per inch, so 12 points gives qRound(16.0), which is 16 pixels.
    font.setPixelSize(qRound(points * 96.0 / 72.0));
    font.setBold(bold);
    return font;
}

Label::Label(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setFocusPolicy(Qt::NoFocus);
    setFont(designFont());
}

void Label::setColours(const QColor& text, const QColor& background, bool transparent) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Window, background);
    setPalette(pal);
    // An opaque label paints its Window colour, while a transparent one lets its parent show
    // through.
    setAutoFillBackground(!transparent);
    setAttribute(Qt::WA_TranslucentBackground, transparent);
}

void Label::setCutAtRight() {
    cutAtRight_ = true;
    setWordWrap(false);
    update();
}

void Label::paintEvent(QPaintEvent* e) {
    const QRect room = contentsRect();
    // The label is drawn by hand only when it is cut and its text is wider than the room;
    // otherwise QLabel paints it as usual.
    if (!cutAtRight_ || fontMetrics().horizontalAdvance(text()) <= room.width()) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    // Left-aligned: the cut line fills the room, and its start is what must show.
    const Qt::Alignment vertical = alignment() & Qt::AlignVertical_Mask;
    p.drawText(room, static_cast<int>(Qt::AlignLeft | vertical), shown);
}

void Label::mousePressEvent(QMouseEvent* e) {
    // Recording the press lets the release count as a click only when both happened on this label.
    pressed_ = e->button() == Qt::LeftButton;
}

void Label::mouseReleaseEvent(QMouseEvent* e) {
    // A drag that leaves the label before release is not a click.
    const bool click =
        pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressed_ = false;
    if (click) emit clicked();
}

Image::Image(QWidget* parent, const QString& resource, bool stretch)
    : Label(parent), picture_(zandrel::picture(resource)), stretch_(stretch) {
    setWordWrap(false);
    setPixmap(QPixmap::fromImage(picture_));
    setScaledContents(stretch);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// A stretched picture follows its zoomed geometry; one at its natural size is drawn smaller.
void Image::setZoom(double zoom) {
    if (stretch_) return;
    // Each side is rounded and kept at least one pixel: a 100×40 picture at zoom 0.5 becomes
    // 50×20, and at zoom 0.001 it becomes 1×1.
    const QSize size(std::max(1, static_cast<int>(std::lround(picture_.width() * zoom))),
                     std::max(1, static_cast<int>(std::lround(picture_.height() * zoom))));
    setPixmap(
        QPixmap::fromImage(picture_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}

Button::Button(QWidget* parent) : QPushButton(parent) {
    setFont(designFont());
    setFocusPolicy(Qt::StrongFocus);
}

void Button::keyPressEvent(QKeyEvent* e) {
    // Return and Enter click the focused button instead of getting QPushButton's handling.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QPushButton::keyPressEvent(e);
}

TextBox::TextBox(QWidget* parent) : QLineEdit(parent) {
    setMouseTracking(true);
    setFont(designFont());
}

void TextBox::mouseMoveEvent(QMouseEvent* e) {
    QLineEdit::mouseMoveEvent(e);
    emit mouseMoved();
}

void TextBox::mouseReleaseEvent(QMouseEvent* e) {
    QLineEdit::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton) emit clicked();
}

Shape::Shape(QWidget* parent, const QColor& border, const QColor& fill, bool solid)
    : QWidget(parent), border_(border), fill_(fill), solid_(solid) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Shape::setWidthTwips(float twips) {
    widthTwips_ = twips;
    // The width comes from the twips times the widget's zoom, and the height stays unchanged. The
    // zoom that setZoom receives is not used, because this reads the zoom itself.
    resize(std::max(0, twipsToPixels(twips * zoomOf(this))), height());
    update();
}

void Shape::setZoom(double) {
    setWidthTwips(widthTwips_);
}

void Shape::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0) return;
    QPainter p(this);
    if (solid_) p.fillRect(rect(), fill_);
    p.setPen(border_);
    // Pulling the right and bottom edges in by one keeps the one-pixel border inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

Line::Line(QWidget* parent, int x1, int y1, int x2, int y2, const QColor& colour)
    : QWidget(parent), fromTwips_(x1, y1), toTwips_(x2, y2), colour_(colour) {
    setZoom(1.0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Line::setZoom(double zoom) {
    const QPoint a(twipsToPixels(fromTwips_.x() * zoom), twipsToPixels(fromTwips_.y() * zoom));
    const QPoint b(twipsToPixels(toTwips_.x() * zoom), twipsToPixels(toTwips_.y() * zoom));
    // The widget covers both end points. For example, a line from (4,20) to (10,20) gets an 8×2
    // box at (4,20) and is drawn from (0,0) to (6,0).
    const QRect box = QRect(a, b).normalized().adjusted(0, 0, 1, 1);
    setGeometry(box);
    from_ = a - box.topLeft();
    to_ = b - box.topLeft();
}

void Line::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(colour_);
    p.drawLine(from_, to_);
}

}  // namespace zandrel::frame
