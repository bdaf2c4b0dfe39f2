/*
 * Shows one of two records pages in a sheet, chosen when the content is built from the route.
 * RecordsSheet passes a refresh on to the RecordsView it built, and that view passes it to
 * whichever page it holds. Planner and calendar changes in the store lead to the same refresh,
 * while a clock change does so when the calendar day differs from the one last drawn.
 */
#include "app/sheets/RecordsSheet.h"

#include "app/ContentView.h"
#include "app/DeskStore.h"
#include "app/sheets/HistoryRecords.h"
#include "app/sheets/OperationRecords.h"
#include "app/sheets/RecordsParts.h"
#include "ui-kit/widgets/PraneText.h"
#include "wire/UuidText.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace prane {

void RecordsSheet::refresh()
{
    // The content is null while the sheet is hidden; the cast then gives null as well and the call
    // does nothing.
    if (auto* records = qobject_cast<RecordsView*>(content()))
        records->refresh();
}

QWidget* RecordsSheet::build(const RecordsRoute& route) { return new RecordsView(m_view, route); }

RecordsView::RecordsView(ContentView& view, const RecordsRoute& route)
    : m_view(view)
{
    // Within the sheet of the shortest window; the lists scroll.
    setMinimumSize(420, 380);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(24, 24, 24, 24);
    headerLayout->addWidget(
        RecordsParts::text(route.kind == RecordsRoute::Kind::Operations ? QStringLiteral("操作紀錄")
                                                                        : QStringLiteral("個人行程紀錄"),
            22),
        1);
    auto* done = new QPushButton(QStringLiteral("完成"));
    connect(done, &QPushButton::clicked, this, [&view] { view.closeRecords(); });
    headerLayout->addWidget(done, 0, Qt::AlignVCenter);
    layout->addWidget(header);

    if (route.kind == RecordsRoute::Kind::History) {
        m_history = new HistoryRecords(view);
        layout->addWidget(m_history, 1);
    } else {
        m_operations
            = new OperationRecords(view, route.eventID ? UuidText::parse(*route.eventID) : std::nullopt);
        layout->addWidget(m_operations, 1);
    }
    // Opened, the sheet puts the keyboard on its list, which says what it holds.
    setFocusProxy(m_history ? m_history->list() : m_operations->list());
    // Fills the page and sets m_day before the clock handler below is connected, since that
    // handler compares against it.
    refresh();

    DeskStore* store = view.store();
    connect(store, &DeskStore::plannerChanged, this, &RecordsView::refresh);
    // "Today" moves on at midnight.
    connect(store, &DeskStore::nowChanged, this, [this, store] {
        if (store->calendar().day(store->now()) != m_day)
            refresh();
    });
    connect(store, &DeskStore::calendarChanged, this, &RecordsView::refresh);
}

void RecordsView::refresh()
{
    const DeskStore* store = m_view.store();
    // Taken on each refresh, so later clock changes on the same day compare equal and leave the
    // page alone.
    m_day = store->calendar().day(store->now());
    if (m_history)
        m_history->refresh();
    if (m_operations)
        m_operations->refresh();
}

}
