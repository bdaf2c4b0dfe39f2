/*
 * Checks how replanning guards against rows that no longer match the planner. The first test pins
 * the version text derived from an item's timestamps. The second builds timeline events from
 * stored items, spoils one thing at a time, and expects applyReplanning to refuse the whole batch
 * with one message and leave the planner unchanged. It ends with current rows, which must go
 * through and move both items.
 */
#include "DeskStoreFixture.h"
#include "app/PersonalTimelineEvent.h"
#include "planner-core/PlannerError.h"
#include "wire/UuidText.h"

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::DeskStoreFixture;

namespace {

// Copies the item's fields and its present version, so the event matches the store until that item
// is edited; tests then alter a single field to make it stale.
TimelineEvent eventOf(const PlanItem& item)
{
    TimelineEvent event;
    event.rawID = UuidText::upper(item.id);
    event.title = item.title;
    event.note = item.note;
    event.date = item.scheduledAt;
    event.version = personalEventVersion(item);
    return event;
}

}

TEST(Replanning, VersionTextReadsBackExactly)
{
    PlanItem item
        = PlanItem::make(QStringLiteral("讀書"), QString(), Date(0), Date::fromUnixSeconds(1712345678));
    item.updatedAt.reset();
    EXPECT_EQ(personalEventVersion(item), QStringLiteral("1712345678.0")) << "createdAt without updatedAt";
    item.updatedAt = Date::fromUnixSeconds(1712345678.125);
    EXPECT_EQ(personalEventVersion(item), QStringLiteral("1712345678.125"));
    // Has more fractional digits than the cases above, so rounding while formatting would make the
    // parsed double differ from unixSeconds().
    const Date odd(734567890.1234567);
    item.updatedAt = odd;
    EXPECT_EQ(personalEventVersion(item).toDouble(), odd.unixSeconds());
    EXPECT_FALSE(personalEventVersion(item).contains(QLatin1Char('e')));
}

TEST(Replanning, StaleRowsRefuseTheWholeReplan)
{
    DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    const QString app = QStringLiteral("mac_app");
    for (const char* title : { "甲", "乙" }) {
        ASSERT_TRUE(store->mutate(app, SyncRecording::on, [&](Planner& planner) {
            store->saveItem(planner, std::nullopt, QString::fromUtf8(title), QString(),
                fixture.now().addingSeconds(600), store->clock());
        }));
    }
    const PlanItem first = store->planner().items[0];
    const PlanItem second = store->planner().items[1];
    const QString staleMessage
        = QStringLiteral("儲存未完成：") + ReplanError(ReplanError::stale).description();

    const Date target = fixture.now().addingSeconds(3600);
    const auto withEvent = [&](TimelineEvent event) {
        PlanChange change(std::move(event));
        change.date = target;
        return change;
    };
    TimelineEvent shared = eventOf(first);
    shared.shared = true;
    TimelineEvent badID = eventOf(first);
    // QUuid itself can parse braced text, so this row is refused only if the ID's written form is
    // checked too.
    badID.rawID = QStringLiteral("{") + badID.rawID + QStringLiteral("}");
    TimelineEvent missing = eventOf(first);
    missing.rawID = UuidText::upper(QUuid::createUuid());
    TimelineEvent otherNote = eventOf(first);
    otherNote.note = QStringLiteral("舊備註");
    const struct {
        const char* name;
        TimelineEvent event;
    } staleRows[] = {
        { "shared event", shared },
        { "not UUID text", badID },
        { "deleted item", missing },
        { "other note", otherNote },
    };
    const Planner before = store->planner();
    for (const auto& row : staleRows) {
        // The valid row comes first: applying rows one by one would already have moved the second
        // item before reaching the bad one, and the planner comparison below would show it.
        EXPECT_EQ(store->applyReplanning({ withEvent(eventOf(second)), withEvent(row.event) }), staleMessage)
            << row.name;
        // The refusal is reported through the return value alone, not through the store's error.
        EXPECT_FALSE(store->error()) << row.name;
        EXPECT_EQ(store->planner(), before) << row.name;
    }

    // An edit after the sheet opened moves updatedAt, so the row shows an old version.
    const PlanChange opened = withEvent(eventOf(first));
    fixture.advance(5);
    ASSERT_TRUE(store->mutate(app, SyncRecording::on, [&](Planner& planner) {
        store->saveItem(planner, first.id, QStringLiteral("甲"), QString(),
            first.scheduledAt.addingSeconds(60), store->clock());
    }));
    const PlanItem edited = *store->planner().item(first.id);
    TimelineEvent sameFields = eventOf(edited);
    // Every other field is current, so only the version can cause this refusal.
    sameFields.version = opened.original.version;
    EXPECT_EQ(store->applyReplanning({ withEvent(sameFields) }), staleMessage);

    EXPECT_EQ(
        store->applyReplanning({ withEvent(eventOf(edited)), withEvent(eventOf(second)) }), std::nullopt);
    EXPECT_EQ(store->planner().item(first.id)->scheduledAt, target);
    EXPECT_EQ(store->planner().item(second.id)->scheduledAt, target);
}
