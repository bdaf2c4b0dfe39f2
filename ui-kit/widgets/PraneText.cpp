/*
 * Paints wrapped text and measures it with the same line-breaking code, so that size hints,
 * painting and line positions agree. Every measurement goes through layoutLines, which breaks the
 * text paragraph by paragraph and hands each line to a visitor. fit repeats that layout at smaller
 * font scales until the text no longer overflows or the minimum scale is reached. Painting and
 * shownLines first ask currentFit for the scale and then lay out again with the font at that
 * scale. Setters that can change the size call updateGeometry, so the parent layout asks for the
 * hints again.
 */
#include "ui-kit/widgets/PraneText.h"

#include "ui-kit/widgets/AccessibleFactory.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace prane {

namespace {

    // The size must be set in pixels, since pixelSize() is -1 for a font sized in points. The
    // result is rounded and held to at least 1: 38 pixels at scale 0.7 gives 26.6, so 27.
    QFont scaled(QFont font, double scale)
    {
        if (scale != 1.0)
            font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * scale))));
        return font;
    }

    // What one layout pass found: lines counts only those handed to the visitor, and overflow says
    // that text remained after the last of them.
    struct LaidOut {
        int lines = 0;
        bool overflow = false;
        double height = 0;
    };

    // Scripts written without spaces, whose lines may break between any two characters.
    bool breaksAnywhere(char32_t character)
    {
        switch (QChar::script(character)) {
        case QChar::Script_Han:
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana:
        case QChar::Script_Bopomofo:
        case QChar::Script_Hangul:
            return true;
        default:
            return false;
        }
    }

    // The characters of a line's text, without the spaces and punctuation that close it.
    QList<uint> lineCharacters(const QString& text)
    {
        // Counted in code points, so a surrogate pair is one character. "案。" comes back as one
        // character, which lets lineWidths treat that line as stranded although it holds two.
        QList<uint> characters = text.toUcs4();
        while (
            !characters.isEmpty() && (QChar::isSpace(characters.last()) || QChar::isPunct(characters.last())))
            characters.removeLast();
        return characters;
    }

    // Shared by the trial layouts in lineWidths and the real one in layoutLines. If their options
    // differed, the widths worked out for the trial's lines would be applied to other lines.
    QTextOption wrapping()
    {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        return option;
    }

    // Lays a paragraph out in `layout`, line by line at the widths given and `width` after them.
    void layOut(QTextLayout& layout, const QList<double>& widths, double width)
    {
        layout.setTextOption(wrapping());
        layout.beginLayout();
        int index = 0;
        // A line's extent is known only once its width is set, so each line gets its width before
        // the next is created. An invalid line marks the end of the text.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine(), ++index)
            line.setLineWidth(index < widths.size() ? widths[index] : width);
        layout.endLayout();
    }

    // The width of each line of a paragraph, where it is not `width`: a last line that would hold a
    // single character of a script without spaces ("…個人檔 / 案") takes the last character of the
    // line before it, which keeps two or more, as long as the paragraph takes no more lines for it.
    QList<double> lineWidths(const QString& paragraph, const QFont& font, double width)
    {
        // Text without such a character returns before a trial layout is built. An empty list
        // means that each line uses the full width.
        if (!std::any_of(
                paragraph.begin(), paragraph.end(), [](QChar c) { return breaksAnywhere(c.unicode()); }))
            return {};
        QTextLayout layout(paragraph, font);
        layOut(layout, {}, width);
        // Nine of ten equal Han characters fitting on a line gives a trial of 9 and 1. The first
        // line is then narrowed to end before its ninth character, and the second layout gives 8
        // and 2.
        const int count = layout.lineCount();
        if (count < 2)
            return {};
        const QTextLine last = layout.lineAt(count - 1);
        const QList<uint> stranded = lineCharacters(paragraph.mid(last.textStart()));
        if (stranded.size() != 1 || !breaksAnywhere(stranded.first()))
            return {};
        const QTextLine before = layout.lineAt(count - 2);
        const QString beforeText = paragraph.mid(before.textStart(), before.textLength());
        const QList<uint> kept = lineCharacters(beforeText);
        // Three characters are needed here because one moves down and at least two must stay.
        if (kept.size() < 3 || !breaksAnywhere(kept.last()))
            return {};
        // Where the line's last character starts: narrower than that, the line gives it up.
        int end = before.textStart() + int(beforeText.size());
        // Spaces that close the line come after its last character, so they are stepped over
        // before that character's start is measured.
        while (end > before.textStart() && paragraph.at(end - 1).isSpace())
            --end;
        const int lastStart = end - (QChar::requiresSurrogates(kept.last()) ? 2 : 1);
        // Holds one entry for each line but the last, which falls back to the full width.
        QList<double> widths(count - 1, width);
        // Slightly less than the room needed to reach the character's start, so that the character
        // before it still ends the line and this one wraps.
        widths[count - 2] = before.cursorToX(lastStart) - 0.01;
        QTextLayout narrower(paragraph, font);
        layOut(narrower, widths, width);
        // The moved character can push the last line over its width. The narrowing is then
        // dropped, so the correction never costs an extra line.
        return narrower.lineCount() == count ? widths : QList<double>();
    }

    // Lays text out into lines of width; stops after maxLines and reports whether text was left.
    template <typename Visit>
    LaidOut layoutLines(
        const QString& text, const QFont& font, double width, int maxLines, double spacing, Visit visit)
    {
        LaidOut result;
        const QFontMetricsF metrics(font);
        double y = 0;
        // Empty parts are kept, and an empty paragraph still yields one line. Blank lines
        // therefore take up height, and empty text is one line high.
        const QStringList paragraphs = text.split(QLatin1Char('\n'));
        for (qsizetype p = 0; p < paragraphs.size(); ++p) {
            const QList<double> widths = lineWidths(paragraphs[p], font, width);
            QTextLayout layout(paragraphs[p], font);
            layout.setTextOption(wrapping());
            // Line by line here: the caller stops after its last line.
            layout.beginLayout();
            for (int index = 0;; ++index) {
                QTextLine line = layout.createLine();
                if (!line.isValid())
                    break;
                // The line just created proves that text is left beyond the limit. It is neither
                // visited nor counted. With maxLines at 0 this test never holds, so the text is
                // unlimited.
                if (maxLines > 0 && result.lines == maxLines) {
                    result.overflow = true;
                    break;
                }
                line.setLineWidth(index < widths.size() ? widths[index] : width);
                // Spacing goes between lines only, not above the first or below the last. Three
                // lines of height 20 with spacing 6 are 72 high.
                if (result.lines > 0)
                    y += spacing;
                // Called after the width is set, because the visitor reads the line's start and
                // length. y is the top of the line, counted from the top of the text.
                visit(paragraphs, p, line, y);
                y += metrics.height();
                ++result.lines;
            }
            layout.endLayout();
            if (result.overflow)
                break;
            // The limit was reached exactly at a paragraph's end. With maxLines 2, "a\nb\nc" stops
            // after "b" and reports overflow because a third paragraph remains.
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
    setAccessibleRole(this, QAccessible::StaticText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAccessibleName(text);
}

// Tries scale 1.0, then 0.95, 0.9 and so on, with the last step clamped to minimumScale. A minimum
// of 1 gives a single pass, and so does maxLines 0, since unlimited text never overflows. When
// even the smallest scale overflows, the result is marked truncated and holds the numbers of that
// last pass.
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

// Uses the font at its full size with no line limit, so nothing is shrunk or left out. Newlines
// are not part of the returned lines.
QStringList PraneText::wrappedLines(const QString& text, const QFont& font, double width)
{
    QStringList lines;
    layoutLines(text, font, std::max(1.0, width), 0, 0,
        [&](const QStringList& paragraphs, qsizetype p, QTextLine& line, double) {
            lines << paragraphs[p].mid(line.textStart(), line.textLength());
        });
    return lines;
}

// Setting the same text again returns early and costs no new layout. The accessible name has to
// follow the text, as screen readers are given the name.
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

// Colour does not affect the size, so a repaint is enough and the parent layout is left alone.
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

// The fixed horizontal policy makes the parent layout keep a single line at its hinted width
// instead of squeezing or stretching it.
void PraneText::setWrap(bool wrap)
{
    m_wrap = wrap;
    setSizePolicy(wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Preferred);
    updateGeometry();
}

TextFit PraneText::currentFit() const
{
    // A single line is never shrunk or reported as truncated, whatever the line limit and minimum
    // scale are.
    if (!m_wrap)
        return { 1, 1, false, QFontMetricsF(m_font).height() };
    return fit(m_text, m_font, width(), m_maxLines, m_minimumScale, m_lineSpacing);
}

// Repeats the layout of paintEvent with the same font, width, limit and spacing, so that the
// positions match what is drawn. A change to how paintEvent places lines must be made here too.
QList<PraneText::ShownLine> PraneText::shownLines() const
{
    QList<ShownLine> lines;
    if (!m_wrap) {
        const double advance = QFontMetricsF(m_font).horizontalAdvance(m_text);
        lines.append(
            { 0, m_text.size(), lineLeft(advance), (height() - QFontMetricsF(m_font).height()) / 2 });
        return lines;
    }
    const TextFit fitted = currentFit();
    const QFont font = scaled(m_font, fitted.scale);
    const QFontMetricsF metrics(font);
    const double top = (m_alignment & Qt::AlignVCenter) ? (height() - fitted.height) / 2 : 0;
    qsizetype paragraphStart = 0;
    qsizetype paragraph = 0;
    layoutLines(m_text, font, std::max(1, width()), m_maxLines, m_lineSpacing,
        [&](const QStringList& paragraphs, qsizetype p, QTextLine& line, double y) {
            // Turns a position within a paragraph into one in the whole text, adding 1 for each
            // newline passed. In "ab\ncde" the second paragraph starts at 3.
            for (; paragraph < p; ++paragraph)
                paragraphStart += paragraphs[paragraph].size() + 1;
            const QString shown = paragraphs[p].mid(line.textStart(), line.textLength());
            lines.append({ paragraphStart + line.textStart(), shown.size(),
                lineLeft(metrics.horizontalAdvance(shown)), top + y });
        });
    return lines;
}

// For a width of 200 and an advance of 120, the line starts at 40 when centred, at 80 when
// right-aligned and at 0 otherwise.
double PraneText::lineLeft(double advance) const
{
    if (m_alignment & Qt::AlignHCenter)
        return (width() - advance) / 2;
    if (m_alignment & Qt::AlignRight)
        return width() - advance;
    return 0;
}

QSize PraneText::sizeHint() const
{
    const QFontMetricsF metrics(m_font);
    double natural = 0;
    // The natural width is that of the widest paragraph at the full font size, before any
    // wrapping.
    for (const QString& line : m_text.split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(line));
    const int width = int(std::ceil(natural)) + 1;
    if (!m_wrap)
        return { width, int(std::ceil(metrics.height())) };
    // Long text asks for at most 360 pixels and the height it needs at that width. A natural width
    // of 512.3 becomes 514 and is then cut to 360.
    const int hinted = std::min(width, 360);
    return { hinted, heightForWidth(hinted) };
}

// Wrapped text may be squeezed to 40 pixels, or less if it is naturally narrower, and to the
// height of one line.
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
    // Never less than one line of the unscaled font, so a single line that had to shrink does not
    // make the widget lower.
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
            // Only the last permitted line of truncated text gets an ellipsis.
            const bool last = fitted.truncated && drawn == maxLines;
            if (last) {
                // Takes the paragraph from this line to its end, so that eliding fills the line
                // with as much of the cut text as fits.
                const QString rest = paragraphs[p].mid(line.textStart());
                shown = metrics.elidedText(rest, Qt::ElideRight, width());
                // The rest of the paragraph fits, so the cut lies in a later paragraph and eliding
                // added nothing. The ellipsis is appended by hand, then elided again in case it
                // made the line too wide. "a\nb\nc" in two lines ends with "b…".
                if (shown == rest)
                    shown = metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, width());
            }
            const double x = lineLeft(metrics.horizontalAdvance(shown));
            // drawText with a point takes the baseline, hence the ascent added to the top of the
            // line.
            painter.drawText(QPointF(x, top + y + metrics.ascent()), shown);
        });
}

}
