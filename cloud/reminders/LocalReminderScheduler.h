#pragma once

#include "planner-core/ReplicaState.h"

#include "wire/Date.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace prane {

class NotificationCenter;

// Keeps this computer's system notifications in step with the account's upcoming events: at most
// 60 reminders, each a request under the scheduler's prefix. It never touches a request or a
// delivered notification outside its prefix. Keeps nothing between calls but the centre and the
// prefix; every reconcile reads the centre afresh.
class LocalReminderScheduler : public QObject {
    Q_OBJECT

public:
    static inline const QString defaultPrefix = QStringLiteral("divavozaz.event.");
    // The most reminders planned at once.
    static constexpr qsizetype limit = 60;

    // Uses the application's notification centre, NotificationCenter::current().
    explicit LocalReminderScheduler(QString prefix = defaultPrefix, QObject* parent = nullptr);

    const QString& prefix() const { return m_prefix; }

    // Asks for permission; true when granted. Throws NotificationError when the centre cannot ask.
    QCoro::Task<bool> requestAuthorization();

    // Withdraws stale requests, clears the delivered notifications of events no longer live,
    // registers what is missing or changed, and answers with a one-line status. `enabled` is this
    // device's switch; no state means no account.
    QCoro::Task<QString> reconcile(std::optional<ReplicaState> state, bool enabled, Date now);

private:
    QPointer<NotificationCenter> m_center;
    QString m_prefix;
};

}
