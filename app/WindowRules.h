#pragma once

#include "planner-core/Activity.h"
#include "planner-core/Planner.h"
#include "ui-kit/timeline/TimelineEvent.h"
#include "ui-kit/timeline/TimelineEvents.h"
#include "ui-kit/widgets/PraneSection.h"
#include "wire/Calendar.h"

#include <QHash>
#include <QLocale>
#include <QTimeZone>
#include <QUrl>

#include <optional>

namespace prane {

// One line of what an operation changed between its before and after copies.
struct OperationChange {
    enum class Field { scheduledAt, title, state, note };
    Field field;
    // The whole line for time, title and state; empty for the note, shown as a disclosure.
    QString text;
    QString before;
    QString after;
    bool operator==(const OperationChange&) const = default;
};

// The elements of the settings page, top to bottom.
enum class SettingsElement {
    sharing,
    accountHeading,
    account,
    reminders,
    quickSettings,
    preferenceStatus,
    recordsHeading,
    history,
    operations,
    exportRecords,
    appearance,
    desktopHeading,
    pinned,
    hide,
    about,
};

// The window's plain rules: page texts, the timeline form of planner items, records queries and
// texts, settings elements.
namespace WindowRules {

    QString pageTitle(PraneSection section);
    QString pageSubtitle(PraneSection section);

    TimelineEvent timelineEvent(const PlanItem& item, const Planner& planner, bool signedIn);
    QList<TimelineEvent> personalEvents(const Planner& planner, bool signedIn);
    int activeCount(const TimelineEvents& events);

    // The personal events of the planner as it changes, each made when first read: an item equal to
    // the one its event was made from, with the same batch waiting for it, keeps that event, so that a
    // change costs a walk over the items and the events read of what it changed. A planner whose
    // items and outbox are the very lists of the last call costs nothing.
    class PersonalEvents {
    public:
        const TimelineEvents& update(const Planner& planner, bool signedIn);

    private:
        // Where each event id of the outbox waits first, as an index into it.
        void indexOutbox(const QList<DesktopBatch>& outbox);

        bool m_made = false;
        bool m_signedIn = false;
        QList<PlanItem> m_items;
        QList<DesktopBatch> m_outbox;
        QHash<QUuid, qsizetype> m_waiting;
        // Per item: no batch (0), a batch waiting (1), a refused batch (2).
        QList<quint8> m_batchStates;
        TimelineEvents m_events;
    };
    inline bool isConnected(bool hasSharedSpace, bool signedIn) { return hasSharedSpace && signedIn; }

    // The day a scope names: none for all dates (0), the store's now (1), or the chosen day (2).
    std::optional<Date> scopeDay(int scope, Date now, Date chosen);
    QList<PlanItem> historyItems(const Planner& planner, std::optional<Date> day,
        std::optional<TaskState> state, const Calendar& calendar);
    // Items grouped by the start of the day of their last scheduled time, latest day first.
    QList<std::pair<Date, QList<PlanItem>>> historyGroups(
        const QList<PlanItem>& items, const Calendar& calendar);
    QString historyEmptyText(const Planner& planner);
    QList<OperationChange> operationChanges(
        const PlanItem& before, const PlanItem& after, const QTimeZone& zone = QTimeZone::systemTimeZone());
    QString operationDetail(const Activity& activity, const QTimeZone& zone = QTimeZone::systemTimeZone());

    QList<SettingsElement> settingsElements(bool hasSharedSpace, bool signedIn);
    QString versionText(const std::optional<QString>& version);
    // The staging service's privacy page, or an empty address when the build names no service.
    QUrl privacyAddress(const QString& stagingBaseAddress);


}

}
