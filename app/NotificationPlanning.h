#pragma once

#include "planner-core/PlanItem.h"
#include "wire/Calendar.h"
#include "wire/Date.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace prane {

class NotificationCenter;
struct NotificationRequest;

// The desktop notifications of the planner's items: the authorisation status the settings show, and
// one notification per upcoming item, planned again after every change. Plannings run one at a
// time, in the order they were asked for. Used on the main thread only.
class NotificationPlanning : public QObject {
    Q_OBJECT

public:
    // What one planning announces, taken when it is asked for.
    struct Plan {
        QList<PlanItem> upcoming;
        bool sound = false;
    };
    // What it reads from the store.
    struct Sources {
        // The plan to make now; none while nothing may be planned (the data file is unread).
        std::function<std::optional<Plan>()> plan;
        // Identifiers of the planner's active items when a planning runs; delivered notifications of
        // other items are withdrawn.
        std::function<QSet<QString>()> openIdentifiers;
        std::function<Date()> wallClock;
        std::function<Calendar()> calendar;
        // Shows a failure to the user.
        std::function<void(const QString&)> showError;
    };

    // `allowed` is false in isolated mode, where the desktop is never asked. `center` is
    // NotificationCenter::current() when null.
    NotificationPlanning(
        bool allowed, NotificationCenter* center, Sources sources, QObject* parent = nullptr);
    ~NotificationPlanning() override;

    const QString& status() const { return m_status; }
    void setStatus(const QString& status);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    void refreshStatus();
    void requestAccess();
    // Queues a planning of the store's current plan.
    void schedule();
    // Resolves once every planning queued so far has finished.
    QCoro::Task<> planned();

    static NotificationRequest makeRequest(const PlanItem& item, bool sound, const Calendar& calendar);

Q_SIGNALS:
    void statusChanged();
    void enabledChanged();
    void finished();

private:
    NotificationCenter& center() const;
    void runNext();
    QCoro::Task<> run(std::shared_ptr<Plan> plan);

    bool m_allowed;
    NotificationCenter* m_center;
    Sources m_sources;
    QString m_status = QStringLiteral("系統通知尚未啟用");
    bool m_enabled = false;
    QList<std::shared_ptr<Plan>> m_queue;
    bool m_running = false;
};

}
