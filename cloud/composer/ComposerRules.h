#pragma once

#include "wire/AccountJSON.h"
#include "wire/Date.h"

#include <QList>
#include <QString>

#include <optional>

namespace prane {

struct Choice;

// What the event composer reads of a shared space at one moment.
struct ComposerSpace {
    AccountJSON snapshot = AccountJSON(AccountJSON::Object {});
    bool ready = false;
    bool busy = false;
    bool rejected = false;
    // The command that waits for the service's confirmation, if any.
    std::optional<AccountJSON> pending;
    // The pending command can be posted again: not one stored that could not be read.
    bool retryable = false;
    QString message;
    // The profile services hold a configuration (it is not JSON null).
    bool profileConfigured = false;
};

// The rules that decide what the event composer shows and allows. `space` is none while the user is
// not signed in; an empty friend identifier means a personal item.
namespace ComposerRules {
    struct Friend {
        std::optional<QString> id;
        std::optional<QString> peerName;
    };

    // The snapshot's "friends" in order; none without a space or a "friends" array.
    QList<Friend> friends(const std::optional<ComposerSpace>& space);
    // "自己 · 私人行程" first, then one choice per friend.
    QList<Choice> participantChoices(const std::optional<ComposerSpace>& space);
    QString participantText(const QString& friendID, const std::optional<ComposerSpace>& space);
    QString participantActionText(const QString& friendID);
    QString mainButtonText(const QString& friendID);
    bool offersSaveAndNext(const QString& friendID);

    bool saveDisabled(bool saving, const QString& title, const QString& friendID,
        const std::optional<ComposerSpace>& space);
    // The past-time confirmation: personal items whose time has come.
    bool showsPastToggle(const QString& friendID, Date date, Date now);
    bool showsPrivateToggle(const QString& friendID, const std::optional<ComposerSpace>& space);
    bool showsPendingRows(const std::optional<ComposerSpace>& space);
    bool showsDiscard(const std::optional<ComposerSpace>& space);
    // A stored command that could not be read offers only the discard.
    bool showsRetry(const std::optional<ComposerSpace>& space);

    // The line shown after "儲存並新增下一件".
    QString savedMessage(const QString& title);
    // What a screen reader is told when a plain save closes the sheet.
    QString savedAnnouncement(const QString& title);
    bool isProposal(const std::optional<AccountJSON>& command);
    // The system zone's identifier, "UTC" when it has none.
    QString currentTimeZoneID();
}

}
