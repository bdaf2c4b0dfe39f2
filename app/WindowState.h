#pragma once

#include "planner-core/PlanItem.h"
#include "ui-kit/chrome/RecordsRoute.h"
#include "ui-kit/timeline/PlanChange.h"
#include "ui-kit/timeline/TimelineEvent.h"
#include "ui-kit/widgets/PraneSection.h"
#include "wire/Date.h"

#include <QUuid>

#include <optional>

namespace prane {

// What the draft sheet opens: the editor of an existing item, or the composer for a new one.
struct EditorDraft {
    QUuid id = QUuid::createUuid();
    std::optional<PlanItem> item;
    // The friend a new event is meant for, when opened from the friends page.
    std::optional<QString> friendID;
};

// The window's presentation state; kept for the whole run, never reset by closing a sheet. Each
// sheet follows one field: a flag, or an item shown while present.
struct ContentViewState {
    std::optional<TimelineEvent> visibilityEvent;
    bool showSharing = false;
    bool showQuickSettings = false;
    PraneSection section = PraneSection::Home;
    std::optional<RecordsRoute> recordsRoute;
    bool showReminders = false;
    bool showAbout = false;
    bool showAppearance = false;
    std::optional<ReplanningDraft> replanningDraft;
    std::optional<EditorDraft> draft;
    // 0 all dates, 1 the store's today, 2 the chosen day.
    int historyScope = 0;
    Date historyDate;
    // None: every finished state.
    std::optional<TaskState> historyState = TaskState::completed;
    int operationScope = 0;
    Date operationDate;
    bool showAccount = false;
};

}
