/*
 * Builds the sheet once and then keeps its list of groups in step with the store. Each snapshot or
 * readiness change runs refresh(), which reuses groups by position, trims the surplus and appends
 * new ones. Opening a group creates its schedule view and closing it destroys the view. m_groups
 * and m_shown are parallel lists: index n in one describes index n in the other, so they must grow
 * and shrink together.
 */
#include "cloud/friends/SharingSettingsPage.h"

#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/collaboration/SharedSpace.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/TimelineWidgets.h"

#include <QBoxLayout>

namespace prane {

using namespace TimelineWidgets;

SharingSettingsPage::SharingSettingsPage(SharedSpace* space, QWidget* parent)
    : QWidget(parent)
    , m_space(space)
{
    PraneStyle::followTheme(this);
    QWidget* page = scrollingPage(this);
    auto* layout = column(18);
    layout->setContentsMargins(24, 24, 24, 24);
    page->setLayout(layout);

    auto* header = row(8);
    header->addWidget(
        text(QStringLiteral("行程分享設定"), PraneFont::size22(), PraneStyle::ink), 1, Qt::AlignVCenter);
    m_close = new PraneButton(ButtonLook::Quiet, QStringLiteral("關閉"));
    m_close->setCompact(true);
    connect(m_close, &PraneButton::clicked, this, [this] { PraneDismiss(this)(); });
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    layout->addWidget(text(
        QStringLiteral("每位好友分別設定，雙方的分享權限互相獨立。"), PraneFont::size16(), PraneStyle::ink));
    // During an outage the friends below are those last read: said so, with from when.
    m_lastRead = text(QString(), PraneFont::size12(), PraneStyle::secondaryInk);
    layout->addWidget(m_lastRead);
    m_empty = text(QStringLiteral("加入好友後，就能設定分享範圍。"), PraneFont::size15(), PraneStyle::ink);
    layout->addWidget(m_empty);
    m_groupLayout = column(18);
    layout->addLayout(m_groupLayout);
    layout->addStretch(1);

    if (m_space) {
        connect(m_space, &SharedSpace::snapshotChanged, this, &SharingSettingsPage::refresh);
        connect(m_space, &SharedSpace::readyChanged, this, &SharingSettingsPage::refresh);
    }
    // Fills the sheet from the present snapshot, since the signals report only later changes.
    refresh();
}

FriendScheduleView* SharingSettingsPage::scheduleView(int index) const
{
    if (index < 0 || index >= m_groups.size())
        return nullptr;
    // The view is looked up among the content's children rather than stored, so no pointer can be
    // left over after setGroupOpen() deletes it.
    return m_groups[index]->content()->findChild<FriendScheduleView*>();
}

void SharingSettingsPage::refresh()
{
    const AccountJSON snapshot = m_space ? m_space->snapshot() : AccountJSON();
    const QList<ProfileRules::SharingGroup> groups = ProfileRules::sharingGroups(snapshot);
    const QString owner = CollaborationWire::userID(snapshot).value_or(QString());
    // The owner is handed to each schedule view when it is made, so a new owner makes the open
    // views outdated even when their groups are equal.
    const bool ownerChanged = owner != m_owner;
    m_owner = owner;
    m_empty->setVisible(groups.isEmpty());
    const bool lastRead = m_space && m_space->showsLastRead();
    m_lastRead->setText(lastRead ? m_space->message() : QString());
    m_lastRead->setVisible(lastRead);

    // Groups are identified by position: a friend added before another shifts the later groups.
    while (m_groups.size() > groups.size()) {
        // Both lists lose their last entry before the widget goes, which keeps the indexes
        // aligned.
        DisclosureSection* group = m_groups.takeLast();
        m_shown.removeLast();
        // deleteLater() waits for the event loop, so the group is hidden now to leave the sheet at
        // once.
        group->hide();
        group->deleteLater();
    }
    for (int index = 0; index < groups.size(); ++index) {
        if (index == m_groups.size()) {
            auto* group = new DisclosureSection(groups[index].title);
            group->setTitleFont(PraneFont::size16());
            group->contentLayout()->setContentsMargins(0, 12, 0, 12);
            // The index is looked up when the signal arrives, not captured. A group already taken
            // from the list gives -1, which setGroupOpen() ignores.
            connect(group, &DisclosureSection::expandedChanged, this,
                [this, group](bool open) { setGroupOpen(int(m_groups.indexOf(group)), open); });
            m_groups.append(group);
            // Recorded before the group can be opened, because setGroupOpen() reads m_shown to
            // learn which friendship the view is for.
            m_shown.append(groups[index]);
            m_groupLayout->addWidget(group);
            continue;
        }
        DisclosureSection* group = m_groups[index];
        group->setTitle(groups[index].title);
        // An unchanged group keeps its open view, so an unrelated snapshot change does not restart
        // that view's cycle.
        if (m_shown[index] == groups[index] && !ownerChanged)
            continue;
        m_shown[index] = groups[index];
        // The open view was made for another friend: it starts again for this one.
        if (group->isExpanded()) {
            setGroupOpen(index, false);
            setGroupOpen(index, true);
        }
    }
}

void SharingSettingsPage::setGroupOpen(int index, bool open)
{
    if (index < 0 || index >= m_groups.size())
        return;
    // Any earlier view is removed on opening as well as on closing, so a group holds at most one.
    // Deleting null does nothing.
    DisclosureSection* group = m_groups[index];
    // Destroying the view ends its cycle.
    delete group->content()->findChild<FriendScheduleView*>();
    if (!open || !m_space)
        return;
    const ProfileRules::SharingGroup& shown = m_shown[index];
    auto* view = new FriendScheduleView(m_space->profileServices(), shown.friendship, m_owner, shown.title);
    view->setCycleInterval(m_cycleMilliseconds);
    group->contentLayout()->addWidget(view);
}

}
