#pragma once

#include "planner-core/PlanItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace prane {

class Calendar;
class CloudEnvironment;
class Date;
struct DesktopBatch;
struct Planner;

// What the account sheet shows, computed afresh from the connection's and the store's values.
namespace DesktopAccountModel {

    // The one block below the status lines.
    enum class Block { signIn, importPreview, sync };
    Block block(bool signedIn, bool linked);

    // The import preview: the items linking uploads and how many stay on this computer.
    struct ImportPreview {
        QList<PlanItem> windowItems;
        int otherCount = 0;
        int windowCount() const { return int(windowItems.size()); }
    };
    ImportPreview importPreview(const Planner& planner, Date now, const Calendar& calendar);
    QString importSentence(int windowCount);
    QString otherSentence(int otherCount);

    // Waiting and rejected batches alike; 0 for a planner without sync state.
    int pendingCount(const Planner& planner);
    QString pendingSentence(int pendingCount);
    // The titles of the planner items the batch names (lower-case UUID match, first in planner order),
    // joined by "、"; identifiers without an item add nothing.
    QString batchTitles(const DesktopBatch& batch, const Planner& planner);

    // One outbox row as drawn.
    struct BatchRow {
        QString id;
        QString titles;
        std::optional<QString> error;
        bool operator==(const BatchRow&) const = default;
    };
    QList<BatchRow> batchRows(const Planner& planner);

    // Which controls respond. `busy` (a sign-in, import or sign-out runs) blocks only the three that
    // would start another of those.
    struct Controls {
        bool progress = false;
        bool appleButton = true;
        bool cancelSignIn = false;
        bool importButton = true;
        bool signOut = true;
        bool syncNow = true;
        bool pause = true;
        bool discard = true;
        bool done = true;
        bool operator==(const Controls&) const = default;
    };
    Controls controls(bool busy, bool waitingForBrowser);

    // The service note of the environment followed by the note on notifications.
    QString environmentNote(CloudEnvironment environment);

}

}
