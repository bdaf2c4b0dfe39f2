/*
 * Turns the composer's inputs and a copied state of the space into choices, labels and flags for
 * what is shown or enabled. Nothing here keeps state, so the composer can ask again at each
 * refresh. The friend list feeds both the choices and the participant text, and the rules for
 * retry and discard build on the one for the pending rows.
 */
#include "cloud/composer/ComposerRules.h"

#include "cloud/collaboration/CollaborationWire.h"
#include "ui-kit/pickers/Choice.h"
#include "wire/UnicodeText.h"

#include <QTimeZone>

namespace prane::ComposerRules {

QList<Friend> friends(const std::optional<ComposerSpace>& space)
{
    QList<Friend> result;
    if (!space)
        return result;
    for (const AccountJSON& entry : CollaborationWire::friends(space->snapshot))
        result.append({ CollaborationWire::text(entry, QStringLiteral("id")),
            CollaborationWire::text(entry, QStringLiteral("peer_name")) });
    return result;
}

QList<Choice> participantChoices(const std::optional<ComposerSpace>& space)
{
    QList<Choice> choices { { QStringLiteral("自己 · 私人行程"), QString() } };
    for (const Friend& entry : friends(space))
        choices.append({ entry.peerName.value_or(QStringLiteral("好友")), entry.id.value_or(QString()) });
    return choices;
}

QString participantText(const QString& friendID, const std::optional<ComposerSpace>& space)
{
    if (friendID.isEmpty())
        return QStringLiteral("參與者：自己");
    // The general word stays when the friend has no name or is not in the list, as happens without
    // a space.
    QString name = QStringLiteral("好友");
    for (const Friend& entry : friends(space)) {
        if (entry.id == friendID) {
            name = entry.peerName.value_or(name);
            break;
        }
    }
    return QStringLiteral("與") + name + QStringLiteral("一起");
}

QString participantActionText(const QString& friendID)
{
    return friendID.isEmpty() ? QStringLiteral("＋ 邀請好友") : QStringLiteral("變更");
}

QString mainButtonText(const QString& friendID)
{
    return friendID.isEmpty() ? QStringLiteral("儲存安排") : QStringLiteral("邀請好友參與");
}

bool offersSaveAndNext(const QString& friendID) { return friendID.isEmpty(); }

bool saveDisabled(
    bool saving, const QString& title, const QString& friendID, const std::optional<ComposerSpace>& space)
{
    // A title of spaces alone counts as empty.
    if (saving || UnicodeText::trimmed(title).isEmpty())
        return true;
    if (friendID.isEmpty())
        return false;
    // A proposal needs a ready, idle space with nothing pending. Personal items have returned
    // above, so they can be saved while signed out.
    return !space || !space->ready || space->busy || space->pending.has_value();
}

bool showsPastToggle(const QString& friendID, Date date, Date now)
{
    // Equality counts as past: for a chosen time of 12:00 the toggle is hidden at 11:59 and shown
    // from 12:00 on.
    return friendID.isEmpty() && !(now < date);
}

bool showsPrivateToggle(const QString& friendID, const std::optional<ComposerSpace>& space)
{
    return friendID.isEmpty() && space && space->profileConfigured;
}

bool showsPendingRows(const std::optional<ComposerSpace>& space)
{
    return space && space->pending.has_value();
}

bool showsDiscard(const std::optional<ComposerSpace>& space)
{
    // While a command is pending but not rejected, its outcome is open and no discard is offered.
    return showsPendingRows(space) && space->rejected;
}

bool showsRetry(const std::optional<ComposerSpace>& space)
{
    return showsPendingRows(space) && space->retryable;
}

QString savedMessage(const QString& title)
{
    return QStringLiteral("已安排「") + title + QStringLiteral("」，接著記下一件。");
}

QString savedAnnouncement(const QString& title)
{
    return QStringLiteral("已安排「") + title.trimmed() + QStringLiteral("」。");
}

bool isProposal(const std::optional<AccountJSON>& command)
{
    // No command gives false, which EventComposer::retry() relies on when nothing was pending.
    return command && CollaborationWire::kind(*command) == QLatin1String("propose_event");
}

QString currentTimeZoneID()
{
    const QByteArray id = QTimeZone::systemTimeZoneId();
    return id.isEmpty() ? QStringLiteral("UTC") : QString::fromUtf8(id);
}

}
