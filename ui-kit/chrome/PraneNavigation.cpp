/*
 * Paints the section bar and its tabs, handles their clicks and keys, and describes them to
 * assistive technology. The tabs are built from one binding, and the selected section lives there
 * rather than in the widgets. A click writes the tab's section to the binding and then asks for
 * repaints; during painting each tab compares its own section with the binding to choose its look.
 * Nothing here listens to the binding, so a change made elsewhere shows only once refresh() or
 * some other repaint runs.
 */
#include "ui-kit/chrome/PraneNavigation.h"

#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/AccessibleFactory.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/SymbolImage.h"

#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

namespace prane {

namespace {

    // A tab for assistive technology: "首頁分頁" and so on, read with the value "已選擇" when it is the
    // selected one; pressing it selects it.
    class PraneTabAccessible final : public QAccessibleWidget {
    public:
        // Takes a PraneTabButton rather than a plain QWidget, which is what makes the cast in
        // tab() valid.
        explicit PraneTabAccessible(PraneTabButton* tab)
            : QAccessibleWidget(tab, QAccessible::PageTab)
        {
        }

        // Only the value is answered here; the name and description come from what the tab set on
        // its widget.
        QString text(QAccessible::Text type) const override
        {
            return type == QAccessible::Value ? tab()->accessibleValue() : QAccessibleWidget::text(type);
        }
        QAccessible::State state() const override
        {
            QAccessible::State state = QAccessibleWidget::state();
            state.selectable = true;
            state.selected = tab()->isSelectedTab();
            return state;
        }
        QStringList actionNames() const override { return QAccessibleWidget::actionNames() << pressAction(); }
        // A press goes through click(), so it runs the same clicked handler as the mouse and the
        // keyboard, and a disabled tab ignores it.
        void doAction(const QString& name) override
        {
            if (name == pressAction())
                tab()->click();
            else
                QAccessibleWidget::doAction(name);
        }

    private:
        PraneTabButton* tab() const { return static_cast<PraneTabButton*>(widget()); }
    };

}

PraneTabButton::PraneTabButton(PraneSection section, Binding<PraneSection> selection, QWidget* parent)
    : QAbstractButton(parent)
    , m_section(section)
    , m_selection(std::move(selection))
{
    // Before anything asks for this tab's interface (setting the name does).
    installAccessibleInterface<PraneTabButton, PraneTabAccessible>();
    setAccessibleName(Sections::title(section) + QStringLiteral("分頁"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(58);
    setCursor(Qt::PointingHandCursor);
    // The tab is reached with the Tab key; a mouse click selects it without moving the focus to
    // it.
    setFocusPolicy(Qt::TabFocus);
    FocusRing::setOutline(
        this, QMarginsF(FocusRing::reach + 1, FocusRing::reach, FocusRing::reach + 1, FocusRing::reach), 12);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Write the binding before asking for repaints: update() only queues them, and the paints
        // read the selection from there.
        m_selection.set(m_section);
        if (parentWidget())
            parentWidget()->update();
        for (auto* sibling : parentWidget()->findChildren<PraneTabButton*>())
            sibling->update();
    });
}

bool PraneTabButton::isSelectedTab() const { return m_selection.get() == m_section; }

QString PraneTabButton::accessibleValue() const
{
    return isSelectedTab() ? QStringLiteral("已選擇") : QString();
}

// The height repeats the fixed height set in the constructor; change both together.
QSize PraneTabButton::sizeHint() const { return { 72, 58 }; }

// Keys that clickOnEnter() does not take go on to the base class, which handles Space, among
// others.
void PraneTabButton::keyPressEvent(QKeyEvent* event)
{
    if (!clickOnEnter(*this, event))
        QAbstractButton::keyPressEvent(event);
}

void PraneTabButton::paintEvent(QPaintEvent*)
{
    const bool selected = isSelectedTab();
    // The selection can change without the tab being told, so the spoken description is brought up
    // to date here, together with the look.
    setAccessibleDescription(accessibleValue());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    if (selected) {
        const QColor wash = withOpacity(Sections::wash(m_section), 0.9);
        // The wash stays inside the widget: a 72 × 58 tab gives a rectangle from x 2.5 to 70.5 and
        // y 2 to 57.
        const QPainterPath shape
            = SketchShape::sketchPath(bounds.adjusted(1, 1, -3, -2).translated(1.5, 1.0), 81, 12, 1.6);
        painter.setPen(QPen(withOpacity(wash, 0.5), 1.0));
        painter.setBrush(wash);
        painter.drawPath(shape);
    }
    const QColor color = selected ? Sections::tint(m_section) : PraneStyle::secondaryInk();
    const QFont titleFont = PraneFont::iansui(12);
    const double symbolHeight = 18;
    const double titleHeight = QFontMetricsF(titleFont).height();
    // Centers symbol, gap and title as one block. With a title 15 high, top is (58 - 18 - 5 - 15)
    // / 2 = 10, so the symbol takes 10 to 28 and the title 33 to 48.
    const double top = (bounds.height() - symbolHeight - 5 - titleHeight) / 2;
    SymbolImage::paint(
        painter, QRectF(0, top, bounds.width(), symbolHeight), Sections::symbol(m_section), 14 * 1.25, color);
    painter.setFont(titleFont);
    painter.setPen(color);
    painter.drawText(QRectF(0, top + symbolHeight + 5, bounds.width(), titleHeight), Qt::AlignCenter,
        Sections::title(m_section));
    if (selected) {
        // Centered, 28 wide, ending 4 above the bottom edge: in a 72 × 58 tab it covers x 22 to 50
        // and y 48 to 54.
        const QRectF underline((bounds.width() - 28) / 2, bounds.height() - 4 - 6, 28, 6);
        painter.strokePath(SketchLine { 82, 1.4 }.path(underline),
            sketchPen(Sections::tint(m_section), 1.6, Qt::RoundCap, Qt::MiterJoin));
    }
}

PraneNavigation::PraneNavigation(Binding<PraneSection> selection, QWidget* parent)
    : QWidget(parent)
{
    setAccessibleRole(this, QAccessible::PageTabList);
    // A screen reader names the list when focus enters it, before the tab.
    setAccessibleName(QStringLiteral("頁面"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 4, 24, 6);
    row->setSpacing(0);
    // The tabs are children of the bar, which deletes them; m_tabs only points at them. Their
    // click handler also relies on this parent to find the bar and the other tabs. With equal
    // hints, expanding widths and no spacing, they share the row evenly.
    for (const PraneSection section : Sections::allCases) {
        auto* tab = new PraneTabButton(section, selection, this);
        m_tabs << tab;
        row->addWidget(tab);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PraneNavigation::refresh()
{
    for (auto* tab : m_tabs)
        tab->update();
    update();
}

void PraneNavigation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), PraneStyle::paper());
    // Uses the layout's side margins of 24 and its top margin of 4, so the line spans the tabs and
    // lies above them. A bar 400 wide gets a line from x 24 to 376.
    const QRectF line(24, 0, width() - 48, 4);
    painter.strokePath(SketchLine { 83, 1.0 }.path(line),
        sketchPen(withOpacity(PraneStyle::ink(), 0.18), 1, Qt::FlatCap, Qt::MiterJoin));
}

}
