#pragma once

#include "ui-kit/pickers/WheelDraft.h"
#include "ui-kit/widgets/Binding.h"
#include "wire/Calendar.h"
#include "wire/Date.h"

#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace prane {

class PraneButton;
class PraneText;
class SnapWheel;
class WheelPanel;

enum class TimeComponent { Day, Hour, Minute };

// The rules of the planning time picker: a draft edited by day, hour and minute wheels and written to
// the bound time only on confirmation, and quick offsets from the base time.
class PlanningTimePickerModel {
public:
    using Clock = std::function<Date()>;
    using CalendarSource = std::function<Calendar()>;

    PlanningTimePickerModel(Binding<Date> date, std::optional<Date> fixedNow = std::nullopt, Clock clock = {},
        CalendarSource calendar = {});

    static inline constexpr std::array<int, 3> quickOffsets { 15, 30, 60 };
    static QString quickOffsetLabel(int minutes);
    static QStringList dayLabels();
    static QStringList hourLabels();
    static QStringList minuteLabels();

    // fixedNow when given, else the clock read now.
    Date baseTime() const;
    Calendar calendar() const;
    bool expanded() const { return m_draft.expanded(); }
    Date draft() const { return m_draft.draft(); }

    int draftComponent(TimeComponent component) const;
    // Replaces the draft with the time on the chosen day, hour and minute (second 0); drops the change
    // when no such time lies on that day.
    void setDraftComponent(TimeComponent component, int value);
    void applyQuickOffset(int minutes);
    void toggleField();
    void cancel();
    void confirm();

    // The field texts of the bound time: day label and "HH:mm".
    QString dayText() const;
    QString timeText() const;

private:
    int dayIndex(Date time) const;

    std::optional<Date> m_fixedNow;
    Clock m_clock;
    CalendarSource m_calendar;
    WheelDraft<Date> m_draft;
};

// The form field with which an item's time is chosen.
class PlanningTimePicker : public QWidget {
    Q_OBJECT
public:
    PlanningTimePicker(Binding<Date> date, std::optional<Date> fixedNow = std::nullopt,
        QWidget* parent = nullptr, PlanningTimePickerModel::Clock clock = {},
        PlanningTimePickerModel::CalendarSource calendar = {});

    PlanningTimePickerModel& model() { return m_model; }
    PraneButton* field() const { return m_field; }
    SnapWheel* wheel(TimeComponent component) const { return m_wheels[size_t(component)]; }
    PraneButton* cancelButton() const;
    PraneButton* confirmButton() const;
    PraneButton* quickButton(int index) const { return m_quick[size_t(index)]; }
    // Re-reads the bound time after the owner changed it.
    void refresh();

private:
    void syncWheels();

    PlanningTimePickerModel m_model;
    PraneButton* m_field;
    PraneText* m_dayText;
    PraneText* m_timeText;
    std::array<SnapWheel*, 3> m_wheels {};
    WheelPanel* m_open;
    std::array<PraneButton*, 3> m_quick {};
};

}
