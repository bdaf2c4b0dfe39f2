#pragma once

#include "cloud/friends/FriendScheduleView.h"
#include "cloud/collaboration/ProfileRules.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QBoxLayout;

namespace prane {

class DisclosureSection;
class PraneButton;
class PraneText;
class SharedSpace;

// The sheet in which the user sets, friend by friend, how much of their schedule each friend may
// see: one collapsed group per friend of the snapshot, in order. A group's schedule view exists only
// while the group is open, so its polling runs only then.
class SharingSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SharingSettingsPage(SharedSpace* space, QWidget* parent = nullptr);

    // The cycle interval of the schedule views made from now on.
    void setCycleInterval(int milliseconds) { m_cycleMilliseconds = milliseconds; }

    QList<DisclosureSection*> groups() const { return m_groups; }
    // The schedule view of an open group; null while it is closed.
    FriendScheduleView* scheduleView(int index) const;
    PraneText* emptyText() const { return m_empty; }
    PraneText* lastReadText() const { return m_lastRead; }
    PraneButton* closeButton() const { return m_close; }

    QSize sizeHint() const override { return { 460, 650 }; }

private:
    void refresh();
    void setGroupOpen(int index, bool open);

    QPointer<SharedSpace> m_space;
    int m_cycleMilliseconds = FriendScheduleView::defaultCycleMilliseconds;
    PraneButton* m_close = nullptr;
    PraneText* m_empty = nullptr;
    PraneText* m_lastRead = nullptr;
    QBoxLayout* m_groupLayout = nullptr;
    QList<DisclosureSection*> m_groups;
    // What each group's schedule view was made for.
    QList<ProfileRules::SharingGroup> m_shown;
    QString m_owner;
};

}
