/*
 * Lists recorded operations, newest first, for one item or for all, and tries to leave the rows
 * already on screen alone. Each refresh() compares the planner's entries, the filtered day and the
 * zone with those of the time before. If entries were merely added, and those that match belong
 * above the rows shown, they are inserted at the top; otherwise the whole list is set anew. The
 * members that remember the last pass are therefore updated together at its end, apart from the
 * zone, which the row builder needs earlier.
 */
#include "app/sheets/OperationRecords.h"

#include "app/ContentView.h"
#include "app/DeskStore.h"
#include "app/sheets/RecordsParts.h"
#include "planner-core/HistoryQuery.h"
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
#include <QTimeZone>
#include <QVBoxLayout>

namespace prane {

using namespace RecordsParts;

namespace {

    // The list holds the prefix's entries first, in order, the same shared ones.
    bool startsWith(const History& list, const History& prefix)
    {
        const QList<History::Entry>& entries = list.entries();
        const QList<History::Entry>& first = prefix.entries();
        // A shorter list can't hold the prefix, and this also keeps the comparison below from
        // running past the end.
        if (first.size() > entries.size())
            return false;
        // Copies of a QList share one buffer until one is changed, so equal pointers settle the
        // common case of no change without looking at the entries.
        if (first.constData() == entries.constData())
            return true;
        return std::equal(first.begin(), first.end(), entries.begin());
    }

    QWidget* entryRow(const Activity& entry, const QTimeZone& zone)
    {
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
        // With both versions at hand, the row lists what differs between them. An entry that lacks
        // either one falls back to a line of detail, which is left out if empty.
        if (entry.before && entry.after) {
            for (const OperationChange& change :
                WindowRules::operationChanges(*entry.before, *entry.after, zone)) {
                if (change.field != OperationChange::Field::note) {
                    rowLayout->addWidget(text(change.text, 11, PraneStyle::secondaryInk));
                    continue;
                }
                // A note can be long, so its old and new texts are folded away, while other fields
                // take one line each.
                auto* note = new DisclosureSection(QStringLiteral("備註變更"));
                note->setTitleFont(PraneFont::iansui(11));
                note->contentLayout()->setSpacing(5);
                note->contentLayout()->addWidget(selectable(QStringLiteral("原本：") + change.before, 11));
                note->contentLayout()->addWidget(selectable(QStringLiteral("修改後：") + change.after, 11));
                rowLayout->addWidget(note);
            }
        } else if (const QString detail = WindowRules::operationDetail(entry, zone); !detail.isEmpty()) {
            rowLayout->addWidget(text(detail, 11, PraneStyle::secondaryInk));
        }
        rowLayout->addWidget(divider());
        return row;
    }

}

OperationRecords::OperationRecords(ContentView& view, std::optional<QUuid> itemID, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
    , m_itemID(std::move(itemID))
{
    const ContentViewState& state = view.state();
    const Calendar calendar = view.store()->calendar();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // The header exists for a single item only. Without an item m_name stays null, and refresh()
    // takes that as the sign to skip it.
    if (m_itemID) {
        auto* header = new QHBoxLayout;
        header->setContentsMargins(24, 12, 24, 0);
        m_name = text(QString(), 11);
        m_name->setMaxLines(2);
        header->addWidget(m_name, 1, Qt::AlignTop);
        auto* all = new QPushButton(QStringLiteral("顯示全部"));
        all->setFlat(true);
        all->setFont(PraneFont::iansui(11));
        all->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }")
                               .arg(PraneStyle::accentText().name()));
        connect(all, &QPushButton::clicked, this, [this] { m_view.showAllOperations(); });
        header->addWidget(all, 0, Qt::AlignTop);
        layout->addLayout(header);
    }

    auto* bar = new QHBoxLayout;
    // The top margin of 12 goes to whichever row comes first: the header if there is one, else
    // this bar.
    bar->setContentsMargins(24, m_itemID ? 0 : 12, 24, 0);
    bar->addWidget(text(QStringLiteral("操作日期"), 11), 0, Qt::AlignVCenter);
    m_scope = scopePicker(QStringLiteral("操作日期"), state.operationScope);
    connect(m_scope, &QComboBox::currentIndexChanged, this,
        [this](int index) {
            // The scope and the day are set together, so the day is passed on as it stands.
            m_view.setOperationFilters(index, m_view.state().operationDate);
            // The value the user chose, then what it shows.
            announce(this, m_scope->itemText(index) + QStringLiteral("：") + m_result);
        });
    bar->addWidget(m_scope);
    bar->addStretch();
    bar->addSpacing(4);
    m_count = text(QString(), 10, PraneStyle::secondaryInk);
    bar->addWidget(m_count, 0, Qt::AlignVCenter);
    layout->addLayout(bar);

    // Shown for the chosen-day scope.
    m_day = dayPicker(state.operationDate, calendar.timeZone());
    m_day->setAccessibleName(QStringLiteral("操作日期"));
    m_dayRow = dayRow(
        QStringLiteral("操作日期"), m_day, [this] { return m_view.store()->calendar(); },
        [this](Date chosen) {
            m_view.setOperationFilters(m_view.state().operationScope, chosen);
            announce(this, m_result);
        });
    layout->addWidget(m_dayRow);

    // refresh() makes two kinds of row here, operations and the single Empty one, so whatever
    // isn't an Entry is shown as plain text.
    m_list = new RecordsList([this](const RecordsRow& row) -> QWidget* {
        if (row.kind == RecordsRow::Kind::Entry)
            return entryRow(row.entry(), m_shownZone);
        return emptyText(row.text);
    });
    // The list is a Tab stop: it says what it holds, and the arrows go into its rows.
    m_list->setAccessibleName(QStringLiteral("操作紀錄"));
    layout->addWidget(m_list, 1);
}

void OperationRecords::refresh()
{
    const ContentViewState& state = m_view.state();
    const DeskStore* store = m_view.store();
    const Calendar calendar = store->calendar();
    showScope(m_scope, m_dayRow, m_day, state.operationScope, state.operationDate, calendar.timeZone());

    if (m_name) {
        // The item may no longer be in the planner although its operations are; it then gets a
        // general name and its entries are still listed.
        const PlanItem* item = store->planner().item(*m_itemID);
        m_name->setText(QStringLiteral("此行程：") + (item ? item->title : QStringLiteral("歷史行程")));
    }
    const Planner& planner = store->planner();
    const std::optional<Date> scopeDay
        = WindowRules::scopeDay(state.operationScope, store->now(), state.operationDate);
    // Kept as a calendar day, not an instant, so that the passing of time within a day doesn't
    // count as a new filter: 今天 asked at 09:00 and at 15:00 gives the same QDate, while after
    // midnight it differs and the list is set anew.
    const std::optional<QDate> day = scopeDay ? std::optional(calendar.day(*scopeDay)) : std::nullopt;
    const History& entries = planner.activities;
    // Entries are only added, and as time goes on: the rows of those added since, when all are
    // newer than the rows shown, go on top and the rows shown stay as they are, unread.
    const bool added = m_entries && day == m_shownDay && calendar.timeZone() == m_shownZone
        && startsWith(entries, *m_entries);
    // The last argument skips what was examined before. With 120 entries at the last refresh and
    // 123 now, only indices 120 to 122 are considered; with 0 the whole history is.
    std::vector<qsizetype> shown
        = historyEntryIndices(planner, m_itemID, scopeDay, calendar, added ? m_entries->size() : 0);
    // The back of the new matches is the oldest of them, so testing it alone is enough. If the
    // newest row shown is from 10:00, a batch reaching back to 10:05 goes on top, but one reaching
    // back to 09:58 doesn't. With no rows shown m_newest means nothing, and the Empty row has to
    // be replaced, hence the test of the count. No new matches also counts as on top: nothing is
    // inserted.
    const bool onTop
        = added && (shown.empty() || (m_shownCount > 0 && entries.entry(shown.back()).at() >= m_newest));
    // The first query covered the added entries alone, so the full list has to be fetched before
    // the rows are replaced.
    if (added && !onTop)
        shown = historyEntryIndices(planner, m_itemID, scopeDay, calendar);
    // Rows that stay show their times in the new zone too.
    const bool zoneChanged = m_shownZone.isValid() && calendar.timeZone() != m_shownZone;
    // Has to precede the changes to the list, since entryRow() is called with this zone.
    m_shownZone = calendar.timeZone();

    QList<RecordsRow> rows;
    rows.reserve(qsizetype(shown.size()));
    for (const qsizetype index : shown)
        rows << RecordsRow::operation(entries.entries()[index]);
    if (onTop) {
        m_list->rowsModel()->insertRows(0, std::move(rows));
        // Counted from the indices, because rows has been moved from.
        m_shownCount += qsizetype(shown.size());
    } else {
        if (shown.empty())
            rows << RecordsRow::empty(QStringLiteral("目前篩選沒有操作紀錄。"));
        m_list->setRows(std::move(rows));
        m_shownCount = qsizetype(shown.size());
    }
    // With no matches the old time stays. That does no harm: after a full pass without matches the
    // count is 0, and the test above then ignores m_newest.
    if (!shown.empty())
        m_newest = entries.entry(shown.front()).at();
    // Kept as the prefix that the next refresh() compares with. On the first pass there is none,
    // so the full path is taken.
    m_entries = entries;
    m_shownDay = day;
    // Can only follow setRows(), as the insertion on top requires an unchanged zone.
    if (zoneChanged)
        m_list->rowsModel()->refresh();
    m_count->setText(QString::number(m_shownCount) + QStringLiteral(" 次"));
    m_result = m_shownCount == 0 ? QStringLiteral("目前篩選沒有操作紀錄。")
                                 : QString::number(m_shownCount) + QStringLiteral(" 次操作");
}

}
