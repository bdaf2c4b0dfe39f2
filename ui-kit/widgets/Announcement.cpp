/*
 * Speaks a sentence through one small notification widget per window, created on the first
 * announcement and reused afterwards.
 */
#include "ui-kit/widgets/Announcement.h"

#include "ui-kit/widgets/AccessibleFactory.h"

#include <QWidget>

namespace prane {

namespace {

    const QString announcementName = QStringLiteral("praneAnnouncement");

}

void announce(QWidget* from, const QString& sentence)
{
    if (!from || sentence.isEmpty())
        return;
    QWidget* window = from->window();
    auto* notice = window->findChild<QWidget*>(announcementName, Qt::FindDirectChildrenOnly);
    if (!notice) {
        notice = new QWidget(window);
        notice->setObjectName(announcementName);
        setAccessibleRole(notice, QAccessible::Notification);
        notice->setAttribute(Qt::WA_TransparentForMouseEvents);
        notice->setFocusPolicy(Qt::NoFocus);
        notice->setGeometry(0, 0, 1, 1);
    }
    // Showing a widget that is already visible sends no new show event, so it is hidden first and
    // renamed before it reappears.
    notice->hide();
    notice->setAccessibleName(sentence);
    notice->show();
}

}
