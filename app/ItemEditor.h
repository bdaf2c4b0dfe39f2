#pragma once

#include "app/DeskStore.h"
#include "planner-core/PlanItem.h"

#include <QWidget>

#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace prane {

class PlanningTimePicker;
class PraneButton;
class PraneText;

// The sheet that changes one existing item: title, note and a time today or tomorrow. It saves
// through the store's save routine and shows the store's verdict in its own line.
class ItemEditor : public QWidget {
    Q_OBJECT

public:
    ItemEditor(DeskStore* store, const PlanItem& item, QWidget* parent = nullptr);

    // The edit that adds (no id) or updates one item; the composer's personal save uses it too.
    static DeskStore::Edit saveItemClosure(
        const DeskStore* store, std::optional<QUuid> id, QString title, QString note, Date at, Date now);
    // No hint while the chosen time is still ahead.
    static std::optional<QString> timeHint(Date chosen, Date scheduledAt, Date now);

    Date resolvedDate() const { return m_preciseTime; }
    void setTime(Date date);
    std::optional<QString> timeHint() const;
    void save();
    void cancel();

    QString title() const;
    void setTitle(const QString& title);
    QString note() const;
    void setNote(const QString& note);
    const std::optional<QString>& validation() const { return m_validation; }
    QString timeText() const { return m_timeText; }
    Date day() const { return m_day; }
    PlanningTimePicker* timePicker() const { return m_timeField; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshLines();
    // The chosen time's day and text in the store's calendar.
    void showTime();

    DeskStore* m_store;
    PlanItem m_item;
    Date m_day;
    QString m_timeText;
    Date m_preciseTime;
    std::optional<QString> m_validation;

    QLineEdit* m_titleField;
    QPlainTextEdit* m_noteField;
    PlanningTimePicker* m_timeField;
    PraneText* m_hint = nullptr;
    PraneText* m_validationLine = nullptr;
};

}
