#pragma once

#include "conversation/ConversationProtocol.h"
#include "planner-core/PlannerFile.h"
#include "wire/Error.h"

#include <QTimeZone>

#include <functional>
#include <optional>

namespace prane::testing {

// A planner and its data file behind the conversation, the way the app's store keeps them: changes
// saved to the file first and kept only when saved; the tick makes due items ring. The clock stands
// still at `now` unless `clock` is set; the calendar is Taipei's. Shared by the tests, the fuzzer and
// the benchmark.
struct PlannerOnFile {
    explicit PlannerOnFile(QString dataFile)
        : file(std::move(dataFile))
    {
    }

    PlannerFile file;
    Planner planner;
    Date now = Date::fromUnixSeconds(1893459600); // 2030-01-01 09:00:00 in Taipei
    std::function<Date()> clock;
    Calendar calendar { QTimeZone("Asia/Taipei") };
    ConversationStatus status { true, true, QStringLiteral("系統通知尚未啟用"), QStringLiteral("本機模式") };
    bool readable = true;
    // Runs in place of writing the file; throw to make the save fail.
    std::function<void(const Planner&)> write;
    int saves = 0;

    Date time() const { return clock ? clock() : now; }

    void save(const Planner& working)
    {
        if (write)
            write(working);
        else
            file.save(working);
    }

    ConversationStore store()
    {
        return {
            [this] { return readable; },
            [this] { return time(); },
            [this] { return time(); },
            [this] {
                Planner advanced = planner;
                advanced.advance(time(), calendar);
                if (!(advanced == planner)) {
                    save(advanced);
                    planner = std::move(advanced);
                }
            },
            [this]() -> const Planner& { return planner; },
            [this] { return time(); },
            [this] { return calendar; },
            [this] { return status; },
            [this](const ConversationStore::Edit& edit) -> std::optional<QString> {
                ++saves;
                Planner working = planner;
                try {
                    edit(working);
                    working.recordLocalChange(planner, time(), QStringLiteral("codex"), false, calendar);
                    if (working == planner)
                        return std::nullopt;
                    save(working);
                } catch (const Error& failure) {
                    return QStringLiteral("儲存未完成：") + failure.description();
                }
                planner = std::move(working);
                return std::nullopt;
            },
        };
    }
};

}
