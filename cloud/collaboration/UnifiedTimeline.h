#pragma once

#include "ui-kit/timeline/EventTimeline.h"
#include "ui-kit/timeline/TimelineEvent.h"

#include "wire/AccountJSON.h"
#include "wire/Calendar.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <QMessageBox>

namespace prane {

class BottomModal;
class PlainButton;
class SharedSpace;

namespace UnifiedTimelineRules {

    // The timeline's notice: the last shared action's failure, else the host's notice, while the store
    // is ready; otherwise why the shared events are not loaded, the store's message run on directly,
    // or, when it shows what it last read (`lastRead`), its message alone, which says from when.
    QString notice(bool ready, const QString& actionMessage, const QString& notice, const QString& message,
        bool lastRead = false);
    // What a failed own response leaves to show: the profile services' text, or the unconfirmed-write
    // text when they refused without one (they were busy with another request).
    QString responseFailure(const QString& profileMessage);

}

// The user's own entries and the events shared with friends on one timeline. The shared entries are
// projected from the store's snapshot at every store change and at the clock tick that reaches a
// shared event's time, so an agreed event turns due without a store change. Shared actions become
// collaboration commands through the store or the user's own response through the profile
// services; personal ones go to the host.
class UnifiedTimeline : public QWidget {
    Q_OBJECT
public:
    UnifiedTimeline(SharedSpace* space, QList<TimelineEvent> personal, QString notice, bool homeOnly,
        std::function<void()> create, EventTimeline::ActionHandler personalAction, QWidget* parent = nullptr);
    ~UnifiedTimeline() override;

    void setPersonal(const QList<TimelineEvent>& personal);
    // The clock the shared entries and the timeline's times are read against; the system's by default.
    void setClock(std::function<Date()> now, Calendar calendar);
    // Projects the snapshot again when the clock has reached a shared event's time since the last
    // projection, or gone back; the host calls it on its clock tick.
    void tick();

    EventTimeline* timeline() const { return m_timeline; }
    bool homeOnly() const { return m_homeOnly; }
    QWidget* sendingLine() const { return m_sendingLine; }
    PlainButton* pendingBanner() const { return m_banner; }
    BottomModal* pendingSheet() const { return m_pendingSheet; }
    // The cancel confirmation while it is shown.
    QMessageBox* cancelConfirmation() const { return m_confirmation; }
    const std::optional<TimelineEvent>& cancelling() const { return m_cancelling; }
    bool isSending() const { return m_sending; }
    QString actionMessage() const { return m_actionMessage; }

    // The timeline's action handler.
    void handle(const TimelineEvent& event, TimelineAction action);

private:
    void update();
    void askToCancel(const TimelineEvent& event);
    void confirmCancel();
    void keepEvent();
    void sendCommand(AccountJSON::Object command);
    void respond(const TimelineEvent& event, bool completed);
    QWidget* avatar() const;

    QPointer<SharedSpace> m_space;
    QList<TimelineEvent> m_personal;
    QString m_notice;
    bool m_homeOnly;
    EventTimeline::ActionHandler m_personalAction;
    std::function<Date()> m_now;
    // The clock's time at the last projection, and the first shared event time after it.
    Date m_projectedAt;
    std::optional<Date> m_nextDue;

    std::optional<TimelineEvent> m_cancelling;
    QString m_actionMessage;
    bool m_sending = false;

    QWidget* m_sendingLine;
    PlainButton* m_banner;
    QWidget* m_bannerRow;
    EventTimeline* m_timeline;
    BottomModal* m_pendingSheet;
    QPointer<QMessageBox> m_confirmation;
};

}
