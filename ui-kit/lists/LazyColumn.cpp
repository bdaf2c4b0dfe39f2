#include "ui-kit/lists/LazyColumn.h"

#include "ui-kit/lists/KeyedListModel.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/SelectableText.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace prane {

namespace {

    // Rows built beyond each edge of the viewport, so that the next row is there before it shows
    // and the keyboard can move into it.
    int overscan(int viewportHeight) { return std::max(240, viewportHeight / 2); }

    // The widget has the focus or holds the control that has it.
    bool holdsFocus(const QWidget* widget)
    {
        const QWidget* focus = QApplication::focusWidget();
        return focus && (focus == widget || widget->isAncestorOf(focus));
    }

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
    m_width = -1;
    layoutRows();
}

QWidget* LazyColumn::rowWidget(int row) const
{
    return row >= 0 && size_t(row) < m_slots.size() ? m_slots[size_t(row)].widget.data() : nullptr;
}

QList<int> LazyColumn::builtRows() const
{
    QList<int> rows;
    for (size_t row = 0; row < m_slots.size(); ++row) {
        if (m_slots[row].widget)
            rows << int(row);
    }
    return rows;
}

void LazyColumn::keyPressEvent(QKeyEvent* event)
{
    const bool down = event->key() == Qt::Key_Down;
    if ((down || event->key() == Qt::Key_Up) && event->modifiers() == Qt::NoModifier && hasFocus()) {
        // The arrows go into the rows: the first control of the topmost row on screen that has one,
        // or the last of the lowest going up.
        const QRect shown = viewport()->rect();
        QList<QWidget*> controls;
        for (const int row : builtRows()) {
            QWidget* widget = rowWidget(row);
            if (!widget->isVisible() || !shown.intersects(widget->geometry()))
                continue;
            QList<QWidget*> inside = widget->findChildren<QWidget*>();
            inside.prepend(widget);
            for (QWidget* control : std::as_const(inside)) {
                if ((control->focusPolicy() & Qt::TabFocus) && control->isVisibleTo(viewport())
                    && control->isEnabled())
                    controls << control;
            }
        }
        if (!controls.isEmpty()) {
            (down ? controls.first() : controls.last())->setFocus(Qt::TabFocusReason);
            event->accept();
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void LazyColumn::scrollToRow(int row)
{
    if (row < 0 || size_t(row) >= m_slots.size())
        return;
    computeOffsets();
    if (!m_scrollsItself) {
        if (m_page) {
            const int top = viewport()->mapTo(m_page->viewport(), QPoint(0, int(m_offsets[size_t(row)]))).y();
            m_page->verticalScrollBar()->setValue(m_page->verticalScrollBar()->value() + top);
        }
        return;
    }
    keepAnchor(m_offsets[size_t(row)] - m_margins.top());
    layoutRows();
}

int LazyColumn::contentHeight() const
{
    return m_offsets.empty() ? 0 : int(std::min<qint64>(m_offsets.back(), INT_MAX));
}

void LazyColumn::setScrollsItself(bool scrolls)
{
    if (scrolls == m_scrollsItself)
        return;
    m_scrollsItself = scrolls;
    if (scrolls) {
        setVerticalScrollBarPolicy(m_ownPolicy);
        setFocusPolicy(m_ownFocusPolicy);
    } else {
        // The page's scroll area takes the wheel, the keys and the focus stop.
        m_ownPolicy = verticalScrollBarPolicy();
        m_ownFocusPolicy = focusPolicy();
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFocusPolicy(Qt::NoFocus);
        verticalScrollBar()->setRange(0, 0);
        m_anchorRow = -1;
        m_anchorDelta = 0;
    }
    followPage();
    m_hintedHeight = -1;
    updateGeometry();
    layoutRows();
}

QSize LazyColumn::sizeHint() const
{
    const QSize hint = QAbstractScrollArea::sizeHint();
    return m_scrollsItself ? hint : QSize(hint.width(), contentHeight());
}

bool LazyColumn::hasHeightForWidth() const { return !m_scrollsItself; }

int LazyColumn::heightForWidth(int) const
{
    // At the width the rows were measured at: a new width lays them out anew, and asks again.
    return m_scrollsItself ? -1 : contentHeight();
}

void LazyColumn::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutRows();
}

void LazyColumn::moveEvent(QMoveEvent* event)
{
    QAbstractScrollArea::moveEvent(event);
    if (!m_scrollsItself)
        layoutRows();
}

void LazyColumn::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // The page may have changed while hidden.
    if (!m_scrollsItself)
        layoutRows();
}

void LazyColumn::scrollContentsBy(int, int)
{
    if (m_layingOut)
        return;
    computeOffsets();
    keepAnchor(verticalScrollBar()->value());
    layoutRows();
}

bool LazyColumn::eventFilter(QObject* watched, QEvent* event)
{
    if (watched->parent() == viewport()) {
        // A row whose content changed its size (a section opened, a text rewrapped) is measured again.
        if (event->type() == QEvent::LayoutRequest) {
            m_stale.insert(static_cast<QWidget*>(watched));
            scheduleLayout();
        }
    } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        // The page's viewport or a widget between it and the column: what shows may have changed.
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
    m_anchorRow = -1;
    m_anchorDelta = 0;
    layoutRows();
}

void LazyColumn::rowsInserted(int first, int last)
{
    const int count = last - first + 1;
    m_slots.insert(m_slots.begin() + first, size_t(count), Slot {});
    if (m_anchorRow >= first)
        m_anchorRow += count;
    layoutRows();
}

void LazyColumn::rowsRemoved(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        if (const int height = m_slots[size_t(row)].height; height >= 0) {
            m_measuredSum -= height;
            --m_measuredCount;
        }
    }
    m_slots.erase(m_slots.begin() + first, m_slots.begin() + last + 1);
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
    for (int row = std::max(first, 0); row <= last && size_t(row) < m_slots.size(); ++row) {
        Slot& slot = m_slots[size_t(row)];
        if (slot.height >= 0) {
            m_measuredSum -= slot.height;
            --m_measuredCount;
            slot.height = -1;
        }
        if (slot.widget) {
            // Built again for the new value, with what belonged to the row.
            discard(row);
            build(row);
        }
    }
    layoutRows();
}

void LazyColumn::scheduleLayout()
{
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    QTimer::singleShot(0, this, [this] {
        m_layoutPending = false;
        layoutRows();
    });
}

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
    const auto after = std::upper_bound(m_offsets.begin(), end, qint64(y));
    return int(std::clamp<qsizetype>(after - m_offsets.begin() - 1, 0, qsizetype(m_slots.size()) - 1));
}

QWidget* LazyColumn::build(int row)
{
    if (!m_build || !m_model)
        return nullptr;
    QWidget* widget = m_build(m_model->index(row, 0));
    if (!widget)
        widget = new QWidget;
    widget->setParent(viewport());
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
    // As a box layout sizes it: the height for the width or the hint, within the widget's own limits.
    const int hinted
        = std::max(widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height(),
            widget->minimumSizeHint().height());
    const int height = std::max(std::min(hinted, widget->maximumHeight()), widget->minimumHeight());
    if (slot.height >= 0) {
        m_measuredSum -= slot.height;
        --m_measuredCount;
    }
    slot.height = std::max(height, 0);
    m_measuredSum += slot.height;
    ++m_measuredCount;
}

void LazyColumn::discard(int row)
{
    Slot& slot = m_slots[size_t(row)];
    QWidget* widget = slot.widget;
    if (!widget)
        return;
    const QString key = keyOf(row);
    if (!key.isEmpty()) {
        if (const QVariant state = saveState(widget); state.isValid())
            m_states.insert(key, state);
        else
            m_states.remove(key);
    }
    if (holdsFocus(widget) && !key.isEmpty()) {
        // Only a model change takes the row with the focus. Until the row of its key is back, the
        // focus waits on the viewport, where nothing scrolls to it and no other control reacts;
        // once the change is over and the row is gone, it goes to the row shown nearest its place.
        m_focusKey = key;
        viewport()->setFocus(Qt::OtherFocusReason);
        QTimer::singleShot(0, this, [this, row] {
            if (m_focusKey.isEmpty())
                return;
            m_focusKey.clear();
            if (viewport()->hasFocus())
                focusNear(row);
        });
    }
    m_stale.remove(widget);
    widget->removeEventFilter(this);
    // Out of sight and out of the tree at once (a search for a row finds the one shown), deleted
    // once control returns to the event loop: the widget may be the sender of the signal that led
    // here. Leaving the tree walks the window's focus chain, which holds the rows on screen only.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
    slot.widget = nullptr;
}

QString LazyColumn::keyOf(int row) const
{
    return m_model ? m_model->index(row, 0).data(RowKeyRole).toString() : QString();
}

// A row's own state: which of its disclosure sections are open, which of its texts is
// selected, and which of its controls holds the focus.
QVariant LazyColumn::saveState(QWidget* widget) const
{
    QVariantList expanded;
    bool anyExpanded = false;
    for (const DisclosureSection* section : widget->findChildren<DisclosureSection*>()) {
        expanded << section->isExpanded();
        anyExpanded = anyExpanded || section->isExpanded();
    }
    QVariantMap state;
    if (anyExpanded)
        state.insert(QStringLiteral("expanded"), expanded);
    const QList<SelectableText*> texts = widget->findChildren<SelectableText*>();
    for (qsizetype index = 0; index < texts.size(); ++index) {
        if (!texts[index]->selectedText().isEmpty()) {
            state.insert(QStringLiteral("label"), int(index));
            state.insert(QStringLiteral("start"), int(texts[index]->selectionStart()));
            state.insert(QStringLiteral("length"), int(texts[index]->selectedText().size()));
            break;
        }
    }
    if (holdsFocus(widget)) {
        // -1 for the row itself.
        const QList<QWidget*> children = widget->findChildren<QWidget*>();
        state.insert(QStringLiteral("focus"), int(children.indexOf(QApplication::focusWidget())));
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
    for (qsizetype index = 0; index < sections.size() && index < expanded.size(); ++index)
        sections[index]->setExpanded(expanded[index].toBool());
    if (state.contains(QStringLiteral("label"))) {
        const QList<SelectableText*> texts = widget->findChildren<SelectableText*>();
        const int index = state.value(QStringLiteral("label")).toInt();
        if (index < texts.size())
            texts[index]->setSelection(
                state.value(QStringLiteral("start")).toInt(), state.value(QStringLiteral("length")).toInt());
    }
    if (state.contains(QStringLiteral("focus")) && widget->isVisible()) {
        const QList<QWidget*> children = widget->findChildren<QWidget*>();
        const int index = state.value(QStringLiteral("focus")).toInt();
        if (index == -1)
            widget->setFocus();
        else if (index >= 0 && index < children.size())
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
    if (!m_scrollsItself)
        followPage();
    const int viewportHeight = viewport()->height();
    const int width = std::max(viewport()->width() - m_margins.left() - m_margins.right(), 0);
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
    // it stands still. On a page, the column's own viewport is all of it, and what shows is the
    // part the page's scroll area shows.
    const auto [pageTop, pageBottom] = m_scrollsItself ? std::pair<qint64, qint64>() : shownSpan();
    qint64 y = 0;
    int first = 0;
    int last = -1;
    for (int pass = 0; pass < 8; ++pass) {
        computeOffsets();
        const qint64 total = m_offsets.empty() ? 0 : m_offsets.back();
        qint64 top = pageTop;
        qint64 bottom = pageBottom;
        if (m_scrollsItself) {
            y = m_anchorRow < 0 ? 0 : m_offsets[size_t(m_anchorRow)] + m_anchorDelta;
            y = std::clamp<qint64>(y, 0, std::max<qint64>(total - viewportHeight, 0));
            top = y;
            bottom = y + viewportHeight;
        }
        const qint64 margin = overscan(int(std::min<qint64>(bottom - top, INT_MAX)));
        first = 0;
        last = -1;
        if (m_slots.empty() || bottom + margin < 0 || top - margin > total)
            break;
        first = rowAt(int(std::clamp<qint64>(top - margin, 0, INT_MAX)));
        last = rowAt(int(std::clamp<qint64>(bottom + margin, 0, INT_MAX)));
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

    for (int row = 0; row < int(m_slots.size()); ++row) {
        QWidget* widget = m_slots[size_t(row)].widget;
        if (widget && (row < first || row > last) && !holdsFocus(widget))
            discard(row);
    }

    if (m_scrollsItself) {
        const qint64 total = m_offsets.empty() ? 0 : m_offsets.back();
        QScrollBar* bar = verticalScrollBar();
        bar->setRange(0, int(std::min<qint64>(std::max<qint64>(total - viewportHeight, 0), INT_MAX)));
        bar->setPageStep(viewportHeight);
        bar->setValue(int(y));
        y = bar->value();
        keepAnchor(y);
    }

    for (size_t row = 0; row < m_slots.size(); ++row) {
        QWidget* widget = m_slots[row].widget;
        if (!widget)
            continue;
        widget->setGeometry(m_margins.left(), int(m_offsets[row] - y), m_width, heightOf(int(row)));
        if (widget->isHidden())
            widget->show();
    }
    if (m_orderPending)
        chainFocus();
    m_layingOut = false;
    restoreFocus();
    // The page gives the column the height of all its rows.
    if (!m_scrollsItself && contentHeight() != m_hintedHeight) {
        m_hintedHeight = contentHeight();
        updateGeometry();
    }
}

void LazyColumn::restoreFocus()
{
    if (m_focusKey.isEmpty())
        return;
    for (size_t row = 0; row < m_slots.size(); ++row) {
        QWidget* widget = m_slots[row].widget;
        if (widget && widget->isVisible() && keyOf(int(row)) == m_focusKey) {
            m_focusKey.clear();
            restoreState(widget, m_states.value(keyOf(int(row))));
            return;
        }
    }
}

void LazyColumn::focusNear(int row)
{
    const auto stop = [](QWidget* widget) -> QWidget* {
        if (!widget || !widget->isVisible())
            return nullptr;
        if (widget->focusPolicy() & Qt::TabFocus)
            return widget;
        for (QWidget* child : widget->findChildren<QWidget*>()) {
            if ((child->focusPolicy() & Qt::TabFocus) && child->isVisible() && child->isEnabled())
                return child;
        }
        return nullptr;
    };
    const int count = int(m_slots.size());
    // The row now in its place, then outwards, those after it first.
    for (int distance = 0; distance < count; ++distance) {
        for (const int candidate : { row + distance, row - distance - 1 }) {
            if (candidate < 0 || candidate >= count)
                continue;
            if (QWidget* target = stop(m_slots[size_t(candidate)].widget)) {
                target->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }
}

void LazyColumn::followPage()
{
    QAbstractScrollArea* page = nullptr;
    QList<QPointer<QWidget>> between;
    if (!m_scrollsItself) {
        for (QWidget* widget = parentWidget(); widget; widget = widget->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(widget);
            if (area && area->viewport()->isAncestorOf(this)) {
                page = area;
                break;
            }
            between << widget;
        }
    }
    if (page == m_page && between == m_between)
        return;
    for (const QPointer<QWidget>& widget : std::as_const(m_between)) {
        if (widget)
            widget->removeEventFilter(this);
    }
    disconnect(m_pageScrolled);
    m_page = page;
    m_between = between;
    for (const QPointer<QWidget>& widget : std::as_const(m_between))
        widget->installEventFilter(this);
    if (page)
        m_pageScrolled = connect(page->verticalScrollBar(), &QScrollBar::valueChanged, this, &LazyColumn::layoutRows);
}

std::pair<qint64, qint64> LazyColumn::shownSpan() const
{
    const QWidget* bound = m_page ? m_page->viewport() : window();
    const int top = viewport()->mapFrom(bound, QPoint(0, 0)).y();
    return { top, qint64(top) + bound->height() };
}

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
    // On a page, its scroll area shows the focus.
    if (m_layingOut || !m_scrollsItself || focused == viewport())
        return;
    const QRect shown = QRect(focused->mapTo(viewport(), QPoint(0, 0)), focused->size());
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
