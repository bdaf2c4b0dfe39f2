/*
 * Paints a push button from a ButtonPaintSpec that is worked out again on each use from the look,
 * the compact flag and the pressed state. Size hints, content placement and painting read the same
 * spec, so they agree without a cache to refresh. The label is either text with a symbol, drawn in
 * paintEvent, or a child widget placed by resizeEvent. Setters that change the measurements call
 * updateGeometry; those that touch only colour or opacity just repaint.
 */
#include "ui-kit/widgets/PraneButton.h"

#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/SymbolImage.h"

#include <QFontMetricsF>
#include <QLayout>
#include <QPainter>

#include <cmath>

namespace prane {

namespace {

    constexpr double symbolGap = 6;

}

// Pressed changes only opacity and scale, not the label size or the insets, so the size hints stay
// put while the button is down. Primary fades to 0.8 and shrinks to 0.97; Quiet deepens its wash
// from 0.06 to 0.14 and keeps scale 1.
ButtonPaintSpec ButtonPaintSpec::make(ButtonLook look, bool compact, bool pressed)
{
    ButtonPaintSpec spec;
    if (look == ButtonLook::Primary) {
        spec.labelColor = PraneStyle::paper();
        spec.labelSize = compact ? 12 : 14;
        spec.fill = PraneStyle::primaryFill();
        spec.fillOpacity = pressed ? 0.8 : 1.0;
        spec.fillSeed = 71;
        spec.fillWobble = 1.4;
        spec.scale = pressed ? 0.97 : 1.0;
        spec.horizontalInset = 14;
    } else {
        spec.labelColor = PraneStyle::ink();
        spec.labelSize = compact ? 11 : 13;
        spec.fill = PraneStyle::accentInk();
        spec.fillOpacity = pressed ? 0.14 : 0.06;
        spec.fillSeed = 73;
        spec.fillWobble = 1.2;
        spec.stroke = withOpacity(PraneStyle::ink(), 0.55);
        spec.strokeSeed = 74;
        spec.horizontalInset = 12;
    }
    spec.verticalInset = 12;
    spec.minimumHeight = compact ? 0 : 44;
    return spec;
}

PraneButton::PraneButton(ButtonLook look, const QString& text, QWidget* parent)
    : PlainButton(parent)
    , m_look(look)
{
    setLabelText(text);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The same 1.5 margin and 12 as the background painted below; change them together or the ring
    // no longer follows the shape.
    FocusRing::setOutline(this, QMarginsF(1.5, 1.5, 1.5, 1.5), 12);
}

void PraneButton::setCompact(bool compact)
{
    m_compact = compact;
    updateGeometry();
    update();
}

void PraneButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

void PraneButton::setLabelText(const QString& text)
{
    // Painted by us and not passed to QAbstractButton::setText, so "&" from data is no mnemonic.
    m_labelText = text;
    // A painted label is no child PraneText, so shownText would not find it; the name has to be
    // set here.
    setAccessibleName(text);
    updateGeometry();
    update();
}

void PraneButton::setLabelSize(double size)
{
    m_labelSizeOverride = size;
    updateGeometry();
    update();
}

void PraneButton::setLabelPadding(double padding)
{
    m_labelPadding = padding;
    updateGeometry();
    update();
}

void PraneButton::setDimmedWhenDisabled(bool dimmed)
{
    m_dimmedWhenDisabled = dimmed;
    update();
}

void PraneButton::setDestructive(bool destructive)
{
    m_destructive = destructive;
    update();
}

void PraneButton::setContent(QWidget* content)
{
    delete m_content;
    m_content = content;
    if (content) {
        content->setParent(this);
        // Has to follow setParent because it walks this button's children. setParent also hides
        // the widget, hence the show() after it.
        makeChildrenTransparent();
        content->show();
    }
    updateGeometry();
    // updateGeometry only notifies the parent layout, and the size may stay the same, so the
    // content is placed here directly. The null event is fine because resizeEvent does not read
    // it.
    resizeEvent(nullptr);
}

ButtonPaintSpec PraneButton::spec() const { return ButtonPaintSpec::make(m_look, m_compact, isDown()); }

QFont PraneButton::labelFont() const
{
    return PraneFont::iansui(m_labelSizeOverride > 0 ? m_labelSizeOverride : spec().labelSize);
}

QSize PraneButton::labelSize() const
{
    if (m_content)
        return m_content->sizeHint();
    const QFontMetricsF metrics(labelFont());
    double width = metrics.horizontalAdvance(m_labelText);
    // The symbol takes a square of the font's height, plus the gap when text follows: text 30 wide
    // at height 18 gives 30 + 18 + 6 = 54.
    if (!m_symbol.isEmpty())
        width += metrics.height() + (m_labelText.isEmpty() ? 0 : symbolGap);
    return { int(std::ceil(width)), int(std::ceil(metrics.height())) };
}

QSize PraneButton::sizeHint() const
{
    const ButtonPaintSpec s = spec();
    const QSize label = labelSize();
    // A label 16 high gives max(44, 16 + 24) = 44, or 40 when compact; one 25 high gives 49.
    const int height = std::max(int(std::ceil(s.minimumHeight)), label.height() + int(2 * s.verticalInset));
    return { label.width() + int(std::ceil(2 * (s.horizontalInset + m_labelPadding))), height };
}

QSize PraneButton::minimumSizeHint() const
{
    if (m_content) {
        const ButtonPaintSpec s = spec();
        const QSize label = m_content->minimumSizeHint();
        return { label.width() + int(std::ceil(2 * (s.horizontalInset + m_labelPadding))),
            std::max(int(s.minimumHeight), label.height() + int(2 * s.verticalInset)) };
    }
    return sizeHint();
}

bool PraneButton::hasHeightForWidth() const { return m_content && m_content->hasHeightForWidth(); }

int PraneButton::heightForWidth(int width) const
{
    if (!hasHeightForWidth())
        return sizeHint().height();
    const ButtonPaintSpec s = spec();
    // At width 200 a Quiet button leaves 200 - 24 = 176 for the content. Content 40 high there
    // gives 64, while 10 high is raised from 34 to 44 unless compact.
    const int inner = m_content->heightForWidth(width - int(2 * s.horizontalInset));
    return std::max(int(s.minimumHeight), inner + int(2 * s.verticalInset));
}

void PraneButton::resizeEvent(QResizeEvent*)
{
    if (!m_content)
        return;
    const ButtonPaintSpec s = spec();
    m_content->setGeometry(rect().adjusted(
        int(s.horizontalInset), int(s.verticalInset), -int(s.horizontalInset), -int(s.verticalInset)));
}

void PraneButton::paintEvent(QPaintEvent*)
{
    const ButtonPaintSpec s = spec();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (!isEnabled() && m_dimmedWhenDisabled)
        painter.setOpacity(0.5);
    const QRectF bounds = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // Moving the centre to the origin and back makes the button shrink around its middle. The text
    // drawn later shrinks too, but a content widget paints itself and does not.
    if (s.scale != 1.0) {
        painter.translate(bounds.center());
        painter.scale(s.scale, s.scale);
        painter.translate(-bounds.center());
    }
    paintBackground(painter, bounds);
    if (m_content)
        return;
    const QFont font = labelFont();
    const QSize label = labelSize();
    QRectF area(QPointF(0, 0), QSizeF(label));
    area.moveCenter(QRectF(rect()).center());
    QColor labelColor = s.labelColor;
    if (m_destructive)
        labelColor = PraneStyle::destructiveInk();
    painter.setPen(labelColor);
    if (!m_symbol.isEmpty()) {
        const double glyph = QFontMetricsF(font).height();
        SymbolImage::paint(painter, QRectF(area.left(), area.top(), glyph, area.height()), m_symbol,
            font.pixelSize(), labelColor);
        area.setLeft(area.left() + glyph + (m_labelText.isEmpty() ? 0 : symbolGap));
    }
    painter.setFont(font);
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_labelText);
}

void PraneButton::paintBackground(QPainter& painter, const QRectF& bounds)
{
    const ButtonPaintSpec s = spec();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(s.fill, s.fillOpacity));
    painter.drawPath(SketchShape::sketchPath(bounds, s.fillSeed, 12, s.fillWobble));
    if (s.stroke.isValid()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(sketchPen(s.stroke, 1.3, Qt::FlatCap, Qt::MiterJoin));
        painter.drawPath(SketchShape::sketchPath(bounds, s.strokeSeed, 12, 1.2));
    }
}
}
