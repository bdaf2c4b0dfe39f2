#pragma once

#include "wire/AccountJSON.h"

#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace prane {

// What a friend's schedule view shows and decides, without widgets.
namespace FriendSchedule {

    inline constexpr auto unavailableText = "目前無法查看，分享權限可能已變更。";
    inline constexpr auto commonOnlyNote = "對方尚未分享私人行程，以下只顯示共同事件。";
    inline constexpr auto emptyText = "今天與明天沒有可查看的安排。";
    inline constexpr auto savedText = "已儲存";
    inline constexpr auto scopeNote
        = "只分享名稱、時間與狀態，不含備註、歷史、位置與設為私人的事件。對方的分享由對方決定。";

    // One entry of the friend's items or of the pair's common events.
    struct Row {
        QString title;
        // The time in the given zone; none when "scheduled_at" cannot be read.
        std::optional<QString> time;
        QString status;
        bool operator==(const Row&) const = default;
    };

    // "有效安排" for "active", "共同安排 · 已接受" for "scheduled", else "共同邀請 · 等待回應".
    QString statusLabel(const AccountJSON& status);
    // The items, then the common events, in the answer's order; entries that are not objects read
    // every member as absent.
    QList<Row> rows(const AccountJSON& answer, const QTimeZone& zone);
    // Anything but "shared": true means only common events follow.
    bool showsCommonOnlyNote(const AccountJSON& answer);
    // The scope the user's own share record grants: its Boolean "enabled", else false.
    bool sharedScope(const std::optional<AccountJSON>& record);

    // The sharing scope as the wheel holds it, and whether it is still to be taken from the service.
    struct Scope {
        bool share = false;
        bool initialized = false;
        // The user moved the wheel.
        bool chosen = false;

        // A successful cycle: takes the scope from the record once a configuration has loaded, unless
        // it was taken before or the user has chosen meanwhile.
        void cycleSucceeded(bool configurationLoaded, const std::optional<AccountJSON>& record);
        void choose(bool share);
    };

    // "儲存分享設定" is offered while the service is idle and has a configuration.
    inline bool saveEnabled(bool serviceBusy, bool configurationLoaded)
    {
        return !serviceBusy && configurationLoaded;
    }

}

}
