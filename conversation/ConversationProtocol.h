#pragma once

#include "planner-core/Planner.h"
#include "wire/AccountJSON.h"
#include "wire/Calendar.h"
#include "wire/Date.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace prane {

// The reply's members that describe the running app rather than the planner.
struct ConversationStatus {
    bool qa = false;
    bool soundEnabled = true;
    QString notificationStatus;
    QString syncStatus;
};

// The store as the conversation sees it. Every member is called on the thread that handles the
// request, and all must be set.
struct ConversationStore {
    // A change of a working copy of the planner; throws an Error to refuse.
    using Edit = std::function<void(Planner&)>;
    // The store's one save routine: runs the edit on a working copy and saves it together with the
    // published planner. None when saved or when nothing changed; else the failure text the store
    // shows (empty when it has none).
    using Save = std::function<std::optional<QString>(const Edit&)>;

    // False while the data file is unread: nothing is then served.
    std::function<bool()> readable;
    // The system clock: expiry is judged on it even when a scenario clock runs the planner.
    std::function<Date()> wallClock;
    // The store's current time, which changes are made at.
    std::function<Date()> clock;
    // Brings the planner up to the store's clock; items falling due start ringing.
    std::function<void()> tick;
    std::function<const Planner&()> planner;
    // The time the store published at its last tick.
    std::function<Date()> now;
    std::function<Calendar()> calendar;
    std::function<ConversationStatus()> status;
    Save save;
};

// The conversation protocol: one request line in, one JSON reply out. Decodes and checks the
// request, answers "status" and "list" from the store, and makes "create" and "reschedule" through
// the store's save routine: one save at most per request, answered from the planner's receipt when
// the same request comes again.
class ConversationProtocol {
public:
    // The most seconds a request may stay valid ahead of the system clock.
    static constexpr double requestLifetime = 60;

    explicit ConversationProtocol(ConversationStore store);

    // Never fails: every refusal becomes an error object.
    QByteArray handle(QByteArrayView line) const;

    static AccountJSON itemJSON(const PlanItem& item, const Calendar& calendar);
    // {"error": message, "ok": false}
    static QByteArray errorReply(const QString& message);

private:
    ConversationStore m_store;
};

}
