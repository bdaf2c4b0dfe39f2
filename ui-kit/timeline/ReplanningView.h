#pragma once

#include "ui-kit/timeline/PlanChange.h"

#include "wire/Calendar.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QVBoxLayout;

namespace prane {

class FirstFitLayout;
class KeyedRows;
class PlanningTimePicker;
class PraneButton;
class PraneText;

// The batch replanning sheet: each of the user's own open items gets a new time or is put aside for
// the day; a review step lists what changes, and applying hands the changed rows to the caller's save
// in one go. The sheet closes itself when the save reports no message.
class ReplanningView : public QWidget {
    Q_OBJECT
public:
    // The changed rows, 1 to 20 in row order; returns nothing when saved, else the message to show.
    using SaveOperation = std::function<QCoro::Task<std::optional<QString>>(QList<PlanChange>)>;

    ReplanningView(const QList<TimelineEvent>& events, SaveOperation save, QWidget* parent = nullptr);
    ReplanningView(const ReplanningDraft& draft, SaveOperation save, QWidget* parent = nullptr);
    ~ReplanningView() override;

    const QList<PlanChange>& changes() const { return m_changes; }
    bool isReviewing() const { return m_reviewing; }
    bool isSaving() const { return m_saving; }
    const std::optional<QString>& error() const { return m_error; }

    // What the row's controls write.
    void setRowDate(int row, Date date);
    void setRowSkip(int row, bool skip);
    // "查看調整結果" or "套用這次調整".
    void pressPrimary();
    // "繼續修改".
    void continueEditing();
    // "取消".
    void cancel();

    // The clock and calendar the checks and the rows' pickers read; the system's by default. The
    // window hands the store's, so a scenario clock reaches every row.
    void setClock(std::function<Date()> now, Calendar calendar);

    // The entry of a row while it is shown, and its time picker (none while the row is skipped).
    QWidget* entry(const QString& id) const;
    PlanningTimePicker* picker(const QString& id) const;

    QSize sizeHint() const override { return QSize(480, 650); }

private:
    QCoro::Task<> runSave(QList<PlanChange> changed);
    int rowIndex(const QString& id) const;
    QWidget* makeEditEntry(const QString& id);
    QWidget* makeReviewEntry(const PlanChange& change);
    // Shows the row's picker while the row is not skipped; the rest of the entry stays as it is.
    void showPicker(QWidget* entry, const PlanChange& change);
    void showEntries();
    void refresh();

    QList<PlanChange> m_changes;
    SaveOperation m_save;
    bool m_reviewing = false;
    bool m_saving = false;
    std::optional<QString> m_error;
    std::function<Date()> m_now;
    Calendar m_calendar;

    QWidget* m_column;
    PraneText* m_title;
    QBoxLayout* m_entries;
    // Keyed by step and row id, so ticking one row keeps every other row's open picker and focus.
    std::unique_ptr<KeyedRows> m_rows;
    PraneText* m_errorText;
    QWidget* m_progress;
    PraneButton* m_continue;
    PraneButton* m_primary;
};

}
