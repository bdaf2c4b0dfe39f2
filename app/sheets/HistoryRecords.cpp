/*
 * Shows finished items as day headings with cards under them, narrowed by date and state. Control
 * runs in a circle: a picker writes its value to the view's state, and refresh() reads that state
 * back, sets the pickers to match, and turns the filtered items into rows. The list then calls
 * card() for the rows it needs. Two members link these steps: m_result, the sentence that
 * refresh() leaves for the announcements, and m_shownZone, which has to be current before the list
 * builds a card.
 */
#include "app/sheets/HistoryRecords.h"

#include "app/ContentView.h"
#include "app/DeskStore.h"
#include "app/sheets/RecordsParts.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/time/TimelineClock.h"
#include "ui-kit/widgets/Announcement.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SelectableText.h"

#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimeZone>
#include <QVBoxLayout>

namespace prane {

using namespace RecordsParts;

namespace {

    // All times are turned into text here, in the zone passed in, so a finished card doesn't
    // follow a change of zone; refresh() has to have it built again.
    QWidget* card(ContentView& view, const PlanItem& item, const QTimeZone& zone)
    {
        auto* card = new QWidget;
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(0, 0, 0, 0);
        cardLayout->setSpacing(8);
        cardLayout->addWidget(selectable(item.title, 14));

        // Every line of the card is a Tab stop a screen reader reads, the time and the state too.
        auto* scheduleLine = new QHBoxLayout;
        scheduleLine->addWidget(
            selectable(QStringLiteral("安排 ") + TimelineClock::timeText(item.scheduledAt, zone), 11,
                PraneStyle::secondaryInk),
            1, Qt::AlignTop);
        // A missed item has its state in plain ink, the others in the accent colour.
        scheduleLine->addWidget(
            selectable(label(item.state), 11,
                item.state == TaskState::missed ? PraneStyle::ink : PraneStyle::accentText),
            0, Qt::AlignTop);
        cardLayout->addLayout(scheduleLine);

        // A preview cut to two lines; the whole note is in the details below, where it can be
        // selected. An item without a note gets neither.
        if (!item.note.isEmpty()) {
            auto* note = text(item.note, 11, PraneStyle::secondaryInk);
            note->setMaxLines(2);
            cardLayout->addWidget(note);
        }

        auto* details = new DisclosureSection(QStringLiteral("行程詳情"));
        details->setTitleFont(PraneFont::iansui(11));
        details->contentLayout()->setSpacing(7);
        details->contentLayout()->setContentsMargins(0, 8, 0, 0);
        const auto detailRow = [&](const QString& name, const QString& value) {
            auto* row = new QVBoxLayout;
            row->setSpacing(3);
            row->addWidget(text(name, 11, PraneStyle::secondaryInk));
            row->addWidget(selectable(value, 11));
            details->contentLayout()->addLayout(row);
        };
        // The last two times may be absent, and then the row says so instead of being left out.
        // The other three are plain dates and are formatted directly.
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
        operations->setAccessibleName(QStringLiteral("查看 ") + item.title + QStringLiteral(" 的操作紀錄"));
        operations->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 0; }")
                .arg(PraneStyle::accentText().name()));
        // The item is copied into the handler, as the row it came from can be replaced while the
        // card lives on. The view is held by reference and must outlive the card.
        QObject::connect(
            operations, &QPushButton::clicked, operations, [&view, item] { view.showOperations(item); });
        cardLayout->addWidget(operations, 0, Qt::AlignLeft);
        cardLayout->addWidget(divider());
        return card;
    }

}

HistoryRecords::HistoryRecords(ContentView& view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
{
    // The constructor makes the widgets and fills the pickers from the state, but leaves the
    // summary, the rows and the visibility of the day row to refresh(), which has to run before
    // the page shows anything of use.
    const ContentViewState& state = view.state();
    const Calendar calendar = view.store()->calendar();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(8);

    auto* filters = new QHBoxLayout;
    filters->setContentsMargins(24, 0, 24, 0);
    m_scope = scopePicker(QStringLiteral("安排日期"), state.historyScope);
    m_state = filterPicker();
    m_state->setAccessibleName(QStringLiteral("行程狀態"));
    m_state->setFont(PraneFont::iansui(12));
    // Has to stay at index 0: refresh() selects that index when the state holds no filter, and
    // looks the other choices up by their raw value.
    m_state->addItem(QStringLiteral("全部狀態"), QString());
    for (const TaskState option : TaskStates::allCases) {
        // Active states are left out of the choices, as this page is about items that are done
        // with.
        if (!isActive(option))
            m_state->addItem(label(option), rawValue(option));
    }
    filters->addWidget(m_scope);
    filters->addWidget(m_state);
    filters->addStretch();
    layout->addLayout(filters);

    // Each says the value the user chose, then what it shows.
    connect(m_scope, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The filters are set together, so each handler passes on the present values of those it
        // doesn't change. The announcement reads m_result after that call and tells the new result
        // only if refresh() has run by then.
        const ContentViewState& state = m_view.state();
        m_view.setHistoryFilters(index, state.historyState, state.historyDate);
        announce(this, m_scope->itemText(index) + QStringLiteral("：") + m_result);
    });
    connect(m_state, &QComboBox::currentIndexChanged, this, [this](int index) {
        const ContentViewState& state = m_view.state();
        m_view.setHistoryFilters(state.historyScope,
            taskStateFromRawValue(m_state->itemData(index).toString()), state.historyDate);
        announce(this, m_state->itemText(index) + QStringLiteral("：") + m_result);
    });

    // Shown for the chosen-day scope.
    m_day = dayPicker(state.historyDate, calendar.timeZone());
    m_day->setAccessibleName(QStringLiteral("安排日期"));
    // No visible label is wanted here, hence the empty text; the accessible name set above does
    // that work. The calendar is fetched when a day is picked, not now, so a later change of zone
    // counts.
    m_dayRow = dayRow(
        QString(), m_day, [this] { return m_view.store()->calendar(); },
        [this](Date chosen) {
            const ContentViewState& state = m_view.state();
            m_view.setHistoryFilters(state.historyScope, state.historyState, chosen);
            announce(this, m_result);
        });
    layout->addWidget(m_dayRow);

    m_summary = text(QString(), 10, PraneStyle::secondaryInk);
    auto* summaryRow = new QHBoxLayout;
    summaryRow->setContentsMargins(24, 0, 24, 0);
    summaryRow->addWidget(m_summary);
    layout->addLayout(summaryRow);

    // Called when the list needs a widget, which can be long after refresh(), so it reads
    // m_shownZone at that moment. This page makes no Entry rows, so what gets past the switch is
    // an item.
    m_list = new RecordsList([this](const RecordsRow& row) -> QWidget* {
        switch (row.kind) {
        case RecordsRow::Kind::Empty:
            return emptyText(row.text);
        case RecordsRow::Kind::Day: {
            auto* heading = text(row.text, 12);
            heading->setContentsMargins(0, 6, 0, 0);
            return heading;
        }
        case RecordsRow::Kind::Item:
        case RecordsRow::Kind::Entry:
            break;
        }
        return card(m_view, row.item(), m_shownZone);
    });
    // The list is a Tab stop: it says what it holds, and the arrows go into its rows.
    m_list->setAccessibleName(QStringLiteral("個人行程紀錄"));
    layout->addWidget(m_list, 1);
}

void HistoryRecords::refresh()
{
    const ContentViewState& state = m_view.state();
    const DeskStore* store = m_view.store();
    const Calendar calendar = store->calendar();
    const QTimeZone zone = calendar.timeZone();
    {
        // Without the blocker, setting the index would run the picker's handler, which would set
        // the filters again and announce a change the user didn't make. showScope() blocks the
        // other two pickers itself.
        const QSignalBlocker taskState(m_state);
        m_state->setCurrentIndex(state.historyState ? m_state->findData(rawValue(*state.historyState)) : 0);
    }
    showScope(m_scope, m_dayRow, m_day, state.historyScope, state.historyDate, zone);

    const QList<PlanItem> items = m_view.historyItems();
    m_summary->setText(QString::number(items.size()) + QStringLiteral(" 筆行程 · 依最後安排日期分組"));

    QList<RecordsRow> rows;
    // Shorter than the summary, as it is read after the chosen value: with three items left,
    // choosing 今天 is announced as "今天：3 筆行程".
    m_result = QString::number(items.size()) + QStringLiteral(" 筆行程");
    // With nothing to show, one Empty row holds the explanation, and the announcement gets the
    // same words after the count.
    if (items.isEmpty()) {
        rows << RecordsRow::empty(WindowRules::historyEmptyText(store->planner()));
        m_result += QStringLiteral("。") + WindowRules::historyEmptyText(store->planner());
    }
    for (const auto& [day, group] : WindowRules::historyGroups(items, calendar)) {
        rows << RecordsRow::heading(day, TimelineClock::dateText(day, zone));
        for (const PlanItem& item : group)
            rows << RecordsRow::card(item);
    }
    // Cards that stay show their times in the new zone too.
    const bool zoneChanged = m_shownZone.isValid() && zone != m_shownZone;
    // Set before setRows(), because the list's builder reads it for new cards. On the first
    // refresh the old zone is invalid, so zoneChanged is false and no second pass is made.
    m_shownZone = zone;
    m_list->setRows(std::move(rows));
    // Comes after setRows(), which can keep the cards of unchanged items; those still have times
    // written in the old zone.
    if (zoneChanged)
        m_list->rowsModel()->refresh();
}

}
