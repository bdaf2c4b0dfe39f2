/*
 * Draws one line of text with every digit centred in a cell as wide as the font's widest digit.
 * Measuring and painting use the same cell rule, so size hints, shrinking and alignment agree with
 * what is drawn. When the widget is too narrow the font is scaled down, but not below the minimum
 * scale.
 */
#include "ui-kit/timeline/TabularDigitsText.h"

#include "ui-kit/widgets/AccessibleFactory.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace prane {

namespace {

    qreal digitCell(const QFontMetricsF& metrics)
    {
        qreal widest = 0;
        for (char16_t digit = u'0'; digit <= u'9'; ++digit)
            widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
        return widest;
    }

    // The font must be sized in pixels, as pixelSize() gives -1 for one sized in points. Sizes are
    // rounded to whole pixels: 17 at 0.8 is 13.6 and becomes 14. The floor of 1 is there because
    // Qt requires a positive size.
    QFont scaled(const QFont& font, double scale)
    {
        QFont result = font;
        result.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * scale))));
        return result;
    }

}

TabularDigitsText::TabularDigitsText(const QFont& font, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent)
    , m_font(font)
    , m_color(std::move(color))
{
    setAccessibleRole(this, QAccessible::StaticText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

qreal TabularDigitsText::naturalWidth(const QString& text, const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal cell = digitCell(metrics);
    qreal width = 0;
    for (QChar character : text)
        width += character.isDigit() ? cell : metrics.horizontalAdvance(character);
    return width;
}

void TabularDigitsText::paint(
    QPainter& painter, const QPointF& baselineStart, const QString& text, const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal cell = digitCell(metrics);
    painter.setFont(font);
    qreal x = baselineStart.x();
    for (QChar character : text) {
        const qreal advance = metrics.horizontalAdvance(character);
        if (character.isDigit()) {
            // In a cell of 10 a digit 6 wide starts 2 to the right, leaving 2 on each side.
            painter.drawText(QPointF(x + (cell - advance) / 2, baselineStart.y()), QString(character));
            x += cell;
        } else {
            painter.drawText(QPointF(x, baselineStart.y()), QString(character));
            x += advance;
        }
    }
}

void TabularDigitsText::setText(const QString& text)
{
    if (m_text == text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void TabularDigitsText::setMinimumScale(double scale)
{
    // The minimum size hint depends on the scale, so the layout has to ask again.
    m_minimumScale = scale;
    updateGeometry();
}

void TabularDigitsText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

double TabularDigitsText::currentScale() const
{
    const qreal natural = naturalWidth(m_text, m_font);
    // Empty text has no width, and returning here also keeps the division below from dividing by
    // zero.
    if (natural <= width() || natural <= 0)
        return 1;
    // A text 200 wide in 150 gives 0.75; with a minimum of 0.8 the result is 0.8, and the text
    // stays wider than the widget.
    return std::max(m_minimumScale, width() / natural);
}

QSize TabularDigitsText::sizeHint() const
{
    return QSize(
        int(std::ceil(naturalWidth(m_text, m_font))), int(std::ceil(QFontMetricsF(m_font).height())));
}

QSize TabularDigitsText::minimumSizeHint() const
{
    const QSize natural = sizeHint();
    return QSize(int(std::ceil(natural.width() * m_minimumScale)), natural.height());
}

void TabularDigitsText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(m_color ? m_color() : palette().color(QPalette::WindowText));
    const QFont font = scaled(m_font, currentScale());
    const QFontMetricsF metrics(font);
    // Measured again with the scaled font, because rounding to whole pixels means its width isn't
    // exactly the natural width times the scale.
    const qreal textWidth = naturalWidth(m_text, font);
    qreal x = 0;
    if (m_alignment & Qt::AlignHCenter)
        x = (width() - textWidth) / 2;
    else if (m_alignment & Qt::AlignRight)
        x = width() - textWidth;
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    paint(painter, QPointF(x, baseline), m_text, font);
}

}
