#include "ui-kit/chrome/PraneSettingsRow.h"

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
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action)
            action();
    });
}

void PraneSettingsRow::setSubtitle(const QString& subtitle)
{
    if (subtitle == m_subtitle)
        return;
    m_subtitle = subtitle;
    setAccessibleDescription(subtitle);
    updateGeometry();
    update();
}

QSize PraneSettingsRow::sizeHint() const
{
    const QFontMetricsF title(PraneFont::iansui(13));
    const QFontMetricsF subtitle(PraneFont::iansui(10));
    const double textWidth
        = std::max(title.horizontalAdvance(m_title), subtitle.horizontalAdvance(m_subtitle));
    const double height = std::max(80.0, 32 + title.height() + 5 + subtitle.height());
    return { int(std::ceil(32 + 22 + 12 + textWidth + 12 + 12)), int(std::ceil(height)) };
}

QSize PraneSettingsRow::minimumSizeHint() const { return { 120, sizeHint().height() }; }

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
    if (isDown())
        painter.fillPath(
            sketchCardHitPath(card, sketchSeed(m_title), 16), withOpacity(PraneStyle::ink(), 0.05));

    const QRectF content = card.adjusted(16, 16, -16, -16);
    const QFont titleFont = PraneFont::iansui(13);
    const QFont subtitleFont = PraneFont::iansui(10);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    SymbolImage::paint(painter, QRectF(content.left(), content.top(), 22, content.height()), m_symbol,
        15 * 1.2, PraneStyle::accentInk());
    const double chevronWidth = 12;
    const double textLeft = content.left() + 22 + 12;
    const double textWidth = content.right() - chevronWidth - 12 - textLeft;
    const double block = titleMetrics.height() + 5 + subtitleMetrics.height();
    const double top = content.center().y() - block / 2;
    painter.setPen(PraneStyle::ink());
    painter.setFont(titleFont);
    painter.drawText(QRectF(textLeft, top, textWidth, titleMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, titleMetrics.elidedText(m_title, Qt::ElideRight, textWidth));
    painter.setPen(PraneStyle::secondaryInk());
    painter.setFont(subtitleFont);
    painter.drawText(QRectF(textLeft, top + titleMetrics.height() + 5, textWidth, subtitleMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, subtitleMetrics.elidedText(m_subtitle, Qt::ElideRight, textWidth));
    SymbolImage::paint(painter,
        QRectF(content.right() - chevronWidth, content.top(), chevronWidth, content.height()),
        QStringLiteral("chevron.right"), 9 * 1.4, withOpacity(PraneStyle::secondaryInk(), 0.7));
    if (hasFocus())
        paintFocusRing(painter, card.adjusted(-2, -2, 2, 2), sketchSeed(m_title) + 5, 16);
}

}
