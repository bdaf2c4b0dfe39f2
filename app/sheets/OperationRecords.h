#pragma once

#include "planner-core/History.h"

#include <QDate>
#include <QTimeZone>
#include <QUuid>
#include <QWidget>

#include <optional>

class QComboBox;
class QDateEdit;

namespace prane {

class ContentView;
class PraneText;
class RecordsList;

// The operation log of the records sheet, of one item or of all: the date filter over the entries,
// newest first, each with what it changed. Entries are built as they come into view; those shown
// stay as they are, with what the user opened or selected in them, when the planner changes.
class OperationRecords : public QWidget {
    Q_OBJECT
public:
    OperationRecords(ContentView& view, std::optional<QUuid> itemID, QWidget* parent = nullptr);
    void refresh();
    RecordsList* list() const { return m_list; }

private:
    ContentView& m_view;
    std::optional<QUuid> m_itemID;
    PraneText* m_name = nullptr;
    QComboBox* m_scope;
    PraneText* m_count;
    // What the filter finds, as a screen reader is told when the user changes it.
    QString m_result;
    QWidget* m_dayRow;
    QDateEdit* m_day;
    RecordsList* m_list;
    // What the rows were made from, so that a change that only added entries adds their rows: the
    // planner's entries then, the day filtered to and its zone, how many are shown and when the
    // newest of them was recorded.
    std::optional<History> m_entries;
    std::optional<QDate> m_shownDay;
    QTimeZone m_shownZone;
    qsizetype m_shownCount = 0;
    Date m_newest;
};

}
