#pragma once

#include "ui-kit/timeline/TimelineEvent.h"
#include "ui-kit/timeline/TimelineEvents.h"
#include "ui-kit/timeline/TimelinePresenter.h"

#include "wire/Calendar.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>


namespace prane {

class BottomModal;
class LazyColumn;
class MinuteTimer;
template <typename Item, typename Id> class BottomModalItem;
template <typename Row> class KeyedListModel;

// The timeline of events: in the home form one focus card, in the full form the list with its
// planning buttons and the ended shared events. Every event opens a detail sheet; an action chosen
// there reaches the owner only after the sheet has closed. Times relative to now follow the clock
// minute by minute while shown. The rows are a lazy column's: only those on screen are built, whatever the number of events,
// and of events made only when first read, only those the rows on screen show are made.
class EventTimeline : public QWidget {
    Q_OBJECT
public:
    using AvatarBuilder = std::function<QWidget*(const TimelineEvent&)>;
    using ActionHandler = std::function<void(const TimelineEvent&, TimelineAction)>;

    EventTimeline(TimelineEvents events, QString notice, bool homeOnly, AvatarBuilder avatar,
        std::function<void()> create, ActionHandler action, QWidget* parent = nullptr);
    ~EventTimeline() override;

    // Every event, made now where not yet.
    const QList<TimelineEvent>& events() const { return m_events.list(); }
    // Rows whose event is unchanged stay as they are, with their focus; changed ones are built again
    // in place, and take the focus back. An open sheet follows its event's id.
    void setEvents(const TimelineEvents& events);
    void setNotice(const QString& notice);
    // On a page that scrolls as a whole the timeline leaves the scrolling to the page and takes the
    // height of all its rows; by default it scrolls itself.
    void setScrollsItself(bool scrolls);
    // The clock and calendar the times are shown against; the system's by default.
    void setClock(std::function<Date()> now, Calendar calendar);
    // The clock given was read anew (the store's tick): countdowns turn with its minutes.
    void clockMoved();

    const TimelineSheetState& sheetState() const { return m_state; }
    BottomModal* detailSheet() const;
    // Opens the detail sheet of an event, as a tap on it does.
    // `opener`: the control the user opened it with, which the keyboard comes back to.
    void openDetail(const TimelineEvent& event, QWidget* opener = nullptr);

private:
    struct RowSource;
    struct Row;
    struct Ticker {
        QPointer<QWidget> owner;
        // The texts count the minutes to or from this moment.
        Date anchor;
        std::function<void(Date)> update;
    };

    void rebuild();
    void updateRows();
    void tick();
    // Keeps the texts of a built row that change with the time, from now on; they count the minutes
    // to or from `anchor`.
    void follow(QWidget* owner, Date anchor, std::function<void(Date)> update);
    QWidget* build(const Row& row);
    void closeDetail();
    void chooseAction(TimelineAction action);
    void sheetDismissed();
    QWidget* buildFocusCard(const TimelineEvent& event);
    QWidget* buildEmptyFocusCard();
    QWidget* buildListHeader(bool replannable);
    QWidget* buildRow(const TimelineEvent& event);
    QWidget* buildEndedGroup(const QList<TimelineEvent>& ended);

    TimelineEvents m_events;
    // What the model's rows point into.
    std::shared_ptr<const RowSource> m_rowSource;
    QString m_notice;
    bool m_homeOnly;
    AvatarBuilder m_avatar;
    std::function<void()> m_create;
    ActionHandler m_action;
    std::function<Date()> m_now;
    Calendar m_calendar;
    TimelineSheetState m_state;
    bool m_endedExpanded = false;

    QWidget* m_frame;
    KeyedListModel<Row>* m_model;
    LazyColumn* m_list;
    MinuteTimer* m_clock = nullptr;
    QList<Ticker> m_tickers;
    BottomModalItem<TimelineEvent, QString>* m_sheet;
};

}
