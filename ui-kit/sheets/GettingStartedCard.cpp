/*
 * Lays out an invitation card from a badge row, title, explanation and two buttons, and paints the
 * symbol that stands in the badge. The two callbacks are captured by the click connections, so the
 * card has no field for them. The button container is added last to the column, and
 * addBeforeButtons depends on that position.
 */
#include "ui-kit/sheets/GettingStartedCard.h"

#include "ui-kit/lists/FirstFitLayout.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SymbolImage.h"

#include <QBoxLayout>
#include <QPainter>

#include <cmath>

namespace prane {

SymbolView::SymbolView(const QString& name, double pixelSize, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_pixelSize(pixelSize)
    , m_color(std::move(color))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolView::sizeHint() const
{
    // Leaves room around the drawing, which paintEvent scales by 1.2: a size of 12 asks for a side
    // of 15 and draws at 14.4. Rounding up keeps a fractional size from being clipped.
    const int side = int(std::ceil(m_pixelSize * 1.25));
    return { side, side };
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour is asked for at each paint, so a repaint is enough to follow a theme change; an
    // empty function falls back to the palette's text colour.
    SymbolImage::paint(painter, QRectF(rect()), m_name, m_pixelSize * 1.2,
        m_color ? m_color() : palette().color(QPalette::WindowText));
}

GettingStartedCard::GettingStartedCard(const QString& title, const QString& detail,
    const QString& actionTitle, const QString& skipTitle, std::function<void()> action,
    std::function<void()> skip, QWidget* parent)
    : SketchCardFrame(parent)
{
    setCard(QColor(), 91, 18, true);
    setAccessibleName(title);

    auto* badgeRow = new QHBoxLayout;
    badgeRow->setSpacing(6);
    badgeRow->addWidget(new SymbolView(
        QStringLiteral("leaf"), 12, [] { return PraneStyle::accentInk(); }, this));
    m_badge = new PraneText(
        QStringLiteral("開始使用普蘭"), PraneFont::size12(), [] { return PraneStyle::accentInk(); });
    m_badge->setWrap(false);
    badgeRow->addWidget(m_badge);
    badgeRow->addStretch();

    m_title = new PraneText(title, PraneFont::size20(), [] { return PraneStyle::ink(); });
    m_detail = new PraneText(detail, PraneFont::size15(), [] { return PraneStyle::secondaryInk(); });

    m_action = new PraneButton(ButtonLook::Primary, actionTitle);
    m_skip = new PraneButton(ButtonLook::Quiet, skipTitle);
    // A button such as "知道了" means little alone: it is read with the card it answers.
    m_action->setAccessibleDescription(title);
    m_skip->setAccessibleDescription(title);
    // Either callback may be empty, and calling an empty std::function would throw, hence the test
    // in both connections.
    connect(m_action, &QAbstractButton::clicked, this, [action] {
        if (action)
            action();
    });
    connect(m_skip, &QAbstractButton::clicked, this, [skip] {
        if (skip)
            skip();
    });
    auto* buttons = new QWidget;
    m_buttons = new FirstFitLayout(buttons);
    m_buttons->addWidget(m_action);
    m_buttons->addWidget(m_skip);
    buttons->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 23, 22);
    column->setSpacing(12);
    column->addLayout(badgeRow);
    column->addWidget(m_title);
    column->addWidget(m_detail);
    column->addWidget(buttons);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Judged at the width of the layout's current geometry, so the answer follows the last layout
// pass.
bool GettingStartedCard::buttonsInRow() const { return m_buttons->fitsInRow(m_buttons->geometry().width()); }

void GettingStartedCard::addBeforeButtons(QWidget* extra)
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    // With the four items from the constructor this inserts at index 3, just above the buttons.
    // Further extras go below earlier ones, so they stand in call order.
    column->insertWidget(column->count() - 1, extra);
}

}
