// The records sheet: the history of finished items and the operation log.
#include "DivavOzazMacBeta/ContentView.h"

#include "DivavOzazMacBeta/DeskStore.h"
#include "DivavOzazMacBeta/FocusKeeper.h"
#include "ui-kit/style/DisclosureSection.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/PraneText.h"
#include "ui-kit/style/TimelineClock.h"
#include "wire/UuidText.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace prane {

namespace {

    // The colour is passed as a function and not as a value, so call sites write
    // PraneStyle::secondaryInk without parentheses and the text widget can ask for the colour
    // itself.
    PraneText* text(const QString& value, double size, std::function<QColor()> color = PraneStyle::ink)
    {
        return new PraneText(value, PraneFont::iansui(size), std::move(color));
    }

    // Data shown verbatim that the user may copy.
    QLabel* selectable(const QString& value, double size)
    {
        auto* label = new QLabel(value);
        // Titles and notes are user input, so they are kept from being read as rich text: a title
        // such as "<b>" appears as typed.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(PraneFont::iansui(size));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    }

    QWidget* divider()
    {
        auto* line = new QWidget;
        line->setFixedHeight(1);
        // A plain QWidget paints its palette's Window colour only with this flag on; without it
        // the line would be invisible. The colour is taken once, when the divider is built.
        line->setAutoFillBackground(true);
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, withOpacity(PraneStyle::secondaryInk(), 0.35));
        line->setPalette(palette);
        return line;
    }

    // Each entry's index equals the scope number it stands for, so callers can pass
    // currentIndexChanged's index straight on as the scope. Reordering the entries would break
    // that.
    QComboBox* scopePicker(const QString& title, int scope)
    {
        auto* picker = new QComboBox;
        picker->setAccessibleName(title);
        picker->addItem(QStringLiteral("全部日期"), 0);
        picker->addItem(QStringLiteral("今天"), 1);
        picker->addItem(QStringLiteral("指定日期"), 2);
        // Out-of-range scopes are clamped: -1 selects the first entry and 5 the last.
        picker->setCurrentIndex(qBound(0, scope, 2));
        picker->setFont(PraneFont::iansui(12));
        return picker;
    }

    QDateEdit* dayPicker(Date day, const QTimeZone& zone)
    {
        // The moment is converted to the given zone before its date is taken. With 20:00 UTC on 1
        // May and a zone eight hours ahead, the picker shows 2 May; skipping the conversion could
        // show the neighbouring day.
        auto* picker = new QDateEdit(day.toDateTime().toTimeZone(zone).date());
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
        picker->setFont(PraneFont::iansui(11));
        // Typing a date filters once it is committed, not on every digit.
        picker->setKeyboardTracking(false);
        return picker;
    }

    // The chosen calendar day as a moment on that day in the store's zone.
    Date noonOf(QDate day, const Calendar& calendar)
    {
        // Adding 43200 seconds to the start of the day lands at noon, or at 11:00 or 13:00 on a
        // day with a one-hour clock change. Either way it stays well inside the chosen day, so
        // converting back gives the same date.
        return calendar.startOfDay(day).addingSeconds(12 * 3600);
    }

    QScrollArea* listScroll(QWidget* list)
    {
        auto* scroll = new QScrollArea;
        // The list follows the width of the viewport, which word-wrapped texts need; it also grows
        // to the full height when its content is short.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(list);
        return scroll;
    }

}

QList<PlanItem> ContentView::historyItems() const
{
    // scopeDay turns the scope number into a day or none, so the stored historyDate matters only
    // in scope 2. The same planner, time and calendar are read afresh at each call.
    return historyItems(m_store->planner(),
        scopeDay(m_state.historyScope, m_store->now(), m_state.historyDate), m_state.historyState,
        m_store->calendar());
}

QList<Activity> ContentView::operationEntries(const std::optional<QUuid>& itemID) const
{
    // The operation log has its own scope and date, separate from those of the history, so
    // filtering one leaves the other as it was. Without an item id the entries are not limited to
    // one item.
    return m_store->planner().historyEntries(
        itemID, scopeDay(m_state.operationScope, m_store->now(), m_state.operationDate), m_store->calendar());
}

// The header and its button are built once, while everything below sits in a holder whose single
// page is replaced at each refresh. Filter changes therefore never touch the sheet itself.
QWidget* ContentView::buildRecordsSheet(const RecordsRoute& route)
{
    auto* sheet = new QWidget;
    sheet->setMinimumSize(420, 500);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(24, 24, 24, 24);
    headerLayout->addWidget(
        text(route.kind == RecordsRoute::Kind::Operations ? QStringLiteral("操作紀錄")
                                                          : QStringLiteral("個人行程紀錄"),
            22),
        1);
    auto* done = new QPushButton(QStringLiteral("完成"));
    connect(done, &QPushButton::clicked, this, &ContentView::closeRecords);
    headerLayout->addWidget(done);
    layout->addWidget(header);

    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(holder, 1);

    // An id that cannot be parsed ends up like a missing one, and the sheet then shows the log of
    // all items.
    const std::optional<QUuid> itemID = route.eventID ? UuidText::parse(*route.eventID) : std::nullopt;
    const RecordsRoute::Kind kind = route.kind;
    // The closure belongs to this sheet: it fixes kind and itemID by value, and building another
    // records sheet overwrites it. Once the holder is gone it does nothing, which also protects
    // holderLayout, since the layout lives and dies with the holder.
    m_refreshRecords = [this, kind, itemID, holder = QPointer<QWidget>(holder), holderLayout] {
        if (!holder)
            return;
        int scrolled = 0;
        const FocusKeeper focus(holder);
        // On the first run the layout is empty, so there is nothing to retire. Later the old
        // page's scroll value has to be read before the page is handed to retire.
        if (QLayoutItem* old = holderLayout->takeAt(0)) {
            if (auto* scroll = old->widget()->findChild<QScrollArea*>())
                scrolled = scroll->verticalScrollBar()->value();
            FocusKeeper::retire(old->widget());
            delete old;
        }
        QWidget* page
            = kind == RecordsRoute::Kind::History ? buildHistoryPage() : buildOperationLogPage(itemID);
        holderLayout->addWidget(page);
        if (auto* scroll = page->findChild<QScrollArea*>())
            scroll->verticalScrollBar()->setValue(scrolled);
        focus.restore();
    };
    // The first page is made by the same path as every later one. This works because callers set
    // m_state.recordsRoute before syncing the sheets; without a route, refreshRecords would leave
    // the holder empty.
    refreshRecords();
    return sheet;
}

void ContentView::refreshRecords()
{
    // The day is noted even when no records are shown. The constructor's clock handler compares
    // against it, and would otherwise call this on every tick until a sheet was opened.
    m_recordsDay = m_store->calendar().day(m_store->now());
    if (m_state.recordsRoute && m_refreshRecords)
        m_refreshRecords();
}

// Builds the whole page from m_state and the planner and keeps nothing for later. A filter change
// writes m_state through setHistoryFilters, which calls refreshRecords, which calls this again and
// so replaces the very pickers that sent the change.
QWidget* ContentView::buildHistoryPage()
{
    const Calendar calendar = m_store->calendar();
    const QTimeZone zone = calendar.timeZone();
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(8);

    auto* filters = new QHBoxLayout;
    filters->setContentsMargins(24, 0, 24, 0);
    auto* scope = scopePicker(QStringLiteral("安排日期"), m_state.historyScope);
    auto* state = new QComboBox;
    state->setAccessibleName(QStringLiteral("行程狀態"));
    state->setFont(PraneFont::iansui(12));
    state->addItem(QStringLiteral("全部狀態"), QString());
    // Only finished states are offered, as the history holds no active items. Each entry carries
    // its raw value as data, so selection does not depend on the translated label or on the
    // position in the list.
    for (const TaskState option : TaskStates::allCases) {
        if (!isActive(option))
            state->addItem(label(option), rawValue(option));
    }
    // Initial selections are made before the handlers are connected. Qt emits currentIndexChanged
    // for changes made in code as well, so connecting first would start a refresh while this page
    // is still being built.
    state->setCurrentIndex(m_state.historyState ? state->findData(rawValue(*m_state.historyState)) : 0);
    filters->addWidget(scope);
    filters->addWidget(state);
    filters->addStretch();
    layout->addLayout(filters);

    // Each handler changes one filter and passes the other two on from m_state, read at the time
    // of the change and not when the page was built.
    connect(scope, &QComboBox::currentIndexChanged, this,
        [this](int index) { setHistoryFilters(index, m_state.historyState, m_state.historyDate); });
    connect(state, &QComboBox::currentIndexChanged, this, [this, state](int index) {
        setHistoryFilters(m_state.historyScope, taskStateFromRawValue(state->itemData(index).toString()),
            m_state.historyDate);
    });

    // The date row exists only for the single-day scope. historyDate is kept while another scope
    // is active, so returning to this one brings back the day chosen before.
    if (m_state.historyScope == 2) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(24, 0, 24, 0);
        auto* day = dayPicker(m_state.historyDate, zone);
        day->setAccessibleName(QStringLiteral("安排日期"));
        connect(day, &QDateEdit::dateChanged, this, [this, calendar](QDate chosen) {
            setHistoryFilters(m_state.historyScope, m_state.historyState, noonOf(chosen, calendar));
        });
        row->addWidget(day);
        row->addStretch();
        layout->addLayout(row);
    }

    // Fetched once and used for both the count and the groups, so the number in the summary
    // matches the cards below it.
    const QList<PlanItem> items = historyItems();
    auto* summary = text(QString::number(items.size()) + QStringLiteral(" 筆行程 · 依最後安排日期分組"), 10,
        PraneStyle::secondaryInk);
    auto* summaryRow = new QHBoxLayout;
    summaryRow->setContentsMargins(24, 0, 24, 0);
    summaryRow->addWidget(summary);
    layout->addLayout(summaryRow);

    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(24, 0, 24, 14);
    listLayout->setSpacing(16);
    if (items.isEmpty()) {
        auto* empty = text(historyEmptyText(m_store->planner()), 12, PraneStyle::secondaryInk);
        empty->setContentsMargins(0, 20, 0, 20);
        listLayout->addWidget(empty);
    }
    // Headings and times are formatted in the calendar's own zone, the one the grouping uses. In a
    // zone eight hours ahead, an item at 23:30 UTC on 1 May belongs under 2 May and reads 07:30.
    for (const auto& [day, group] : historyGroups(items, calendar)) {
        auto* heading = text(TimelineClock::dateText(day, zone), 12);
        heading->setContentsMargins(0, 6, 0, 0);
        listLayout->addWidget(heading);
        for (const PlanItem& item : group) {
            auto* card = new QWidget;
            auto* cardLayout = new QVBoxLayout(card);
            cardLayout->setContentsMargins(0, 0, 0, 0);
            cardLayout->setSpacing(8);
            cardLayout->addWidget(selectable(item.title, 14));

            auto* scheduleLine = new QHBoxLayout;
            scheduleLine->addWidget(
                text(QStringLiteral("安排 ") + TimelineClock::timeText(item.scheduledAt, zone), 11,
                    PraneStyle::secondaryInk),
                1, Qt::AlignTop);
            // A missed item is set in the plain ink colour, while the other finished states get
            // the accent.
            scheduleLine->addWidget(
                text(label(item.state), 11,
                    item.state == TaskState::missed ? PraneStyle::ink : PraneStyle::accentText),
                0, Qt::AlignTop);
            cardLayout->addLayout(scheduleLine);

            if (!item.note.isEmpty()) {
                // The card shows at most two lines of the note; the full text is in the details
                // below, where it can also be selected and copied.
                auto* note = text(item.note, 11, PraneStyle::secondaryInk);
                note->setMaxLines(2);
                cardLayout->addWidget(note);
            }

            auto* details = new DisclosureSection(QStringLiteral("行程詳情"));
            details->setTitleFont(PraneFont::iansui(11));
            details->contentLayout()->setSpacing(7);
            details->contentLayout()->setContentsMargins(0, 8, 0, 0);
            // Both helpers capture by reference and are used only within this pass of the loop, so
            // nothing keeps a reference to details or zone. Values are selectable, their names are
            // not.
            const auto detailRow = [&](const QString& name, const QString& value) {
                auto* row = new QVBoxLayout;
                row->setSpacing(3);
                row->addWidget(text(name, 11, PraneStyle::secondaryInk));
                row->addWidget(selectable(value, 11));
                details->contentLayout()->addLayout(row);
            };
            // The last operation and the last state change are optional in an item, so a missing
            // one is shown as having no record; the three times above them always exist.
            const auto timeOrNone = [&](const std::optional<Date>& date) {
                return date ? TimelineClock::dateTimeSecondsText(*date, zone) : QStringLiteral("無紀錄");
            };
            detailRow(QStringLiteral("建立時間"), TimelineClock::dateTimeSecondsText(item.createdAt, zone));
            detailRow(QStringLiteral("首次安排"), TimelineClock::dateTimeSecondsText(item.originalAt, zone));
            detailRow(QStringLiteral("最後安排"), TimelineClock::dateTimeSecondsText(item.scheduledAt, zone));
            detailRow(QStringLiteral("最後操作"), timeOrNone(item.updatedAt));
            detailRow(QStringLiteral("狀態變更"), timeOrNone(item.statusChangedAt));
            if (!item.note.isEmpty())
                detailRow(QStringLiteral("備註"), item.note);
            if (item.state == TaskState::missed)
                details->contentLayout()->addWidget(
                    text(QStringLiteral("舊版已封存；保留歷史，不自動重新提醒。"), 11));
            cardLayout->addWidget(details);

            auto* operations = new QPushButton(QStringLiteral("查看操作紀錄"));
            operations->setFlat(true);
            operations->setFont(PraneFont::iansui(11));
            operations->setAccessibleName(
                QStringLiteral("查看 ") + item.title + QStringLiteral(" 的操作紀錄"));
            // A style sheet holds the colour as fixed text, so the button keeps the accent of the
            // moment it was built until the page is next refreshed.
            operations->setStyleSheet(
                QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 0; }")
                    .arg(PraneStyle::accentText().name()));
            // The item is captured as a copy, because the groups it comes from are gone once this
            // function returns. The click moves the records route from the history to this item's
            // log.
            connect(operations, &QPushButton::clicked, this, [this, item] { showOperations(item); });
            cardLayout->addWidget(operations, 0, Qt::AlignLeft);
            cardLayout->addWidget(divider());
            listLayout->addWidget(card);
        }
    }
    // The list is stretched to the viewport's height, and this spacer takes the surplus so that a
    // few cards stay at the top instead of spreading out.
    listLayout->addStretch();
    layout->addWidget(listScroll(list), 1);
    return page;
}

// Serves two views with one layout: the log of a single item, with a line naming it and a button
// to widen the view, or the log of everything when itemID is empty. Like the history page, it is
// rebuilt from scratch at each refresh.
QWidget* ContentView::buildOperationLogPage(const std::optional<QUuid>& itemID)
{
    const Calendar calendar = m_store->calendar();
    const QTimeZone zone = calendar.timeZone();
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    if (itemID) {
        auto* header = new QHBoxLayout;
        header->setContentsMargins(24, 12, 24, 0);
        const PlanItem* item = m_store->planner().item(*itemID);
        // Log entries can refer to an item the planner no longer has, so a missing item gets a
        // general name and its entries are still listed.
        auto* name = text(QStringLiteral("此行程：") + (item ? item->title : QStringLiteral("歷史行程")), 11);
        name->setMaxLines(2);
        header->addWidget(name, 1, Qt::AlignTop);
        auto* all = new QPushButton(QStringLiteral("顯示全部"));
        all->setFlat(true);
        all->setFont(PraneFont::iansui(11));
        all->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }")
                               .arg(PraneStyle::accentText().name()));
        // Drops the item from the route but keeps the date scope, so the wider log is still
        // limited to the day being looked at.
        connect(all, &QPushButton::clicked, this, &ContentView::showAllOperations);
        header->addWidget(all, 0, Qt::AlignTop);
        layout->addLayout(header);
    }

    const QList<Activity> entries = operationEntries(itemID);
    auto* bar = new QHBoxLayout;
    // The item's header line already brings 12 pixels of space at the top, so the bar adds its own
    // only when that line is absent.
    bar->setContentsMargins(24, itemID ? 0 : 12, 24, 0);
    bar->addWidget(text(QStringLiteral("操作日期"), 11), 0, Qt::AlignVCenter);
    auto* scope = scopePicker(QStringLiteral("操作日期"), m_state.operationScope);
    connect(scope, &QComboBox::currentIndexChanged, this,
        [this](int index) { setOperationFilters(index, m_state.operationDate); });
    bar->addWidget(scope);
    bar->addStretch();
    bar->addSpacing(4);
    bar->addWidget(
        text(QString::number(entries.size()) + QStringLiteral(" 次"), 10, PraneStyle::secondaryInk), 0,
        Qt::AlignVCenter);
    layout->addLayout(bar);

    // As on the history page, the day can be picked only in scope 2, and operationDate survives a
    // change to another scope.
    if (m_state.operationScope == 2) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(24, 0, 24, 0);
        row->addWidget(text(QStringLiteral("操作日期"), 11), 0, Qt::AlignVCenter);
        auto* day = dayPicker(m_state.operationDate, zone);
        day->setAccessibleName(QStringLiteral("操作日期"));
        connect(day, &QDateEdit::dateChanged, this, [this, calendar](QDate chosen) {
            setOperationFilters(m_state.operationScope, noonOf(chosen, calendar));
        });
        row->addWidget(day);
        row->addStretch();
        layout->addLayout(row);
    }

    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(24, 0, 24, 14);
    listLayout->setSpacing(16);
    if (entries.isEmpty()) {
        auto* empty = text(QStringLiteral("目前篩選沒有操作紀錄。"), 12, PraneStyle::secondaryInk);
        empty->setContentsMargins(0, 20, 0, 20);
        listLayout->addWidget(empty);
    }
    for (const Activity& entry : entries) {
        auto* row = new QWidget;
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        rowLayout->addWidget(text(
            TimelineClock::dateTimeSecondsText(entry.at, zone) + QStringLiteral(" · ") + entry.sourceLabel(),
            10, PraneStyle::secondaryInk));
        rowLayout->addWidget(text(entry.title, 13));
        rowLayout->addWidget(text(entry.action, 11, PraneStyle::accentText));
        if (entry.isEditOrSnooze())
            rowLayout->addWidget(text(QStringLiteral("舊版未保存變更明細"), 10, PraneStyle::secondaryInk));
        // A comparison needs both copies of the item. If either is missing, the entry falls back
        // to a single detail line, and that is left out when its text is empty. Two copies without
        // differences add no lines.
        if (entry.before && entry.after) {
            for (const OperationChange& change : operationChanges(*entry.before, *entry.after, zone)) {
                // Time, title and state changes arrive as finished lines. A note has no such line,
                // because both versions may be long, so its old and new text go into a section
                // that can be opened and copied from.
                if (change.field != OperationChange::Field::note) {
                    rowLayout->addWidget(text(change.text, 11, PraneStyle::secondaryInk));
                    continue;
                }
                auto* note = new DisclosureSection(QStringLiteral("備註變更"));
                note->setTitleFont(PraneFont::iansui(11));
                note->contentLayout()->setSpacing(5);
                note->contentLayout()->addWidget(selectable(QStringLiteral("原本：") + change.before, 11));
                note->contentLayout()->addWidget(selectable(QStringLiteral("修改後：") + change.after, 11));
                rowLayout->addWidget(note);
            }
        } else if (const QString detail = operationDetail(entry, zone); !detail.isEmpty()) {
            rowLayout->addWidget(text(detail, 11, PraneStyle::secondaryInk));
        }
        rowLayout->addWidget(divider());
        listLayout->addWidget(row);
    }
    listLayout->addStretch();
    // The scroll area takes all remaining height, so the filters above stay in view while the
    // entries scroll.
    layout->addWidget(listScroll(list), 1);
    return page;
}

}
