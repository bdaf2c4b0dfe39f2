/*
 * Measures, paints and handles one settings row whose height depends on its width. The size
 * methods and paintEvent() share textWidth() and wrappedHeight(), so the space asked for matches
 * the text drawn. The card's insets and paddings appear both in the measuring constants and in the
 * painting, and have to change together.
 */
#include "ui-kit/chrome/PraneSettingsRow.h"

#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/SymbolImage.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

namespace prane {

PraneSettingsRow::PraneSettingsRow(const QString& title, const QString& subtitle, const QString& symbol,
    std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_title(title)
    , m_subtitle(subtitle)
    , m_symbol(symbol)
{
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    FocusRing::setOutline(this, QMarginsF(2, 2, 4.5, 4), 16);
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action)
            action();
    });
}

// The same text returns early, which spares a new layout pass. A different one may wrap to another
// number of lines, so updateGeometry() makes the parent layout ask for the height again before the
// repaint shows it.
void PraneSettingsRow::setSubtitle(const QString& subtitle)
{
    if (subtitle == m_subtitle)
        return;
    m_subtitle = subtitle;
    setAccessibleDescription(subtitle);
    updateGeometry();
    update();
}

namespace {

    // Card inset (2 + 4.5), padding (2 × 16), symbol (22), the gaps beside the texts and the chevron.
    constexpr double besideText = 6.5 + 32 + 22 + 12 + 12 + 12;
    // Used for both measuring and drawing, so lines break at the same places in each.
    constexpr int wrapFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

    // The height of 1e6 is just room enough for the text to wrap freely; the result is the height
    // it really takes.
    double wrappedHeight(const QFont& font, const QString& text, double width)
    {
        return QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e6), wrapFlags, text).height();
    }

}

// A row 400 wide leaves 400 - 96.5 = 303.5 for the texts. The floor of 1 keeps the width positive
// in a row narrower than its fixed parts.
double PraneSettingsRow::textWidth(double rowWidth) { return std::max(1.0, rowWidth - besideText); }

double PraneSettingsRow::textBlockHeight(double width) const
{
    return wrappedHeight(PraneFont::iansui(13), m_title, width) + 5
        + wrappedHeight(PraneFont::iansui(10), m_subtitle, width);
}

// Wide enough for both texts to stay on one line each: a widest text of 120 gives 96.5 + 120,
// rounded up to 217.
QSize PraneSettingsRow::sizeHint() const
{
    const QFontMetricsF title(PraneFont::iansui(13));
    const QFontMetricsF subtitle(PraneFont::iansui(10));
    const double widest = std::max(title.horizontalAdvance(m_title), subtitle.horizontalAdvance(m_subtitle));
    const int width = int(std::ceil(besideText + widest));
    return { width, heightForWidth(width) };
}

QSize PraneSettingsRow::minimumSizeHint() const { return { 120, 80 }; }

int PraneSettingsRow::heightForWidth(int width) const
{
    // The card's inset (6) and padding (32) around the texts.
    return int(std::ceil(std::max(80.0, 6 + 32 + textBlockHeight(textWidth(width)))));
}

void PraneSettingsRow::keyPressEvent(QKeyEvent* event)
{
    if (!clickOnEnter(*this, event))
        QAbstractButton::keyPressEvent(event);
}

void PraneSettingsRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF card = QRectF(rect()).adjusted(2, 2, -4.5, -4);
    paintSketchCard(painter, card, PraneStyle::card(), sketchSeed(m_title), 16, true);
    // The pressed tint takes the same rectangle, seed and radius as the card, so that it follows
    // the card's outline.
    if (isDown())
        painter.fillPath(
            sketchCardHitPath(card, sketchSeed(m_title), 16), withOpacity(PraneStyle::ink(), 0.05));

    const QRectF content = card.adjusted(16, 16, -16, -16);
    const QFont titleFont = PraneFont::iansui(13);
    const QFont subtitleFont = PraneFont::iansui(10);
    SymbolImage::paint(painter, QRectF(content.left(), content.top(), 22, content.height()), m_symbol,
        15 * 1.2, PraneStyle::accentInk());
    const double chevronWidth = 12;
    const double textLeft = content.left() + 22 + 12;
    const double width = textWidth(this->width());
    const double titleHeight = wrappedHeight(titleFont, m_title, width);
    const double block = titleHeight + 5 + wrappedHeight(subtitleFont, m_subtitle, width);
    // Centers both texts as one block. In a row 80 high the content runs from 18 to 60 with its
    // center at 39, so a block of 35 starts at 21.5.
    const double top = content.center().y() - block / 2;
    painter.setPen(PraneStyle::ink());
    painter.setFont(titleFont);
    painter.drawText(QRectF(textLeft, top, width, titleHeight), wrapFlags, m_title);
    painter.setPen(PraneStyle::secondaryInk());
    painter.setFont(subtitleFont);
    painter.drawText(
        QRectF(textLeft, top + titleHeight + 5, width, block - titleHeight - 5), wrapFlags, m_subtitle);
    SymbolImage::paint(painter,
        QRectF(content.right() - chevronWidth, content.top(), chevronWidth, content.height()),
        QStringLiteral("chevron.right"), 9 * 1.4, withOpacity(PraneStyle::secondaryInk(), 0.7));
}

}
