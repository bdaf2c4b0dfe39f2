#pragma once

#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QDateEdit;

namespace prane {

class ContentView;
class KeyedRows;
class PraneText;

// The operation log of the records sheet, of one item or of all: the date filter over the entries,
// newest first, each with what it changed. Entries already shown stay as they are.
class OperationRecords : public QWidget {
    Q_OBJECT
public:
    OperationRecords(ContentView& view, std::optional<QUuid> itemID, QWidget* parent = nullptr);
    ~OperationRecords() override;
    void refresh();

private:
    ContentView& m_view;
    std::optional<QUuid> m_itemID;
    PraneText* m_name = nullptr;
    QComboBox* m_scope;
    PraneText* m_count;
    QWidget* m_dayRow;
    QDateEdit* m_day;
    std::unique_ptr<KeyedRows> m_rows;
};

}
