#pragma once

#include "app/sheets/WindowSheet.h"

#include <QWidget>

namespace prane {

class HistoryRecords;
class OperationRecords;

// The records sheet: the history of finished items or the operation log, as the route says.
class RecordsSheet final : public ItemSheet<RecordsRoute, QString> {
public:
    RecordsSheet(ContentView& view, QWidget* host)
        : ItemSheet(
            view, host, &ContentViewState::recordsRoute, [](const RecordsRoute& route) { return route.id(); })
    {
    }

    // Shows the window's current filters.
    void refresh();

protected:
    QWidget* build(const RecordsRoute& route) override;
};

// The sheet's content: its title row over the page of the route. The page follows the planner and
// the store's day in place.
class RecordsView : public QWidget {
    Q_OBJECT
public:
    RecordsView(ContentView& view, const RecordsRoute& route);
    void refresh();

private:
    ContentView& m_view;
    HistoryRecords* m_history = nullptr;
    OperationRecords* m_operations = nullptr;
    QDate m_day;
};

}
