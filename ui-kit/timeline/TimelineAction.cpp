/*
 * One constant table ties each timeline action to its raw name and its button title. Lookups by
 * action use the enumerator's value as the table index, and the lookup by name scans the rows. The
 * list of cases is built from the same table on first use and then handed out by reference.
 */
#include "ui-kit/timeline/TimelineAction.h"

#include <array>

namespace prane::TimelineActions {

namespace {

    struct ActionText {
        TimelineAction action;
        const char16_t* rawValue;
        const char16_t* title;
    };

    // Rows stand in the enum's declaration order because textOf indexes by value: visibility is 0
    // and sync is 10. An enumerator inserted in the middle needs its row at the same position.
    constexpr std::array<ActionText, 11> actionTexts { {
        { TimelineAction::visibility, u"visibility", u"行程可見範圍" },
        { TimelineAction::replan, u"replan", u"重排接下來" },
        { TimelineAction::edit, u"edit", u"只調整這件事" },
        { TimelineAction::complete, u"complete", u"標記完成" },
        { TimelineAction::snooze, u"snooze", u"延後 5 分鐘" },
        { TimelineAction::skip, u"skip", u"略過" },
        { TimelineAction::accept, u"accept", u"接受安排" },
        { TimelineAction::decline, u"decline", u"婉拒" },
        { TimelineAction::cancel, u"cancel", u"取消共同安排" },
        { TimelineAction::history, u"history", u"查看操作紀錄" },
        { TimelineAction::sync, u"sync", u"處理待同步變更" },
    } };

    const ActionText& textOf(TimelineAction action) { return actionTexts[static_cast<std::size_t>(action)]; }

}

const QList<TimelineAction>& allCases()
{
    static const QList<TimelineAction> cases = [] {
        QList<TimelineAction> list;
        for (const ActionText& text : actionTexts)
            list.append(text.action);
        return list;
    }();
    return cases;
}

QString rawValue(TimelineAction action) { return QString::fromUtf16(textOf(action).rawValue); }

QString title(TimelineAction action) { return QString::fromUtf16(textOf(action).title); }

std::optional<TimelineAction> fromRawValue(QStringView rawValue)
{
    for (const ActionText& text : actionTexts) {
        if (rawValue == QStringView(text.rawValue))
            return text.action;
    }
    return std::nullopt;
}

}
