#pragma once

#include "planner-core/History.h"
#include "ui-kit/lists/KeyedListModel.h"
#include "ui-kit/lists/LazyColumn.h"
#include "wire/Calendar.h"
#include "wire/Date.h"

#include <QColor>
#include <QDate>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QComboBox;
class QDateEdit;
class QWidget;

namespace prane {

class PraneText;
class SelectableText;

// One row of a records list: the empty-state text, a day's heading, an item's card or an entry.
// Entries are the planner's own, shared, not copied.
struct RecordsRow {
    enum class Kind { Empty, Day, Item, Entry };
    struct EntryAt {
        History::Entry entry;
        // History entries never change once recorded: an entry equals the one with its identifier.
        bool operator==(const EntryAt& other) const { return entry->id() == other.entry->id(); }
    };
    Kind kind = Kind::Empty;
    QString text; // the empty-state text or the day's heading
    Date day; // the start of the heading's day
    std::variant<std::monostate, PlanItem, EntryAt> value;

    static RecordsRow empty(const QString& text) { return { Kind::Empty, text, {}, {} }; }
    static RecordsRow heading(Date day, const QString& text) { return { Kind::Day, text, day, {} }; }
    static RecordsRow card(PlanItem item) { return { Kind::Item, {}, {}, std::move(item) }; }
    static RecordsRow operation(History::Entry entry)
    {
        return { Kind::Entry, {}, {}, EntryAt { std::move(entry) } };
    }

    const PlanItem& item() const { return std::get<PlanItem>(value); }
    const Activity& entry() const { return std::get<EntryAt>(value).entry->activity(); }

    bool sameKey(const RecordsRow& other) const;
    QString key() const;
    QString accessibleText() const;
    bool operator==(const RecordsRow& other) const = default;
};

using RecordsModel = KeyedListModel<RecordsRow>;

// The scrolled list of a records page over its model: 16 points between rows, 24 left and right,
// 14 below; rows are built as they come into view.
class RecordsList : public LazyColumn {
    Q_OBJECT
public:
    explicit RecordsList(std::function<QWidget*(const RecordsRow&)> build, QWidget* parent = nullptr);
    RecordsModel* rowsModel() const { return m_model; }
    void setRows(QList<RecordsRow> rows) { m_model->setRows(std::move(rows)); }

private:
    RecordsModel* m_model;
};

// The parts the records pages share.
namespace RecordsParts {

    PraneText* text(const QString& value, double size, std::function<QColor()> color = {});
    // Data shown verbatim that the user may copy, wrapped as the other texts.
    SelectableText* selectable(const QString& value, double size, std::function<QColor()> color = {});
    QWidget* divider();
    // An empty filter picker in the kit's look.
    QComboBox* filterPicker();
    // All dates, today or a chosen day.
    QComboBox* scopePicker(const QString& title, int scope);
    QDateEdit* dayPicker(Date day, const QTimeZone& zone);
    // The row of the chosen-day field, shown for the chosen-day scope only; `label` beside the field
    // when not empty. Choosing a day hands its noon in the calendar's zone of the moment to `chosen`.
    QWidget* dayRow(const QString& label, QDateEdit* picker, std::function<Calendar()> calendar,
        std::function<void(Date)> chosen);
    // Shows the scope and day without reporting them back as choices.
    void showScope(
        QComboBox* scope, QWidget* dayRow, QDateEdit* picker, int value, Date day, const QTimeZone& zone);
    // The chosen calendar day as a moment on that day in the store's zone.
    Date noonOf(QDate day, const Calendar& calendar);
    // The empty-state text of a list.
    QWidget* emptyText(const QString& value);

}

}
