/*
 * Turns the values of the planner and the connection into what the account sheet shows: which
 * block, which sentences, which outbox rows and which controls respond. The functions keep no
 * state and change nothing, so they can be called again on each refresh. Counts are passed into
 * the sentence functions, and the outbox rows take their text from the batch titles.
 */
#include "app/account/DesktopAccountModel.h"

#include "cloud/environment/CloudEnvironment.h"
#include "planner-core/DesktopCloudState.h"
#include "planner-core/Planner.h"
#include "wire/Calendar.h"
#include "wire/Date.h"
#include "wire/UuidText.h"

#include <QStringList>

namespace prane::DesktopAccountModel {

Block block(bool signedIn, bool linked)
{
    // Being signed out wins over being linked: block(false, true) is signIn, so a linked planner's
    // outbox stays hidden until the next sign-in.
    if (!signedIn)
        return Block::signIn;
    return linked ? Block::sync : Block::importPreview;
}

ImportPreview importPreview(const Planner& planner, Date now, const Calendar& calendar)
{
    ImportPreview preview;
    preview.windowItems = planner.itemsInPlanningWindow(now, calendar);
    // Needs windowItems filled first, since windowCount() reads its size: 10 items with 3 in the
    // window leave 7.
    preview.otherCount = int(planner.items.size()) - preview.windowCount();
    return preview;
}

QString importSentence(int windowCount)
{
    return QStringLiteral("將加入帳號：") + QString::number(windowCount)
        + QStringLiteral(" 件今天／明天的未完成事項。");
}

QString otherSentence(int otherCount)
{
    return QStringLiteral("其他 ") + QString::number(otherCount)
        + QStringLiteral(" 件較早事項與歷史保留在本機。較早未完成事項改期到今天或明天後會加入同步。");
}

int pendingCount(const Planner& planner) { return planner.cloud ? int(planner.cloud->outbox.size()) : 0; }

QString pendingSentence(int pendingCount)
{
    return QStringLiteral("待傳／需處理：") + QString::number(pendingCount) + QStringLiteral(" 批");
}

QString batchTitles(const DesktopBatch& batch, const Planner& planner)
{
    QStringList identifiers = DesktopBatch::eventIDs(batch.body).values();
    // A set has no order; sorted, the line stays the same from one second to the next.
    identifiers.sort();
    QStringList titles;
    // Titles follow the sorted identifiers, not the planner's order.
    for (const QString& identifier : identifiers) {
        for (const PlanItem& item : planner.items) {
            if (UuidText::lower(item.id) == identifier) {
                titles << item.title;
                break;
            }
        }
    }
    return titles.join(QStringLiteral("、"));
}

QList<BatchRow> batchRows(const Planner& planner)
{
    QList<BatchRow> rows;
    if (!planner.cloud)
        return rows;
    for (const DesktopBatch& batch : planner.cloud->outbox)
        rows << BatchRow { batch.id, batchTitles(batch, planner), batch.error };
    return rows;
}

Controls controls(bool busy, bool waitingForBrowser)
{
    // Sync, pause, discard and done keep their default of true, so they still respond under
    // controls(true, true).
    Controls result;
    result.progress = busy;
    result.appleButton = !busy;
    result.cancelSignIn = waitingForBrowser;
    result.importButton = !busy;
    result.signOut = !busy;
    return result;
}

QString environmentNote(CloudEnvironment environment)
{
    return environment.serviceNote() + QStringLiteral("系統通知由各裝置獨立處理。");
}

}
