/*
 * Turns the snapshot and a few state flags into what the friend pages show and allow. The
 * functions keep no state of their own: each result follows from the arguments, so a page can call
 * them again whenever the snapshot or a flag changes. The lists are read through
 * CollaborationWire, and the permission checks combine flags that the caller supplies.
 */
#include "cloud/friends/FriendsRules.h"

#include "cloud/collaboration/CollaborationWire.h"

#include <QHash>

namespace prane::FriendsRules {

FriendTexts friendTexts(const AccountJSON& entry)
{
    using CollaborationWire::text;
    // An introduction that is empty gets the same fallbacks as one that is absent. The name falls
    // back only when no text is found.
    const QString bio = text(entry, QStringLiteral("peer_bio")).value_or(QString());
    return FriendTexts {
        text(entry, QStringLiteral("id")).value_or(QString()),
        text(entry, QStringLiteral("peer_id")).value_or(QString()),
        text(entry, QStringLiteral("peer_name")).value_or(QStringLiteral("好友")),
        bio.isEmpty() ? QStringLiteral("查看個人檔案") : bio,
        bio.isEmpty() ? QStringLiteral("對方還沒有填寫簡介。") : bio,
    };
}

QList<FriendItem> friends(const AccountJSON& snapshot)
{
    return FriendItem::items(CollaborationWire::friends(snapshot));
}

Notice notice(bool ready, bool hasFriends)
{
    // Readiness is tested first, so a list that is empty before the store is ready is not reported
    // as having no friends.
    if (!ready)
        return Notice::notReady;
    return hasFriends ? Notice::none : Notice::empty;
}

std::optional<FriendItem> reselect(const FriendItem& open, const AccountJSON& snapshot)
{
    const QString id = open.id();
    for (const AccountJSON& entry : CollaborationWire::friends(snapshot)) {
        // An entry without a text id yields no value, which differs from every string, even an
        // empty id.
        if (CollaborationWire::text(entry, QStringLiteral("id")) == id)
            return FriendItem(entry);
    }
    return std::nullopt;
}

QStringList keys(const QList<FriendItem>& items)
{
    QStringList result;
    QHash<QString, int> seen;
    for (const FriendItem& item : items) {
        const QString id = item.id();
        // The count starts at 0 for each id: a, b, a gives a#0, b#0, a#1.
        result.append(id + u'#' + QString::number(seen[id]++));
    }
    return result;
}

QList<FriendItem> invitations(const AccountJSON& snapshot)
{
    return FriendItem::items(CollaborationWire::invitations(snapshot));
}

bool canCreate(bool ready, const AccountJSON& snapshot, bool busy, bool pending)
{
    return ready && CollaborationWire::invitations(snapshot).isEmpty() && !busy && !pending;
}

bool canLookUp(bool busy, const QString& code, bool pending) { return !busy && !code.isEmpty() && !pending; }

bool canAccept(bool busy, bool pending, bool ready) { return !busy && !pending && ready; }

QString previewText(const QString& inviterName) { return inviterName + QStringLiteral(" 邀請你成為好友"); }

}
