/*
 * Lays out a page's top band and paints the brand mark in it. A stretch between the mark and the
 * optional button pushes the two to opposite sides. The title is not drawn: it only picks the
 * bottom padding, through the same function at construction and in setTitle().
 */
#include "ui-kit/chrome/PranePageHeader.h"

#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/AccessibleFactory.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneMascot.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace prane {

namespace {

    constexpr double mascotSize = 30;
    constexpr double brandSpacing = 8;

    QString brandText() { return QStringLiteral("prane!"); }

}

BrandMark::BrandMark(QWidget* parent)
    : QWidget(parent)
{
    // Painted, with nothing inside: read as the one label it shows.
    setAccessibleRole(this, QAccessible::StaticText);
    setAccessibleName(QStringLiteral("普蘭 DivavOzaz"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The text starts at 1.1 × 30 + 8 = 41, as in paintEvent(), so the two must change together. A
// text 50 wide gives 41 + 50 + 4 = 95; the height never falls below the mascot's 30.
QSize BrandMark::sizeHint() const
{
    const QFontMetricsF metrics(PraneFont::handLettered(20));
    return { int(std::ceil(1.1 * mascotSize + brandSpacing + metrics.horizontalAdvance(brandText()) + 4)),
        int(std::ceil(std::max(mascotSize, metrics.height() + 4))) };
}

void BrandMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    PraneMascot::paint(painter, QPointF(0, (height() - mascotSize) / 2), mascotSize);
    const QFont font = PraneFont::handLettered(20);
    const QFontMetricsF metrics(font);
    const QRectF textRect(
        1.1 * mascotSize + brandSpacing, 0, metrics.horizontalAdvance(brandText()) + 4, height());
    // Moving the origin to the text's center and back makes the text tilt 4 degrees
    // counterclockwise in place, not around the widget's corner. The mascot is already painted and
    // stays upright.
    painter.translate(textRect.center());
    painter.rotate(-4);
    painter.translate(-textRect.center());
    painter.setFont(font);
    painter.setPen(PraneStyle::brandMark());
    painter.drawText(textRect, Qt::AlignCenter, brandText());
}

// The title is compared as exact text, so renaming that page means changing it here too.
int PranePageHeader::bottomPadding(const QString& title) { return title == QStringLiteral("行程") ? 12 : 26; }

PranePageHeader::PranePageHeader(const QString& title, const QString&,
    const std::optional<QString>& actionTitle, std::function<void()> action, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    m_row = row;
    row->setContentsMargins(28, 12, 28, bottomPadding(title));
    row->addWidget(new BrandMark(this), 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Without an action title no button is made, and addButton() returns null.
    if (actionTitle) {
        m_addButton = new PraneButton(ButtonLook::Primary, *actionTitle, this);
        m_addButton->setSymbol(QStringLiteral("plus"));
        m_addButton->setLabelSize(13);
        m_addButton->setLabelPadding(8);
        m_addButton->setMinimumWidth(44);
        m_addButton->setAccessibleName(*actionTitle);
        // QAbstractButton::setText() replaces the shortcut, so a later change of the button's text
        // must be followed by setting this again.
        m_addButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
        // An empty std::function throws when called, so a button without an action does nothing.
        connect(m_addButton, &QAbstractButton::clicked, this, [action] {
            if (action)
                action();
        });
        row->addWidget(m_addButton, 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Only the bottom margin changes; the other margins and the add button stay as they were built.
void PranePageHeader::setTitle(const QString& title)
{
    QMargins margins = m_row->contentsMargins();
    margins.setBottom(bottomPadding(title));
    m_row->setContentsMargins(margins);
}

}
