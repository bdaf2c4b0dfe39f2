/*
 * Draws a column of labels that scrolls behind a fixed centre band and reports the row chosen.
 * Dragging, tapping, the mouse wheel, keys and assistive technology all end in choose, which
 * scrolls to the row and emits rowChosen but leaves m_selection unchanged. The owner answers with
 * setSelection, which stores the row, places the wheel and tells assistive technology. m_offset is
 * the scroll position in pixels; row r is centred when it equals r times rowHeight.
 */
#include "ui-kit/pickers/SnapWheel.h"

#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/AccessibleFactory.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace prane {

namespace {

    // The wheel for assistive technology: its value is the selected label, and it steps by one row
    // through the increase and decrease actions, clamped at both ends. The number of the value
    // interface is the row; the label is the text a screen reader reads, as of a spin box's field.
    class SnapWheelAccessible final : public QAccessibleWidget,
                                      public QAccessibleValueInterface,
                                      public QAccessibleTextInterface {
    public:
        explicit SnapWheelAccessible(SnapWheel* wheel)
            : QAccessibleWidget(wheel, QAccessible::SpinBox)
        {
        }

        // Qt finds the extra interfaces only through this call. The casts matter because the
        // result is a bare pointer and has to point at the base class asked for.
        void* interface_cast(QAccessible::InterfaceType type) override
        {
            if (type == QAccessible::ValueInterface)
                return static_cast<QAccessibleValueInterface*>(this);
            if (type == QAccessible::TextInterface)
                return static_cast<QAccessibleTextInterface*>(this);
            return QAccessibleWidget::interface_cast(type);
        }
        QString text(QAccessible::Text type) const override
        {
            return type == QAccessible::Value ? wheel()->accessibleValue() : QAccessibleWidget::text(type);
        }

        QStringList actionNames() const override
        {
            return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
        }
        void doAction(const QString& name) override
        {
            if (name == increaseAction() || name == decreaseAction())
                wheel()->adjust(name == increaseAction());
            else
                QAccessibleWidget::doAction(name);
        }

        // A wheel without a selection reports 0, which stays within the range announced below.
        QVariant currentValue() const override { return std::max(0, wheel()->selection()); }
        // Goes through choose, so the row is clamped and the owner hears of it as of any other
        // input.
        void setCurrentValue(const QVariant& value) override { wheel()->choose(value.toInt()); }
        QVariant maximumValue() const override { return std::max(0, int(wheel()->labels().size()) - 1); }
        QVariant minimumValue() const override { return 0; }
        QVariant minimumStepSize() const override { return 1; }

        QString text(int start, int end) const override { return label().mid(start, end - start); }
        int characterCount() const override { return int(label().size()); }
        // The text is there to be read only: the cursor stays at 0, nothing can be selected and no
        // screen positions are given.
        int cursorPosition() const override { return 0; }
        void setCursorPosition(int) override { }
        void selection(int, int* start, int* end) const override { *start = *end = 0; }
        int selectionCount() const override { return 0; }
        void addSelection(int, int) override { }
        void removeSelection(int) override { }
        void setSelection(int, int, int) override { }
        QRect characterRect(int) const override { return {}; }
        int offsetAtPoint(const QPoint&) const override { return -1; }
        void scrollToSubstring(int, int) override { }
        // The whole label is reported as one run without attributes.
        QString attributes(int, int* start, int* end) const override
        {
            *start = 0;
            *end = characterCount();
            return {};
        }

    private:
        SnapWheel* wheel() const { return static_cast<SnapWheel*>(widget()); }
        QString label() const { return wheel()->accessibleValue(); }
    };
}

SnapWheel::SnapWheel(const QStringList& labels, const QFont& font, QWidget* parent)
    : QWidget(parent)
    , m_labels(labels)
    , m_font(font)
{
    // Before anything asks for this wheel's interface.
    installAccessibleInterface<SnapWheel, SnapWheelAccessible>();
    setFocusPolicy(Qt::StrongFocus);
    // The ring goes around the chosen row's band, inside the wheel.
    FocusRing::setDrawnByControl(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(rowHeight * visibleRows);
    setCursor(Qt::OpenHandCursor);
    // Moves without a pressed button must arrive too, because mouseMoveEvent uses them to note
    // that the pointer rests here.
    setMouseTracking(true);
}

QSize SnapWheel::sizeHint() const { return { 80, rowHeight * visibleRows }; }

QSize SnapWheel::minimumSizeHint() const { return { 40, rowHeight * visibleRows }; }

// The inner maximum keeps the upper bound at 0 for an empty list; std::clamp is undefined when the
// upper bound is below the lower one.
int SnapWheel::clamp(int row) const { return std::clamp(row, 0, std::max(0, int(m_labels.size()) - 1)); }

// A row outside the list, such as -1, is stored as it is and means no selection: the value is then
// empty and the wheel stands at the top. rowChosen is not emitted, so an owner can call this from
// its handler.
void SnapWheel::setSelection(int row)
{
    // The label is read once, as the value: a description repeating it would be read a second time.
    const QString before = accessibleValue();
    m_selection = row;
    m_offset = (row >= 0 && row < m_labels.size()) ? row * double(rowHeight) : 0;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, std::max(0, row));
        QAccessible::updateAccessibility(&changed);
        // A screen reader says the new label of the wheel in focus.
        QAccessibleTextUpdateEvent relabelled(this, 0, before, accessibleValue());
        QAccessible::updateAccessibility(&relabelled);
    }
    update();
}

// The row nearest to the centre: an offset of 2.6 rows gives row 3.
int SnapWheel::centreRow() const { return clamp(int(std::lround(m_offset / rowHeight))); }

QString SnapWheel::accessibleValue() const
{
    return m_selection >= 0 && m_selection < m_labels.size() ? m_labels[m_selection] : QString();
}

void SnapWheel::choose(int row)
{
    if (m_labels.isEmpty())
        return;
    row = clamp(row);
    // Placed before the signal, so that a setSelection made by the handler has the last word on
    // where the wheel stands.
    m_offset = row * double(rowHeight);
    update();
    Q_EMIT rowChosen(row);
}

void SnapWheel::setHighlightSelection(bool highlight)
{
    m_highlight = highlight;
    update();
}

void SnapWheel::adjust(bool increment)
{
    if (m_labels.isEmpty())
        return;
    // Without a selection the step counts from row 0, so an increase chooses row 1 and a decrease
    // row 0.
    const int from = m_selection < 0 ? 0 : m_selection;
    choose(increment ? std::min(from + 1, int(m_labels.size()) - 1) : std::max(from - 1, 0));
}

void SnapWheel::wheelEvent(QWheelEvent* event)
{
    // A wheel that a scrolling sheet carries under the pointer lets the sheet go on scrolling.
    if (!hasFocus() && !m_pointerRests) {
        event->ignore();
        return;
    }
    // One notch is 120 units, and finer devices send less at a time. Three events of 50 add up to
    // 150, which moves one row and keeps 30 for the next event.
    m_wheelRemainder += event->angleDelta().y();
    const int notches = m_wheelRemainder / 120;
    if (notches != 0) {
        m_wheelRemainder -= notches * 120;
        // Turning the wheel away from the user gives a positive delta and moves toward earlier
        // rows.
        choose(centreRow() - notches);
    }
    // Accepted even when no full notch was reached, so that the sheet does not scroll in between.
    event->accept();
}

void SnapWheel::keyPressEvent(QKeyEvent* event)
{
    // Steps count from the row at the centre. choose clamps, so Up on the first row reports row 0
    // again.
    if (event->key() == Qt::Key_Up)
        choose(centreRow() - 1);
    else if (event->key() == Qt::Key_Down)
        choose(centreRow() + 1);
    else
        QWidget::keyPressEvent(event);
}

void SnapWheel::mousePressEvent(QMouseEvent* event)
{
    m_pointerRests = true;
    m_dragging = true;
    m_dragMoved = false;
    m_dragStartY = event->position().y();
    m_dragStartOffset = m_offset;
    setCursor(Qt::ClosedHandCursor);
}

// Once the pointer has left, wheel events are ignored again unless the wheel has the focus.
void SnapWheel::leaveEvent(QEvent* event)
{
    m_pointerRests = false;
    QWidget::leaveEvent(event);
}

void SnapWheel::mouseMoveEvent(QMouseEvent* event)
{
    m_pointerRests = true;
    if (!m_dragging)
        return;
    const double delta = event->position().y() - m_dragStartY;
    // A move of more than 4 pixels turns the press into a drag for good, even if the pointer comes
    // back; less still counts as a tap.
    if (std::abs(delta) > 4)
        m_dragMoved = true;
    const double last = std::max(0, int(m_labels.size()) - 1) * double(rowHeight);
    // Subtracted because the rows follow the pointer: pulling down brings earlier rows to the
    // centre. The limits are the first and last row centred.
    m_offset = std::clamp(m_dragStartOffset - delta, 0.0, last);
    update();
}

void SnapWheel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
    if (m_dragMoved) {
        // Snaps to the nearest row, since a drag can end between two.
        choose(centreRow());
        return;
    }
    // A tap picks the row under the pointer, if there is one.
    const double fromCentre = event->position().y() - height() / 2.0;
    // A tap one row height below the centre of a wheel standing on row 3 gives row 4. The row is
    // not clamped, so a tap on the blank space above the first or below the last label picks
    // nothing.
    const int row = int(std::lround((m_offset + fromCentre) / rowHeight));
    if (row >= 0 && row < m_labels.size() && std::abs(fromCentre) < height() / 2.0)
        choose(row);
}

void SnapWheel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF band(0, (height() - rowHeight) / 2.0, width(), rowHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PraneStyle::card());
    painter.drawRoundedRect(band, 8, 8);
    if (hasFocus())
        FocusRing::paintAround(painter, band.adjusted(FocusRing::reach + 1, 0, -FocusRing::reach - 1, 0), 8);
    painter.setFont(m_font);
    const double centre = height() / 2.0;
    for (int row = 0; row < m_labels.size(); ++row) {
        // The top edge of the row. For the row that m_offset stands on, the two middle terms
        // cancel out and the edge meets the top of the band.
        const double y = centre + row * double(rowHeight) - m_offset - rowHeight / 2.0;
        if (y + rowHeight < 0 || y > height())
            continue;
        // The accent goes to the stored selection, not to the row at the centre, so during a drag
        // it travels with its label.
        if (!m_highlight)
            painter.setPen(PraneStyle::ink());
        else
            painter.setPen(row == m_selection ? PraneStyle::accentInk() : PraneStyle::secondaryInk());
        painter.drawText(QRectF(0, y, width(), rowHeight), Qt::AlignCenter, m_labels[row]);
    }
}

}
