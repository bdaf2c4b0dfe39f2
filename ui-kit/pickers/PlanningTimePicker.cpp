/*
 * Edits a bound time through day, hour and minute wheels or through quick offsets. A chosen wheel
 * row goes to the model, which rebuilds the draft in the calendar's zone, and syncWheels then
 * moves the wheels to what the draft holds. A quick offset goes past the draft and writes the
 * bound time at once. The field's texts show the bound time, so they stay as they are while the
 * wheels turn. Clock and calendar are functions asked again at each use, so a new day shows at the
 * next refresh.
 */
#include "ui-kit/pickers/PlanningTimePicker.h"

#include "ui-kit/lists/FirstFitLayout.h"
#include "ui-kit/pickers/PickerField.h"
#include "ui-kit/pickers/SnapWheel.h"
#include "ui-kit/pickers/WheelPanel.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/time/MinuteTimer.h"
#include "ui-kit/time/TimelineClock.h"
#include "ui-kit/widgets/Announcement.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QBoxLayout>

namespace prane {

namespace {

    // Row and value coincide: row 7 reads "07", so a wheel's row serves as the hour or minute
    // without conversion.
    QStringList numberLabels(int count)
    {
        QStringList labels;
        for (int i = 0; i < count; ++i)
            labels << QString::asprintf("%02d", i);
        return labels;
    }

    // Wall-clock time of a moment in the calendar's zone.
    QTime wallTime(Date date, const Calendar& calendar)
    {
        // Rounding down, not toward zero, keeps fractions before 1970 in order: -0.0004 seconds
        // becomes -1 millisecond, just before the epoch, instead of 0.
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(
            qint64(std::floor(date.unixSeconds() * 1000)), calendar.timeZone());
        return local.time();
    }

    // The moment hour:minute:00 names on a day: the first occurrence of a repeated time, and for a time
    // skipped by a daylight-saving gap the first moment after the gap.
    std::optional<Date> resolve(const Calendar& calendar, QDate day, int hour, int minute)
    {
        const QList<Date> found = calendar.occurrences(day, hour, minute, 0);
        if (!found.isEmpty())
            return found.first();
        const QTimeZone& zone = calendar.timeZone();
        const Date start = calendar.startOfDay(day);
        const Date end = calendar.startOfDay(day.addDays(1));
        // Starting one second early keeps a transition at the day's very first moment, such as a
        // gap at midnight, within the range searched.
        const QDateTime from = QDateTime::fromSecsSinceEpoch(qint64(start.unixSeconds()) - 1, zone);
        const QDateTime to = QDateTime::fromSecsSinceEpoch(qint64(end.unixSeconds()), zone);
        const QTime wanted(hour, minute);
        for (const QTimeZone::OffsetData& transition : zone.transitions(from, to)) {
            const qint64 at = transition.atUtc.toSecsSinceEpoch();
            const int previousOffset = zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(at - 1, Qt::UTC));
            // A positive jump means that the clock goes forward and skips wall times. A negative
            // one repeats them, and repeated times were already found by occurrences above.
            const int jump = transition.offsetFromUtc - previousOffset;
            if (jump <= 0)
                continue;
            // Adding the old offset and reading the sum as UTC gives the wall time at which the
            // gap begins. For a change at 01:00 UTC from +1 to +2 hours that is 02:00 with a jump
            // of 3600; a wanted 02:30 lies 1800 seconds in, so the moment of the change is
            // returned, which reads 03:00.
            const QTime gapStart = QDateTime::fromSecsSinceEpoch(at + previousOffset, Qt::UTC).time();
            const int intoGap = gapStart.secsTo(wanted);
            if (intoGap >= 0 && intoGap < jump)
                return Date::fromUnixSeconds(double(at));
        }
        // Neither an occurrence nor a gap matched; setDraftComponent then leaves the draft as it
        // was.
        return std::nullopt;
    }

}

// Empty functions are replaced by the system clock and calendar. The draft's starting value calls
// m_clock, so m_clock must stay declared before m_draft.
PlanningTimePickerModel::PlanningTimePickerModel(
    Binding<Date> date, std::optional<Date> fixedNow, Clock clock, CalendarSource calendar)
    : m_fixedNow(fixedNow)
    , m_clock(clock ? std::move(clock) : Clock(&Date::now))
    , m_calendar(calendar ? std::move(calendar) : CalendarSource(&Calendar::system))
    , m_draft(std::move(date), m_clock())
{
}

QString PlanningTimePickerModel::quickOffsetLabel(int minutes)
{
    return minutes == 60 ? QStringLiteral("1 小時後") : QString::number(minutes) + QStringLiteral(" 分鐘後");
}

QStringList PlanningTimePickerModel::dayLabels()
{
    return { QStringLiteral("今天"), QStringLiteral("明天") };
}

QStringList PlanningTimePickerModel::hourLabels() { return numberLabels(24); }

QStringList PlanningTimePickerModel::minuteLabels() { return numberLabels(60); }

Date PlanningTimePickerModel::baseTime() const { return m_fixedNow ? *m_fixedNow : m_clock(); }

Calendar PlanningTimePickerModel::calendar() const { return m_calendar(); }

// The day wheel has two rows, so a time on any day other than the base day, a past one included,
// counts as row 1.
int PlanningTimePickerModel::dayIndex(Date time) const
{
    return calendar().isSameDay(time, baseTime()) ? 0 : 1;
}

int PlanningTimePickerModel::draftComponent(TimeComponent component) const
{
    switch (component) {
    case TimeComponent::Day:
        return dayIndex(m_draft.draft());
    case TimeComponent::Hour:
        return wallTime(m_draft.draft(), calendar()).hour();
    case TimeComponent::Minute:
        return wallTime(m_draft.draft(), calendar()).minute();
    }
    return 0;
}

// Rebuilds the whole moment from one new part and the two others read from the draft. With a draft
// of today 09:40, hour 14 gives today 14:40:00.
void PlanningTimePickerModel::setDraftComponent(TimeComponent component, int value)
{
    const Calendar cal = calendar();
    const int day = component == TimeComponent::Day ? value : dayIndex(m_draft.draft());
    // The day is counted from the base time, not from the draft, so row 1 means the day after the
    // base day however often it is chosen.
    const QDate target = cal.day(baseTime()).addDays(day);
    if (!target.isValid())
        return;
    const QTime current = wallTime(m_draft.draft(), cal);
    const int hour = component == TimeComponent::Hour ? value : current.hour();
    const int minute = component == TimeComponent::Minute ? value : current.minute();
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return;
    const std::optional<Date> result = resolve(cal, target, hour, minute);
    // The first moment after a gap can fall on the next day: if 23:00 jumps to 00:00, a wanted
    // 23:30 resolves to midnight of the following day and is dropped.
    if (!result || cal.day(*result) != target)
        return;
    m_draft.setDraft(*result);
}

void PlanningTimePickerModel::applyQuickOffset(int minutes)
{
    // The offset counts from the base time, not from the bound time, so pressing twice does not
    // add up. Seconds are kept: 10:00:20 plus 15 minutes is 10:15:20, while the wheels give second
    // 0.
    m_draft.bound().set(baseTime().addingSeconds(minutes * 60.0));
}

void PlanningTimePickerModel::toggleField() { m_draft.toggle(); }

void PlanningTimePickerModel::cancel() { m_draft.cancel(); }

void PlanningTimePickerModel::confirm() { m_draft.confirm(); }

QString PlanningTimePickerModel::dayText() const
{
    return TimelineClock::dayLabel(m_draft.bound().get(), baseTime(), calendar());
}

QString PlanningTimePickerModel::timeText() const
{
    return TimelineClock::timeText(m_draft.bound().get(), calendar().timeZone());
}

PlanningTimePicker::PlanningTimePicker(Binding<Date> date, std::optional<Date> fixedNow, QWidget* parent,
    PlanningTimePickerModel::Clock clock, PlanningTimePickerModel::CalendarSource calendar)
    : QWidget(parent)
    , m_model(std::move(date), fixedNow, std::move(clock), std::move(calendar))
{
    m_dayText = new PraneText(QString(), PraneFont::iansui(13), [] { return PraneStyle::ink(); });
    m_timeText = new PraneText(QString(), PraneFont::iansui(24), [] { return PraneStyle::ink(); });
    m_field = makePickerField(QStringLiteral("選擇提醒時間"), { m_dayText, m_timeText }, 30);

    auto* wheels = new QHBoxLayout;
    const struct {
        TimeComponent component;
        const char16_t* title;
        QStringList labels;
    } columns[] = {
        { TimeComponent::Day, u"日期", PlanningTimePickerModel::dayLabels() },
        { TimeComponent::Hour, u"時", PlanningTimePickerModel::hourLabels() },
        { TimeComponent::Minute, u"分", PlanningTimePickerModel::minuteLabels() },
    };
    for (const auto& column : columns) {
        auto* box = new QVBoxLayout;
        auto* title = new PraneText(QString::fromUtf16(column.title), PraneFont::size12());
        title->setWrap(false);
        title->setAlignment(Qt::AlignHCenter);
        auto* wheel = new SnapWheel(column.labels, PraneFont::iansui(22));
        wheel->setAccessibleName(QString::fromUtf16(column.title));
        // The enum value is the array index, so TimeComponent has to keep its values 0 to 2 in
        // step with the three entries of m_wheels.
        m_wheels[size_t(column.component)] = wheel;
        box->addWidget(title, 0, Qt::AlignHCenter);
        box->addWidget(wheel);
        wheels->addLayout(box, 1);
        // Copied for the handler, because the columns array ends with the constructor.
        const TimeComponent component = column.component;
        // The wheel only scrolls to the row and reports it. syncWheels then makes it the
        // selection, or turns the wheel back when the model dropped the change. setSelection does
        // not emit rowChosen, so this does not loop.
        connect(wheel, &SnapWheel::rowChosen, this, [this, component](int row) {
            m_model.setDraftComponent(component, row);
            syncWheels();
        });
    }
    m_open = new WheelPanel(
        wheels, ButtonLook::Quiet, QStringLiteral("選好時間"), WheelPanel::Order::WheelsFirst);

    auto* quick = new QWidget;
    auto* quickLayout = new FirstFitLayout(quick);
    for (size_t i = 0; i < m_quick.size(); ++i) {
        const int minutes = PlanningTimePickerModel::quickOffsets[i];
        m_quick[i] = new PraneButton(ButtonLook::Quiet, PlanningTimePickerModel::quickOffsetLabel(minutes));
        quickLayout->addWidget(m_quick[i]);
        connect(m_quick[i], &QAbstractButton::clicked, this, [this, minutes] {
            m_model.applyQuickOffset(minutes);
            refresh();
            // Focus stays on the preset: the new time is said, not only shown.
            announce(this, QStringLiteral("提醒時間改為%1 %2").arg(m_model.dayText(), m_model.timeText()));
        });
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(m_field);
    column->addWidget(m_open);
    column->addWidget(quick);
    m_open->attach(this, m_field);

    connect(m_field, &QAbstractButton::clicked, this, [this] {
        m_model.toggleField();
        // The wheels may still stand on the rows of an earlier draft, so they are set before
        // refresh shows the panel.
        syncWheels();
        refresh();
    });
    connect(cancelButton(), &QAbstractButton::clicked, this, [this] {
        // The wheels need no reset here, since the next click on the field sets them from the
        // draft.
        m_model.cancel();
        refresh();
    });
    connect(confirmButton(), &QAbstractButton::clicked, this, [this] {
        m_model.confirm();
        refresh();
    });
    // The day label follows the clock (after midnight "今天" is the new day), which turns on a minute.
    new MinuteTimer(this, [this] { refresh(); });
    refresh();
}

PraneButton* PlanningTimePicker::cancelButton() const { return m_open->cancelButton(); }

PraneButton* PlanningTimePicker::confirmButton() const { return m_open->confirmButton(); }

void PlanningTimePicker::syncWheels()
{
    for (const TimeComponent component : { TimeComponent::Day, TimeComponent::Hour, TimeComponent::Minute })
        m_wheels[size_t(component)]->setSelection(m_model.draftComponent(component));
}

// Leaves the wheels alone: the minute timer calls this at any moment, and setting a selection
// would move a wheel that is being dragged.
void PlanningTimePicker::refresh()
{
    m_dayText->setText(m_model.dayText());
    m_timeText->setText(m_model.timeText());
    // Replaces the fixed name given at construction, so that the button's name carries the current
    // day and time.
    m_field->setAccessibleName(
        QStringLiteral("選擇提醒時間，%1 %2").arg(m_model.dayText(), m_model.timeText()));
    m_open->setVisible(m_model.expanded());
}

}
