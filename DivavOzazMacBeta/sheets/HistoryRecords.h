#pragma once

#include <QWidget>

#include <memory>

class QComboBox;
class QDateEdit;

namespace prane {

class ContentView;
class KeyedRows;
class PraneText;

// The history page of the records sheet: the date and state filters over the finished items,
// grouped by the day of their last scheduled time. Cards are kept while their item is unchanged.
class HistoryRecords : public QWidget {
    Q_OBJECT
public:
    explicit HistoryRecords(ContentView& view, QWidget* parent = nullptr);
    ~HistoryRecords() override;
    void refresh();

private:
    ContentView& m_view;
    QComboBox* m_scope;
    QComboBox* m_state;
    QWidget* m_dayRow;
    QDateEdit* m_day;
    PraneText* m_summary;
    std::unique_ptr<KeyedRows> m_rows;
};

}
