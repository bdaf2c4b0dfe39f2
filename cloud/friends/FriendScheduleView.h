#pragma once

#include "cloud/friends/FriendSchedule.h"
#include "wire/AccountJSON.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QBoxLayout;

namespace prane {

class ChoiceWheel;
class PraneButton;
class PraneText;
class ProfileServices;

// One friend's shared schedule for today and tomorrow, and the scope of the user's own schedule
// that this friend may see. While shown it reads the profile services document and the friend's
// schedule, then again every cycle interval after the previous cycle ended; hiding or destroying
// the view stops the cycle. The host supplies padding and background.
class FriendScheduleView : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultCycleMilliseconds = 15000;

    // `friendship`: the friend entry's id; `owner`: the user's own id; `name`: the friend's name.
    FriendScheduleView(
        ProfileServices* service, QString friendship, QString owner, QString name, QWidget* parent = nullptr);
    ~FriendScheduleView() override;

    // The friend's name in the headings, after a refresh renamed the friend.
    void setName(const QString& name);

    // The wait between the end of one cycle and the start of the next.
    void setCycleInterval(int milliseconds) { m_cycleMilliseconds = milliseconds; }

    // Writes the chosen scope. Runs to its end even when the view goes away.
    QCoro::Task<> saveShare();

    // State, for the host and tests.
    const AccountJSON& result() const { return m_result; }
    const QString& error() const { return m_error; }
    bool loaded() const { return m_loaded; }
    bool share() const { return m_scope.share; }
    bool initializedShare() const { return m_scope.initialized; }
    // Cycles ended since the view was made.
    int cycles() const { return m_cycles; }

    PraneText* titleLine() const { return m_title; }
    PraneText* shareHeading() const { return m_shareHeading; }
    PraneText* errorLine() const { return m_errorLine; }
    QWidget* content() const { return m_content; }
    PraneText* commonOnlyNote() const { return m_note; }
    QList<QWidget*> rowWidgets() const { return m_rowWidgets; }
    ChoiceWheel* scopeWheel() const { return m_wheel; }
    PraneButton* saveButton() const { return m_save; }

Q_SIGNALS:
    void cycleEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QCoro::Task<> cycle(quint64 generation);
    void stopCycle();
    void refresh();
    void rebuildRows();

    QPointer<ProfileServices> m_service;
    QString m_friendship;
    QString m_owner;
    QString m_name;
    AccountJSON m_result;
    QString m_error;
    bool m_loaded = false;
    FriendSchedule::Scope m_scope;
    int m_cycles = 0;
    int m_cycleMilliseconds = defaultCycleMilliseconds;
    // Bumped when the running cycle must stop; a cycle checks it after every wait.
    quint64 m_generation = 0;
    // The running cycle's wait, woken early when the cycle stops.
    QPointer<QTimer> m_wait;

    PraneText* m_shareHeading = nullptr;
    PraneText* m_title = nullptr;
    PraneText* m_errorLine = nullptr;
    QWidget* m_content = nullptr;
    PraneText* m_note = nullptr;
    QBoxLayout* m_rows = nullptr;
    QList<QWidget*> m_rowWidgets;
    QList<FriendSchedule::Row> m_shownRows;
    bool m_rowsBuilt = false;
    PraneText* m_empty = nullptr;
    ChoiceWheel* m_wheel = nullptr;
    PraneButton* m_save = nullptr;
};

}
