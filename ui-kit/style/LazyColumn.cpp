/*
 * Shows the top-level rows of an item model in a scrolling column, building widgets just for the
 * rows near the viewport and keeping the one that holds the focus. Model signals update m_slots,
 * which has one entry per row with its widget and measured height, and then layoutRows() measures,
 * builds, discards and places. Rows not yet measured count with an estimated height. The scroll
 * position is kept as an anchor row and a distance from its top, so height changes above it do not
 * move what is on screen. What belongs to a row survives its widget in m_states, under the row's
 * key.
 */
#include "ui-kit/style/LazyColumn.h"

#include "ui-kit/style/DisclosureSection.h"
#include "ui-kit/style/KeyedListModel.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace prane {

namespace {

    // Rows built beyond each edge of the viewport, so that the next row is there before it shows
    // and the keyboard can move into it.
    int overscan(int viewportHeight) { return std::max(240, viewportHeight / 2); }

    // Height assumed for a row until at least one has been measured.
    constexpr int firstEstimate = 120;

}

LazyColumn::LazyColumn(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The page behind shows through, as it does behind a scroll area's content.
    viewport()->setBackgroundRole(QPalette::NoRole);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    // Rows are also built outside the visible part, so Tab can move the focus to a control that is
    // not on screen yet.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && viewport()->isAncestorOf(now))
            revealFocus(now);
    });
}

LazyColumn::~LazyColumn() = default;

void LazyColumn::setModel(QAbstractItemModel* model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid())
                    rowsInserted(first, last);
            });
        // Widgets go while the model still gives their rows' keys, so what belongs to them is kept.
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid()) {
                    for (int row = first; row <= last; ++row)
                        discard(row);
                }
            });
        // After the reset the model may give other keys for the same row numbers, so state is
        // saved beforehand. reset() then finds no widgets left.
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
            for (size_t row = 0; row < m_slots.size(); ++row)
                discard(int(row));
        });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid())
                    rowsRemoved(first, last);
            });
        connect(model, &QAbstractItemModel::dataChanged, this,
            [this](
                const QModelIndex& first, const QModelIndex& last) { rowsChanged(first.row(), last.row()); });
        connect(model, &QAbstractItemModel::modelReset, this, &LazyColumn::reset);
        // Moves and layout changes are not tracked row by row: the slots start afresh and the
        // column returns to the top.
        connect(model, &QAbstractItemModel::layoutChanged, this, &LazyColumn::reset);
        connect(model, &QAbstractItemModel::rowsMoved, this, &LazyColumn::reset);
    }
    reset();
}

void LazyColumn::setSpacing(int spacing)
{
    m_spacing = spacing;
    layoutRows();
}

void LazyColumn::setContentMargins(QMargins margins)
{
    m_margins = margins;
    // No real width is negative, so layoutRows() sees a change and measures the rows again.
    m_width = -1;
    layoutRows();
}

QWidget* LazyColumn::rowWidget(int row) const
{
    return row >= 0 && size_t(row) < m_slots.size() ? m_slots[size_t(row)].widget.data() : nullptr;
}

// In ascending order, possibly with a gap: a row that holds the focus stays built outside the
// visible range.
QList<int> LazyColumn::builtRows() const
{
    QList<int> rows;
    for (size_t row = 0; row < m_slots.size(); ++row) {
        if (m_slots[row].widget)
            rows << int(row);
    }
    return rows;
}

void LazyColumn::scrollToRow(int row)
{
    if (row < 0 || size_t(row) >= m_slots.size())
        return;
    // keepAnchor() reads m_offsets, so they must be current. The row ends up one top margin below
    // the viewport's edge: with a margin of 16 and an offset of 232 the column scrolls to 216,
    // unless the content ends sooner.
    computeOffsets();
    keepAnchor(m_offsets[size_t(row)] - m_margins.top());
    layoutRows();
}

int LazyColumn::contentHeight() const
{
    // Includes estimates for the rows that have not been measured.
    return m_offsets.empty() ? 0 : int(std::min<qint64>(m_offsets.back(), INT_MAX));
}

void LazyColumn::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutRows();
}

void LazyColumn::scrollContentsBy(int, int)
{
    // layoutRows() moves the scroll bar itself, which leads back here; its own position must not
    // be taken for a scroll by the user.
    if (m_layingOut)
        return;
    computeOffsets();
    keepAnchor(verticalScrollBar()->value());
    layoutRows();
}

bool LazyColumn::eventFilter(QObject* watched, QEvent* event)
{
    // A row whose content changed its size (a section opened, a text rewrapped) is measured again.
    if (event->type() == QEvent::LayoutRequest) {
        // build() installs this filter on the row widgets, so `watched` is one of them. The set
        // and the delayed layout merge many requests into one pass.
        m_stale.insert(static_cast<QWidget*>(watched));
        scheduleLayout();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void LazyColumn::reset()
{
    for (size_t row = 0; row < m_slots.size(); ++row)
        discard(int(row));
    m_slots.assign(m_model ? size_t(m_model->rowCount()) : 0, Slot {});
    m_measuredSum = 0;
    m_measuredCount = 0;
    // An anchor row of -1 stands for the very top of the column.
    m_anchorRow = -1;
    m_anchorDelta = 0;
    layoutRows();
}

void LazyColumn::rowsInserted(int first, int last)
{
    const int count = last - first + 1;
    m_slots.insert(m_slots.begin() + first, size_t(count), Slot {});
    // Rows put in at or above the anchor push it down: with the anchor at row 5, inserting 3 rows
    // at 0 makes it 8 and the view stands still. At the top the anchor is -1 and stays so, which
    // lets new first rows come into view.
    if (m_anchorRow >= first)
        m_anchorRow += count;
    layoutRows();
}

void LazyColumn::rowsRemoved(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        // The widgets went before the removal, but discard() leaves the heights in the totals, so
        // they are taken out here.
        if (const int height = m_slots[size_t(row)].height; height >= 0) {
            m_measuredSum -= height;
            --m_measuredCount;
        }
    }
    m_slots.erase(m_slots.begin() + first, m_slots.begin() + last + 1);
    // With the anchor at row 10, removing rows 2 to 4 makes it 7. An anchor inside the removed run
    // passes to the row that follows, at its top edge; if none follows, to the last row, and an
    // empty list gives -1.
    if (m_anchorRow > last) {
        m_anchorRow -= last - first + 1;
    } else if (m_anchorRow >= first) {
        m_anchorRow = first;
        m_anchorDelta = 0;
    }
    if (m_anchorRow >= int(m_slots.size()))
        m_anchorRow = int(m_slots.size()) - 1;
    layoutRows();
}

void LazyColumn::rowsChanged(int first, int last)
{
    int focusedRow = -1;
    for (int row = std::max(first, 0); row <= last && size_t(row) < m_slots.size(); ++row) {
        Slot& slot = m_slots[size_t(row)];
        if (slot.height >= 0) {
            m_measuredSum -= slot.height;
            --m_measuredCount;
            slot.height = -1;
        }
        if (slot.widget) {
            // Built again for the new value, with what belonged to the row.
            const QWidget* focus = QApplication::focusWidget();
            // Noted before discard() hides the widget, since a hidden widget loses the focus.
            if (focus && slot.widget->isAncestorOf(focus))
                focusedRow = row;
            discard(row);
            build(row);
        }
    }
    layoutRows();
    // The focus goes back once the new widget is on screen.
    if (QWidget* widget = rowWidget(focusedRow))
        restoreState(widget, m_states.value(keyOf(focusedRow)));
}

void LazyColumn::scheduleLayout()
{
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so that a change during this layout can schedule another one.
        m_layoutPending = false;
        layoutRows();
    });
}

// Needs current m_offsets. Within the top margin the distance is negative: with a margin of 16, y
// = 10 gives row 0 and -6.
void LazyColumn::keepAnchor(qint64 y)
{
    if (y <= 0 || m_slots.empty()) {
        m_anchorRow = -1;
        m_anchorDelta = 0;
        return;
    }
    m_anchorRow = rowAt(y);
    m_anchorDelta = y - m_offsets[size_t(m_anchorRow)];
}

int LazyColumn::estimate() const
{
    // The mean of the measured heights, rounded down: 4 rows with a sum of 310 give 77.
    return m_measuredCount > 0 ? int(m_measuredSum / m_measuredCount) : firstEstimate;
}

int LazyColumn::heightOf(int row) const
{
    const int height = m_slots[size_t(row)].height;
    return height >= 0 ? height : estimate();
}

void LazyColumn::computeOffsets()
{
    const size_t count = m_slots.size();
    // One entry more than there are rows: the last is the height of the whole content. Margins of
    // 10, a spacing of 8 and two rows of 50 give 10, 68 and 128. No spacing follows the last row.
    m_offsets.resize(count + 1);
    const int guess = estimate();
    qint64 y = m_margins.top();
    for (size_t row = 0; row < count; ++row) {
        m_offsets[row] = y;
        const int height = m_slots[row].height;
        y += (height >= 0 ? height : guess) + (row + 1 < count ? m_spacing : 0);
    }
    m_offsets[count] = y + m_margins.bottom();
}

int LazyColumn::rowAt(int y) const
{
    if (m_slots.empty())
        return -1;
    const auto end = m_offsets.begin() + qsizetype(m_slots.size());
    // The last row starting at or before y, so the spacing below a row belongs to that row. With
    // rows at 10 and 68, y = 60 gives row 0 and y = 68 row 1. Positions outside the rows are
    // clamped to the first or last one.
    const auto after = std::upper_bound(m_offsets.begin(), end, qint64(y));
    return int(std::clamp<qsizetype>(after - m_offsets.begin() - 1, 0, qsizetype(m_slots.size()) - 1));
}

QWidget* LazyColumn::build(int row)
{
    if (!m_build || !m_model)
        return nullptr;
    QWidget* widget = m_build(m_model->index(row, 0));
    // An empty widget fills the slot, so that layoutRows() does not take the row for unbuilt and
    // call the builder again in each pass.
    if (!widget)
        widget = new QWidget;
    widget->setParent(viewport());
    // Done before the row is measured, so that its height includes the opened sections. The focus
    // is not restored here, as the widget is still hidden.
    restoreState(widget, m_states.value(keyOf(row)));
    widget->installEventFilter(this);
    m_slots[size_t(row)].widget = widget;
    m_orderPending = true;
    return widget;
}

void LazyColumn::measure(int row)
{
    Slot& slot = m_slots[size_t(row)];
    QWidget* widget = slot.widget;
    if (!widget)
        return;
    const int width = std::max(m_width, 1);
    const int height
        = std::max(widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height(),
            widget->minimumSizeHint().height());
    // The old height leaves the totals before the new one enters, so that a row counts once in the
    // mean.
    if (slot.height >= 0) {
        m_measuredSum -= slot.height;
        --m_measuredCount;
    }
    slot.height = std::max(height, 0);
    m_measuredSum += slot.height;
    ++m_measuredCount;
}

// Removes the widget but keeps the measured height, so the row still takes up the same space in
// the column.
void LazyColumn::discard(int row)
{
    Slot& slot = m_slots[size_t(row)];
    QWidget* widget = slot.widget;
    if (!widget)
        return;
    // State is kept by key because row numbers shift; a row without a key loses it. With nothing
    // to save, an older entry is removed, or it would come back with the next build.
    if (const QString key = keyOf(row); !key.isEmpty()) {
        if (const QVariant state = saveState(widget); state.isValid())
            m_states.insert(key, state);
        else
            m_states.remove(key);
    }
    // Neither the set nor a late layout request may bring back a widget that is about to be
    // deleted.
    m_stale.remove(widget);
    widget->removeEventFilter(this);
    // Out of sight at once, deleted once control returns to the event loop: the widget may be the
    // sender of the signal that led here.
    widget->hide();
    widget->deleteLater();
    slot.widget = nullptr;
}

QString LazyColumn::keyOf(int row) const
{
    return m_model ? m_model->index(row, 0).data(RowKeyRole).toString() : QString();
}

// A row's own state: which of its disclosure sections are open, which text of its labels is
// selected, and which of its controls holds the focus.
QVariant LazyColumn::saveState(QWidget* widget) const
{
    // Sections, labels and controls are recorded by their position among the row's children, so
    // the state fits a rebuilt row with the same structure.
    QVariantList expanded;
    bool anyExpanded = false;
    for (const DisclosureSection* section : widget->findChildren<DisclosureSection*>()) {
        expanded << section->isExpanded();
        anyExpanded = anyExpanded || section->isExpanded();
    }
    QVariantMap state;
    // With all sections closed nothing is stored, and a rebuilt row keeps them as the builder made
    // them.
    if (anyExpanded)
        state.insert(QStringLiteral("expanded"), expanded);
    const QList<QLabel*> labels = widget->findChildren<QLabel*>();
    for (qsizetype index = 0; index < labels.size(); ++index) {
        if (labels[index]->hasSelectedText()) {
            state.insert(QStringLiteral("label"), int(index));
            state.insert(QStringLiteral("start"), labels[index]->selectionStart());
            state.insert(QStringLiteral("length"), int(labels[index]->selectedText().size()));
            break;
        }
    }
    const QWidget* focus = QApplication::focusWidget();
    if (focus && widget->isAncestorOf(focus)) {
        const QList<QWidget*> children = widget->findChildren<QWidget*>();
        state.insert(QStringLiteral("focus"), int(children.indexOf(const_cast<QWidget*>(focus))));
    }
    return state.isEmpty() ? QVariant() : QVariant(state);
}

void LazyColumn::restoreState(QWidget* widget, const QVariant& saved) const
{
    if (!widget || !saved.isValid())
        return;
    const QVariantMap state = saved.toMap();
    const QVariantList expanded = state.value(QStringLiteral("expanded")).toList();
    const QList<DisclosureSection*> sections = widget->findChildren<DisclosureSection*>();
    // The rebuilt row may have a different number of sections; the shorter list sets the end.
    for (qsizetype index = 0; index < sections.size() && index < expanded.size(); ++index)
        sections[index]->setExpanded(expanded[index].toBool());
    if (state.contains(QStringLiteral("label"))) {
        const QList<QLabel*> labels = widget->findChildren<QLabel*>();
        const int index = state.value(QStringLiteral("label")).toInt();
        if (index < labels.size())
            labels[index]->setSelection(
                state.value(QStringLiteral("start")).toInt(), state.value(QStringLiteral("length")).toInt());
    }
    // During build() the row is still hidden and this part is skipped; rowsChanged() calls again
    // after the layout has shown it.
    if (state.contains(QStringLiteral("focus")) && widget->isVisible()) {
        const QList<QWidget*> children = widget->findChildren<QWidget*>();
        const int index = state.value(QStringLiteral("focus")).toInt();
        if (index >= 0 && index < children.size())
            children[index]->setFocus();
    }
}

void LazyColumn::layoutRows()
{
    // A change while laying out (the scroll bar showing narrows the viewport) is laid out next.
    if (m_layingOut) {
        scheduleLayout();
        return;
    }
    m_layingOut = true;
    const int viewportHeight = viewport()->height();
    const int width = std::max(viewport()->width() - m_margins.left() - m_margins.right(), 0);
    // Row heights depend on the width, so a new width makes them all invalid, and rows without a
    // widget go back to the estimate.
    if (width != m_width) {
        m_width = width;
        for (Slot& slot : m_slots)
            slot.height = -1;
        m_measuredSum = 0;
        m_measuredCount = 0;
    }
    for (size_t row = 0; row < m_slots.size(); ++row) {
        Slot& slot = m_slots[row];
        if (slot.widget && (slot.height < 0 || m_stale.contains(slot.widget)))
            measure(int(row));
    }
    m_stale.clear();

    // Build what the viewport and its margins cover; measuring rows may move the range, so until
    // it stands still.
    qint64 y = 0;
    int first = 0;
    int last = -1;
    // With a viewport of 600 and no margins or spacing, the range from the top reaches 900. At the
    // estimate of 120 that means rows 0 to 7. If they prove to be 40 high, the next pass reaches
    // row 22. The limit of 8 passes bounds the work.
    for (int pass = 0; pass < 8; ++pass) {
        computeOffsets();
        const qint64 total = m_offsets.empty() ? 0 : m_offsets.back();
        y = m_anchorRow < 0 ? 0 : m_offsets[size_t(m_anchorRow)] + m_anchorDelta;
        // Keeps the position within the content; a column shorter than the viewport stays at 0.
        y = std::clamp<qint64>(y, 0, std::max<qint64>(total - viewportHeight, 0));
        if (m_slots.empty())
            break;
        first = rowAt(int(std::max<qint64>(y - overscan(viewportHeight), 0)));
        last = rowAt(int(std::min<qint64>(y + viewportHeight + overscan(viewportHeight), INT_MAX)));
        bool built = false;
        for (int row = first; row <= last; ++row) {
            if (!m_slots[size_t(row)].widget) {
                build(row);
                measure(row);
                built = true;
            }
        }
        if (!built)
            break;
    }

    QWidget* focus = QApplication::focusWidget();
    // Runs after the range has settled. The row with the focus stays even when scrolled out, or
    // typing and Tab would lose their place.
    for (int row = 0; row < int(m_slots.size()); ++row) {
        QWidget* widget = m_slots[size_t(row)].widget;
        if (widget && (row < first || row > last) && !(focus && widget->isAncestorOf(focus)))
            discard(row);
    }

    const qint64 total = m_offsets.empty() ? 0 : m_offsets.back();
    QScrollBar* bar = verticalScrollBar();
    // The range comes before the value, because the bar clamps a value to its current range. The
    // anchor is then taken again from the position the bar really has.
    bar->setRange(0, int(std::min<qint64>(std::max<qint64>(total - viewportHeight, 0), INT_MAX)));
    bar->setPageStep(viewportHeight);
    bar->setValue(int(y));
    y = bar->value();
    keepAnchor(y);

    for (size_t row = 0; row < m_slots.size(); ++row) {
        QWidget* widget = m_slots[row].widget;
        if (!widget)
            continue;
        // From content to viewport coordinates. A new widget is shown after it has its place, so
        // it does not appear elsewhere first.
        widget->setGeometry(m_margins.left(), int(m_offsets[row] - y), m_width, heightOf(int(row)));
        if (widget->isHidden())
            widget->show();
    }
    if (m_orderPending)
        chainFocus();
    m_layingOut = false;
}

// Rows are built in the order they are scrolled to, so the Tab order is chained again from top to
// bottom.
void LazyColumn::chainFocus()
{
    m_orderPending = false;
    QWidget* previous = viewport();
    for (const Slot& slot : m_slots) {
        if (!slot.widget)
            continue;
        QWidget::setTabOrder(previous, slot.widget);
        previous = slot.widget;
    }
}

void LazyColumn::revealFocus(QWidget* focused)
{
    if (m_layingOut)
        return;
    const QRect shown = QRect(focused->mapTo(viewport(), QPoint(0, 0)), focused->size());
    // Moves by the least that shows the control. In a viewport of 600, a control at 580 that is 40
    // high has its bottom at 619 and shifts by 19. One at 100 that is 700 high shifts by 100, not
    // 199, so that its top stays visible.
    int shift = 0;
    if (shown.top() < 0)
        shift = shown.top();
    else if (shown.bottom() > viewport()->height())
        shift = std::min(shown.bottom() - viewport()->height(), shown.top());
    if (shift == 0)
        return;
    computeOffsets();
    keepAnchor(qint64(verticalScrollBar()->value()) + shift);
    layoutRows();
}

}
