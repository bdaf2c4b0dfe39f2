#pragma once

#include "cloud/collaboration/FriendItem.h"
#include "wire/AccountJSON.h"

#include <QList>
#include <QString>

#include <optional>

// What the friends page and the friend invitations page show and allow, from the store's state.
namespace prane::FriendsRules {

// One friend entry's texts, each with its fallback.
struct FriendTexts {
    QString id;
    QString peerID;
    QString name;
    // The card's second line: the self-introduction, or "查看個人檔案".
    QString cardLine;
    // The profile sheet's introduction, or "對方還沒有填寫簡介。".
    QString sheetBio;
    bool operator==(const FriendTexts&) const = default;
};
FriendTexts friendTexts(const AccountJSON& entry);

// The snapshot's friends, in order, unfiltered.
QList<FriendItem> friends(const AccountJSON& snapshot);

// What stands between the intro and the cards.
enum class Notice { none, notReady, empty };
Notice notice(bool ready, bool hasFriends);

// The open friend in a new snapshot: the first friend whose string "id" equals the open one's id;
// none closes the sheet.
std::optional<FriendItem> reselect(const FriendItem& open, const AccountJSON& snapshot);

// List keys: the id, numbered among entries with the same id, so duplicates keep distinct rows.
QStringList keys(const QList<FriendItem>& items);

// The friend invitations page.
QList<FriendItem> invitations(const AccountJSON& snapshot);
bool canCreate(bool ready, const AccountJSON& snapshot, bool busy, bool pending);
bool canLookUp(bool busy, const QString& code, bool pending);
bool canAccept(bool busy, bool pending, bool ready);
QString previewText(const QString& inviterName);

}
