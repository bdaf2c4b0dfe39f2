#pragma once

#include <QTimeZone>
#include <QWidget>

class QComboBox;
class QDateEdit;

namespace prane {

class ContentView;
class PraneText;
class RecordsList;

// The history page of the records sheet: the date and state filters over the finished items,
// grouped by the day of their last scheduled time. The list follows the planner in place: a card is
// built as it comes into view and kept, with what the user opened or selected in it, while its item
// is unchanged.
class HistoryRecords : public QWidget {
    Q_OBJECT
public:
    explicit HistoryRecords(ContentView& view, QWidget* parent = nullptr);
    void refresh();
    RecordsList* list() const { return m_list; }

private:
    ContentView& m_view;
    QComboBox* m_scope;
    QComboBox* m_state;
    QWidget* m_dayRow;
    QDateEdit* m_day;
    PraneText* m_summary;
    // What the filters find, as a screen reader is told when the user changes one.
    QString m_result;
    RecordsList* m_list;
    // The zone the cards' times are shown in.
    QTimeZone m_shownZone;
};

}
