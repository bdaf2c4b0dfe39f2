/*
 * These tests pin down how user input for a calendar event becomes a JSON payload or a refusal,
 * and which Chinese text the user reads for errors, service codes, statuses and operations. The
 * payload tests pass in a fixed clock, time zone and calendar, so results don't depend on when or
 * where they run. Refusals arrive as thrown errors, which a small helper turns into comparable
 * values. The remaining tests are lookup tables that also try near misses such as wrong case or
 * stray spaces.
 */
#include "cloud/environment/CloudActions.h"
#include "planner-core/CloudEvent.h"
#include "cloud/environment/CloudInputError.h"

#include <gtest/gtest.h>

using namespace prane;

namespace {

const QTimeZone taipei("Asia/Taipei");
// Day limits such as "today" and "tomorrow" are taken in this zone. Taipei is UTC+8, so the UTC
// times expected below are eight hours behind the local ones.
const Calendar calendar(taipei);

Date at(QDate day, QTime time) { return Date::fromDateTime(QDateTime(day, time, taipei)); }

// The reference moment is 10:00 on this day, which is 02:00 UTC. Changing it shifts which rows
// below count as past, today or tomorrow.
const QDate today(2026, 9, 13);
const Date now = at(today, QTime(10, 0));

// Returns the case of the thrown input error, or nullopt when a payload was built. Other exception
// types pass through and fail the test. A null existing event means a new one.
std::optional<CloudInputError::Case> refusal(
    const CloudEvent* existing, const QString& title, const QString& note, Date date, bool allowPast = false)
{
    try {
        CloudActions::eventPayload(existing, title, note, date, allowPast, now, calendar, false);
        return std::nullopt;
    } catch (const CloudInputError& error) {
        return error.errorCase();
    }
}

// Starts at 08:00, two hours before the reference moment, so its unchanged time is already past.
// The edit tests depend on that.
CloudEvent activeEvent()
{
    return { QStringLiteral("e1"), QStringLiteral("散步"), QStringLiteral("帶水"), at(today, QTime(8, 0)),
        QStringLiteral("active"), QStringLiteral("3") };
}

TEST(CloudInputErrorTest, EachCaseHasItsSentence)
{
    const std::pair<CloudInputError::Case, const char*> table[] = {
        { CloudInputError::title, "請填寫行程名稱，最多 120 字。" },
        { CloudInputError::note, "備註最多 2,000 字。" },
        { CloudInputError::date, "請選擇今天或明天的時間。" },
        { CloudInputError::past, "這個時間已經過了，請確認要保留這項安排。" },
        { CloudInputError::ended, "這件事已結束，請重新整理行程。" },
        { CloudInputError::notDue, "還沒到提醒時間，可以用編輯調整時間。" },
    };
    for (const auto& [errorCase, text] : table)
        EXPECT_EQ(CloudInputError(errorCase).description(), QString::fromUtf8(text));
}

TEST(EventPayloadTest, InputChecksAtTheirEdges)
{
    // One UTF-16 unit per character, so here 120 units are also 120 user-perceived characters.
    const QString title120 = QString(120, QChar(0x5B57));
    // A family emoji is one user-perceived character.
    const QString emoji = QStringLiteral("👨‍👩‍👧");
    const Date later = at(today, QTime(11, 0));
    struct Case {
        const char* name;
        QString title;
        QString note;
        Date date;
        bool allowPast;
        std::optional<CloudInputError::Case> expected;
    };
    // The title is trimmed before it is counted, Unicode blanks included, but the note is not:
    // 2,000 spaces pass and 2,001 fail. With the emoji, the title holds 119 + 8 = 127 UTF-16 units
    // yet counts as 120. Dates run from today 00:00 up to, but not including, 00:00 two days
    // later. Allowing the past lifts only the past check, so one millisecond before today is still
    // refused. A time equal to now already counts as past. When two checks fail, title wins over
    // note and window over past.
    const Case cases[] = {
        { "120 characters", title120, {}, later, false, std::nullopt },
        { "121 characters", title120 + QLatin1Char('x'), {}, later, false, CloudInputError::title },
        { "120 after trimming", QStringLiteral("\u3000 \n") + title120 + QStringLiteral("\u00A0\u2028"), {},
            later, false, std::nullopt },
        { "clusters count once", QString(120, QChar(0x5B57)).left(119) + emoji, {}, later, false,
            std::nullopt },
        { "only blanks", QStringLiteral(" \n\t\u3000"), {}, later, false, CloudInputError::title },
        { "note of 2,000", QStringLiteral("a"), QString(2000, QLatin1Char(' ')), later, false, std::nullopt },
        { "note of 2,001", QStringLiteral("a"), QString(2001, QLatin1Char(' ')), later, false,
            CloudInputError::note },
        { "title before note", QString(), QString(2001, QLatin1Char('n')), later, false,
            CloudInputError::title },
        { "start of today", QStringLiteral("a"), {}, at(today, QTime(0, 0)), true, std::nullopt },
        { "before today", QStringLiteral("a"), {}, at(today, QTime(0, 0)).addingSeconds(-0.001), true,
            CloudInputError::date },
        { "23:59 tomorrow", QStringLiteral("a"), {}, at(today.addDays(1), QTime(23, 59)), false,
            std::nullopt },
        { "day after tomorrow", QStringLiteral("a"), {}, at(today.addDays(2), QTime(0, 0)), false,
            CloudInputError::date },
        { "one second past", QStringLiteral("a"), {}, now.addingSeconds(-1), false, CloudInputError::past },
        { "exactly now", QStringLiteral("a"), {}, now, false, CloudInputError::past },
        { "past allowed", QStringLiteral("a"), {}, now.addingSeconds(-1), true, std::nullopt },
        { "window before past", QStringLiteral("a"), {}, at(today.addDays(-1), QTime(10, 0)), false,
            CloudInputError::date },
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(nullptr, c.title, c.note, c.date, c.allowPast), c.expected) << c.name;
}

TEST(EventPayloadTest, NewEventCarriesEveryMember)
{
    // 18:30 in Taipei plus a quarter second must come out as 10:30:00.250Z, which shows both the
    // zone shift and the kept milliseconds.
    const Date date = at(today, QTime(18, 30)).addingSeconds(0.25);
    const AccountJSON plain = CloudActions::eventPayload(nullptr, QStringLiteral("  出門吃飯 \n"),
        QStringLiteral(" 帶傘 "), date, false, now, calendar, false);
    // Compares the bytes, so key order matters too. The title loses its outer blanks while the
    // note keeps them, and is_private is absent when the last argument is false.
    EXPECT_EQ(plain.toJson(),
        QByteArray(
            R"({"allow_past":false,"note":" 帶傘 ","scheduled_at":"2026-09-13T10:30:00.250Z","title":"出門吃飯"})"));

    // The date lies five seconds back, so this call succeeds only because the past is allowed. The
    // same flag is then echoed as allow_past.
    const AccountJSON hidden = CloudActions::eventPayload(
        nullptr, QStringLiteral("a"), {}, now.addingSeconds(-5), true, now, calendar, true);
    EXPECT_EQ(hidden.value(QStringLiteral("is_private")), AccountJSON(true));
    EXPECT_EQ(hidden.value(QStringLiteral("allow_past")), AccountJSON(true));
}

TEST(EventPayloadTest, EditsCarryOnlyWhatChanged)
{
    const CloudEvent event = activeEvent();
    // The event's time lies in the past: a move below a millisecond skips the time checks.
    const AccountJSON renamed = CloudActions::eventPayload(&event, QStringLiteral(" 慢跑 "), event.note,
        event.date.addingSeconds(0.0009), false, now, calendar, true);
    // Only the title differs after trimming. The 0.9 ms shift is not a move, so neither
    // scheduled_at nor allow_past appears, and the true privacy flag adds nothing to an edit.
    EXPECT_EQ(renamed.toJson(), QByteArray(R"({"title":"慢跑"})"));

    const AccountJSON unchanged = CloudActions::eventPayload(
        &event, event.title, event.note, event.date, false, now, calendar, false);
    // An edit that changes nothing yields an empty object, not an error, even though the event's
    // own time has passed.
    EXPECT_EQ(unchanged.toJson(), QByteArray("{}"));

    // 12:00 in Taipei is 04:00 UTC and later than now, so the move is accepted without allowing
    // the past.
    const Date moved = at(today, QTime(12, 0));
    const AccountJSON rescheduled
        = CloudActions::eventPayload(&event, event.title, QString(), moved, false, now, calendar, false);
    // A cleared note is sent as an empty string, because leaving the key out would mean the note
    // is unchanged. allow_past goes along with the new time.
    EXPECT_EQ(rescheduled.toJson(),
        QByteArray(R"({"allow_past":false,"note":"","scheduled_at":"2026-09-13T04:00:00.000Z"})"));

    // One whole millisecond is enough to count as a move. The time checks then run, and
    // 08:00:00.001 is before 10:00.
    EXPECT_EQ(
        refusal(&event, event.title, event.note, event.date.addingSeconds(0.001)), CloudInputError::past);
}

TEST(EventPayloadTest, EndedEventIsRefusedFirst)
{
    // Only the exact text "active" leaves an event editable, so a capital letter or an empty
    // status also counts as ended.
    for (const char* status : { "completed", "skipped", "Active", "" }) {
        CloudEvent event = activeEvent();
        event.status = QString::fromUtf8(status);
        // The empty title, the 3,000-character note and a date equal to now would each be refused
        // by themselves. Getting the ended case shows that the status is checked before them.
        EXPECT_EQ(refusal(&event, QString(), QString(3000, QLatin1Char('n')), now), CloudInputError::ended)
            << status;
    }
}

TEST(CloudActionsTest, ServiceCodeSentences)
{
    // The fallback for unrecognised codes. Matching is exact, so lower case or a trailing space
    // ends up here as well.
    const QString retry = QStringLiteral("這次變更尚未被接受，內容已保留，請稍後重試或查看行程。");
    // Two different codes share this sentence, since both ask the user to pick another time.
    const QString window = QStringLiteral("這次安排的日期需要重新確認。請保留內容，選擇新的時間。");
    const std::pair<const char*, QString> table[] = {
        { "VERSION_CONFLICT", QStringLiteral("另一台裝置已修改這件事，請查看最新內容後再決定。") },
        { "EVENT_ENDED", QStringLiteral("這件事已在另一台裝置結束，這次修改尚未套用。") },
        { "OUTSIDE_PLANNING_WINDOW", window },
        { "PAST_TIME_REQUIRES_CONFIRMATION", window },
        { "EVENT_EXISTS", QStringLiteral("這件事已存在，請先查看同步後的內容。") },
        { "BASE_VERSION_EXPIRED", QStringLiteral("離線期間較長，請查看最新內容再重新修改。") },
        { "EVENT_QUOTA_EXCEEDED",
            QStringLiteral("帳號在服務上的事項已達上限，這件事尚未同步，內容保留在這台電腦。請聯絡服務的管理者。") },
        { "RATE_LIMITED", QStringLiteral("這個帳號短時間內送出太多變更；內容保留在這台電腦，稍後會自動送出。") },
        { "STORAGE_QUOTA_EXCEEDED",
            QStringLiteral("帳號在服務上保存的紀錄已達上限，這次變更尚未同步，內容保留在這台電腦。請聯絡服務的管理者。") },
        { "version_conflict", retry },
        { "VERSION_CONFLICT ", retry },
        { "HTTP_ERROR", retry },
        { "", retry },
    };
    for (const auto& [code, sentence] : table)
        EXPECT_EQ(CloudActions::message(QString::fromUtf8(code)), sentence) << code;
}

TEST(CloudActionsTest, StatusAndOperationLabels)
{
    // An active event changes label at its own time, and that instant belongs to the later label:
    // 11:59:59.999 still reads as waiting, 12:00:00.000 as due.
    const Date time = at(today, QTime(12, 0));
    const std::tuple<const char*, Date, const char*> statuses[] = {
        { "active", time.addingSeconds(-0.001), "待提醒" },
        { "active", time, "待處理" },
        { "active", time.addingSeconds(60), "待處理" },
        { "completed", time, "已標記完成" },
        { "skipped", time, "已略過" },
        { "cancelled", time, "歷史未處理" },
    };
    // The bound name hides the date helper of the same name inside this loop, so times must be
    // built before it.
    for (const auto& [status, at, label] : statuses) {
        CloudEvent event = activeEvent();
        event.status = QString::fromUtf8(status);
        // Replaces the fixture's 08:00. Without this, the first row's 11:59:59.999 would already
        // be after the event's time.
        event.date = time;
        EXPECT_EQ(CloudActions::statusLabel(event, at), QString::fromUtf8(label)) << status;
    }

    // The last two rows show that an unknown kind, including one with the wrong case, gets a
    // general label instead of an error.
    const std::pair<const char*, const char*> kinds[] = { { "create", "新增事項" }, { "edit", "修改事項" },
        { "reschedule", "調整時間" }, { "snooze", "延後 5 分鐘" }, { "complete", "標記完成" },
        { "skip", "略過事項" }, { "Create", "更新行程" }, { "", "更新行程" } };
    for (const auto& [kind, label] : kinds)
        EXPECT_EQ(CloudActions::operationLabel(QString::fromUtf8(kind)), QString::fromUtf8(label)) << kind;
}

}
