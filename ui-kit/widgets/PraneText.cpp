#include "ui-kit/widgets/PraneText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace prane {

namespace {

    QFont scaled(QFont font, double scale)
    {
        if (scale != 1.0)
            font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * scale))));
        return font;
    }

    struct LaidOut {
        int lines = 0;
        bool overflow = false;
        double height = 0;
    };

    // Lays text out into lines of width; stops after maxLines and reports whether text was left.
    template <typename Visit>
    LaidOut layoutLines(
        const QString& text, const QFont& font, double width, int maxLines, double spacing, Visit visit)
    {
        LaidOut result;
        const QFontMetricsF metrics(font);
        double y = 0;
        const QStringList paragraphs = text.split(QLatin1Char('\n'));
        for (qsizetype p = 0; p < paragraphs.size(); ++p) {
            QTextLayout layout(paragraphs[p], font);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (;;) {
                QTextLine line = layout.createLine();
                if (!line.isValid())
                    break;
                if (maxLines > 0 && result.lines == maxLines) {
                    result.overflow = true;
                    break;
                }
                line.setLineWidth(width);
                if (result.lines > 0)
                    y += spacing;
                visit(paragraphs, p, line, y);
                y += metrics.height();
                ++result.lines;
            }
            layout.endLayout();
            if (result.overflow)
                break;
            if (maxLines > 0 && result.lines == maxLines && p + 1 < paragraphs.size()) {
                result.overflow = true;
                break;
            }
        }
        result.height = y;
        return result;
    }

}

PraneText::PraneText(const QString& text, const QFont& font, ColorProvider color, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_font(font)
    , m_color(std::move(color))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAccessibleName(text);
}

TextFit PraneText::fit(const QString& text, const QFont& font, double width, int maxLines,
    double minimumScale, double lineSpacing)
{
    const auto noop = [](const QStringList&, qsizetype, QTextLine&, double) {};
    TextFit result;
    for (double scale = 1.0;; scale = std::max(minimumScale, scale - 0.05)) {
        const LaidOut laid
            = layoutLines(text, scaled(font, scale), std::max(1.0, width), maxLines, lineSpacing, noop);
        result = { scale, laid.lines, laid.overflow, laid.height };
        if (!laid.overflow || scale <= minimumScale)
            break;
    }
    return result;
}

void PraneText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void PraneText::setTextFont(const QFont& font)
{
    m_font = font;
    updateGeometry();
    update();
}

void PraneText::setColor(ColorProvider color)
{
    m_color = std::move(color);
    update();
}

QColor PraneText::currentColor() const { return m_color ? m_color() : palette().color(QPalette::WindowText); }

void PraneText::setMaxLines(int lines)
{
    m_maxLines = lines;
    updateGeometry();
}

void PraneText::setMinimumScale(double scale)
{
    m_minimumScale = scale;
    updateGeometry();
}

void PraneText::setLineSpacing(double spacing)
{
    m_lineSpacing = spacing;
    updateGeometry();
}

void PraneText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void PraneText::setWrap(bool wrap)
{
    m_wrap = wrap;
    setSizePolicy(wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Preferred);
    updateGeometry();
}

TextFit PraneText::currentFit() const
{
    if (!m_wrap)
        return { 1, 1, false, QFontMetricsF(m_font).height() };
    return fit(m_text, m_font, width(), m_maxLines, m_minimumScale, m_lineSpacing);
}

QSize PraneText::sizeHint() const
{
    const QFontMetricsF metrics(m_font);
    double natural = 0;
    for (const QString& line : m_text.split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(line));
    const int width = int(std::ceil(natural)) + 1;
    if (!m_wrap)
        return { width, int(std::ceil(metrics.height())) };
    const int hinted = std::min(width, 360);
    return { hinted, heightForWidth(hinted) };
}

QSize PraneText::minimumSizeHint() const
{
    if (!m_wrap)
        return sizeHint();
    const int width = std::min(sizeHint().width(), 40);
    return { width, int(std::ceil(QFontMetricsF(m_font).height())) };
}

int PraneText::heightForWidth(int width) const
{
    const TextFit laid = fit(m_text, m_font, width, m_maxLines, m_minimumScale, m_lineSpacing);
    return int(std::ceil(std::max(laid.height, QFontMetricsF(m_font).height())));
}

void PraneText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(currentColor());
    const TextFit fitted = currentFit();
    const QFont font = scaled(m_font, fitted.scale);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    if (!m_wrap) {
        painter.drawText(QRectF(rect()), int(m_alignment | Qt::AlignVCenter) | Qt::TextSingleLine, m_text);
        return;
    }
    const double top = (m_alignment & Qt::AlignVCenter) ? (height() - fitted.height) / 2 : 0;
    const int maxLines = m_maxLines;
    int drawn = 0;
    layoutLines(m_text, font, std::max(1, width()), maxLines, m_lineSpacing,
        [&](const QStringList& paragraphs, qsizetype p, QTextLine& line, double y) {
            ++drawn;
            QString shown = paragraphs[p].mid(line.textStart(), line.textLength());
            const bool last = fitted.truncated && drawn == maxLines;
            if (last) {
                const QString rest = paragraphs[p].mid(line.textStart());
                shown = metrics.elidedText(rest, Qt::ElideRight, width());
                if (shown == rest)
                    shown = metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, width());
            }
            double x = 0;
            const double advance = metrics.horizontalAdvance(shown);
            if (m_alignment & Qt::AlignHCenter)
                x = (width() - advance) / 2;
            else if (m_alignment & Qt::AlignRight)
                x = width() - advance;
            painter.drawText(QPointF(x, top + y + metrics.ascent()), shown);
        });
}

}
