// Sync and preferences: batches of operations, the change log and its cursors, frozen snapshots,
// the device's acknowledgement, and the account's preferences document.
#include "SyncApi.h"

#include "ApiValues.h"
#include "ChangeLog.h"
#include "ChangeWaiters.h"
#include "FormEncoding.h"
#include "JsonBody.h"
#include "Sessions.h"
#include "StoredReplies.h"

#include "Secrets.h"

#include "wire/Calendar.h"
#include "wire/Date.h"

#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <set>

namespace prane::server {

namespace {

    // One operation more refuses the whole batch.
    constexpr std::size_t maximumOperations = 20;
    // Both lengths count QString's UTF-16 units: a character outside the basic plane, such as most
    // emoji, takes two.
    constexpr qsizetype longestTitle = 1000;
    constexpr qsizetype longestNote = 10000;

    // An account's place in its change log: `head` is the newest sequence number, `floor` the
    // lowest cursor position that can still be continued from.
    struct Head {
        std::string generation;
        std::int64_t head = 0;
        std::int64_t floor = 0;
    };

    // Opaque to clients; holds "+", "/" and "=" so that a client that does not encode them shows.
    std::string cursorText(const std::string& generation, std::int64_t seq)
    {
        // Sequence 42 gives "c1+<generation>/42=", which `parseCursor` reads back with the prefix
        // "c1+".
        return "c1+" + generation + "/" + std::to_string(seq) + "=";
    }

    // "<prefix><uuid>/<rest>=": the UUID and the rest, not yet checked.
    std::optional<std::pair<std::string, std::string_view>> cursorParts(std::string_view text, std::string_view prefix)
    {
        // The 38 are the UUID's 36 characters, the "/" and the closing "=". The shortest text that
        // passes has an empty rest, which the callers refuse.
        if (!text.starts_with(prefix) || !text.ends_with("=") || text.size() < prefix.size() + 38)
            return std::nullopt;
        const std::string_view id = text.substr(prefix.size(), 36);
        if (!Secrets::isUuid(id) || text[prefix.size() + 36] != '/')
            return std::nullopt;
        // For "c1+<uuid>/42=", 43 characters, the rest is 43 - 3 - 38 = 2 long: "42". It is a view
        // into `text`, so it must not outlive the caller's string.
        return std::pair(std::string(id), text.substr(prefix.size() + 37, text.size() - prefix.size() - 38));
    }

    std::optional<std::pair<std::string, std::int64_t>> parseCursor(
        std::string_view text, std::string_view prefix)
    {
        const auto parts = cursorParts(text, prefix);
        if (!parts)
            return std::nullopt;
        const std::string_view number = parts->second;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        // Takes one spelling per number: "0" and "42" pass, while an empty text, "-1", "042",
        // "42x" and a number too large for 64 bits are refused.
        if (number.empty() || error != std::errc() || end != number.data() + number.size() || value < 0
            || (number.size() > 1 && number.front() == '0'))
            return std::nullopt;
        return std::pair(parts->first, value);
    }

    // One operation of a batch once its form is checked. Without `baseVersion` the change applies
    // to whatever version the event has.
    struct Operation {
        std::string operationId;
        std::string eventId;
        QString kind;
        AccountJSON payload;
        std::optional<std::int64_t> baseVersion;
    };

    // Checks the form of the operations without touching the database; `postBatch` then checks
    // them against the stored events. It relies on `invalidInput` not returning, since values are
    // dereferenced right after the tests that call it.
    std::vector<Operation> readOperations(const AccountJSON& body)
    {
        const std::optional<AccountJSON::Array> list = body[QStringLiteral("operations")].arrayValue();
        if (!list || list->isEmpty() || std::size_t(list->size()) > maximumOperations)
            Json::invalidInput();
        std::vector<Operation> operations;
        // One operation per event in a batch: `postBatch` reads every event before it applies
        // anything, so a second operation on the same event would start from an outdated record
        // and version.
        std::set<std::string> events;
        for (const AccountJSON& entry : *list) {
            if (entry.kind() != AccountJSON::Kind::object)
                Json::invalidInput();
            Operation operation;
            operation.operationId = Json::requiredString(entry, "operation_id", 64);
            operation.eventId = Json::requiredString(entry, "event_id", 64);
            // A missing kind becomes an empty string and is refused with the unknown ones below.
            operation.kind = entry[QStringLiteral("kind")].stringValue().value_or(QString());
            operation.payload = entry[QStringLiteral("payload")];
            const std::optional<QString> origin = entry[QStringLiteral("origin")].stringValue();
            // `origin` (1 to 32 characters) and `occurred_at` must be there and well formed, but
            // neither is carried into Operation. The order of the tests matters: each value is
            // known to exist before it is dereferenced.
            if (!Values::isLowerUuid(operation.operationId) || !Values::isLowerUuid(operation.eventId)
                || !events.insert(operation.eventId).second || !origin || origin->isEmpty()
                || origin->size() > 32 || !entry[QStringLiteral("occurred_at")].stringValue()
                || !Values::parseTimestamp(*entry[QStringLiteral("occurred_at")].stringValue())
                || operation.payload.kind() != AccountJSON::Kind::object)
                Json::invalidInput();
            const AccountJSON base = entry[QStringLiteral("base_version")];
            if (!base.isNull()) {
                // A base that is present but unreadable is refused rather than dropped, since
                // dropping it would turn off the version check. A create has no earlier version to
                // name.
                operation.baseVersion = Values::decimal(base.stringValue());
                if (!operation.baseVersion || operation.kind == u"create")
                    Json::invalidInput();
            }
            const AccountJSON& payload = operation.payload;
            // Absent and null are the same here and pass; another type or a text over the limit
            // does not.
            const auto optionalString = [&](const char* key, qsizetype longest) {
                const AccountJSON value = payload[QString::fromLatin1(key)];
                if (!value.isNull() && (!value.stringValue() || value.stringValue()->size() > longest))
                    Json::invalidInput();
            };
            const auto optionalBoolean = [&](const char* key) {
                const AccountJSON value = payload[QString::fromLatin1(key)];
                if (!value.isNull() && !value.boolValue())
                    Json::invalidInput();
            };
            // A create needs a title and a time; an edit may leave out any member, and what it
            // leaves out stays unchanged.
            if (operation.kind == u"create" || operation.kind == u"edit") {
                optionalString("title", longestTitle);
                optionalString("note", longestNote);
                optionalBoolean("allow_past");
                optionalBoolean("is_private");
                const AccountJSON scheduled = payload[QStringLiteral("scheduled_at")];
                if (!scheduled.isNull()
                    && (!scheduled.stringValue() || !Values::parseTimestamp(*scheduled.stringValue())))
                    Json::invalidInput();
                if (operation.kind == u"create"
                    && (!payload[QStringLiteral("title")].stringValue() || scheduled.isNull()))
                    Json::invalidInput();
            } else if (operation.kind != u"complete" && operation.kind != u"skip") {
                // Neither of the four kinds. For complete and skip, the members of the payload are
                // not checked here.
                Json::invalidInput();
            }
            operations.push_back(std::move(operation));
        }
        return operations;
    }

}

// Applies a batch as a whole or not at all. Inside one transaction it looks for a stored answer,
// spends the budget, reserves room for the answer, checks every operation, then applies them and
// stores the reply. A Refusal from the checks is itself stored and committed as the answer; one
// thrown earlier, by the budget or the quota, leaves the transaction and keeps nothing.
HttpResponse SyncApi::postBatch(RequestContext& context)
{
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    const AccountJSON body = Json::body(context.request);
    const std::string batchId = Json::requiredString(body, "batch_id", 64);
    // Set at the end of the applying path alone: a replayed or refused batch changed nothing and
    // wakes nobody.
    bool appended = false;
    HttpResponse response = database.transaction([&] {
        ChangeLog log(
            database, session.userId, session.dataGeneration, context.now, m_settings.snapshotLifetime);
        // Found by account and `batch_id`; the rest of the body is not compared, so a used id
        // brings back its first answer even with other operations.
        if (std::optional<HttpResponse> stored
            = StoredReplies::find(database, StoredReplies::Kind::batches, session.userId, batchId))
            return std::move(*stored);
        // One account cannot fill the service with writes; its devices post again once told when. A
        // batch already answered is answered again whatever the count, and this answer is not kept.
        spendBudget(m_batches, session.userId, context.now);
        // Outside the try below, so a full quota is thrown to the caller instead of being stored:
        // there is no room to store it.
        StoredReplies::reserve(database, session.userId, m_settings.replyQuota, context.now);

        // Both outcomes leave through here, so each one reserved is also stored.
        const auto store = [&](const HttpResponse& response) {
            StoredReplies::store(database, StoredReplies::Kind::batches, session.userId, batchId, response.status,
                response.body, context.now);
            // Clears old refusals with every new batch rather than waiting for the quota. The
            // answer just stored carries the present time and stays.
            StoredReplies::forgetRefusedBatches(database, session.userId, context.now);
            return response;
        };
        std::vector<Operation> operations;
        // Runs parallel to `operations`: the event at the same index, or empty for a create. The
        // checks below make the two agree, and the later steps use an empty entry to mean a
        // create.
        std::vector<std::optional<ChangeLog::Event>> current;
        QTimeZone zone;
        try {
            // The device built this batch on data of another generation, whose events and versions
            // do not apply here.
            if (Json::stringMember(body, "data_generation") != session.dataGeneration)
                throw Refusal { 409, "DATA_GENERATION_MISMATCH" };
            const std::optional<std::string> zoneName = Json::stringMember(body, "timezone");
            // The zone decides where the planning window's days begin; the stored times do not
            // depend on it.
            zone = Values::timeZone(zoneName);
            if (!zone.isValid())
                Json::invalidInput();
            operations = readOperations(body);
            // Every operation is checked before any is applied.
            const Date now = context.moment;
            const Calendar calendar(zone);
            // The window is today and tomorrow in the device's zone: at 15:00 on 10 March it runs
            // from 10 March 00:00 up to, but not including, 12 March 00:00.
            const Date windowStart = calendar.startOfDay(now);
            const Date windowEnd = calendar.addingDays(windowStart, 2);
            for (const Operation& operation : operations) {
                std::optional<ChangeLog::Event> event = log.event(operation.eventId);
                const AccountJSON scheduled = operation.payload[QStringLiteral("scheduled_at")];
                const std::optional<QString> scheduledText = scheduled.stringValue();
                const std::optional<Date> parsed
                    = scheduledText ? Values::parseTimestamp(*scheduledText) : std::nullopt;
                // `when` has meaning only with `timed`; without a time it is a default Date, and
                // both comparisons below are guarded.
                const bool timed = parsed.has_value();
                const Date when = parsed.value_or(Date());
                const bool allowPast
                    = operation.payload[QStringLiteral("allow_past")].boolValue().value_or(false);
                if (operation.kind == u"create") {
                    if (event)
                        throw Refusal { 409, "EVENT_EXISTS" };
                    if (!timed)
                        Json::invalidInput();
                    // Asked of creates alone: an edit may move an event out of the window.
                    if (when < windowStart || when >= windowEnd)
                        throw Refusal { 422, "OUTSIDE_PLANNING_WINDOW" };
                } else {
                    if (!event)
                        throw Refusal { 404, "EVENT_NOT_FOUND" };
                    // Completing or skipping is final: the status is no longer active, so later
                    // operations on the event are refused.
                    if (event->status != "active")
                        throw Refusal { 422, "EVENT_ENDED" };
                    // Holds only where the device named a base: with base 3 and the event at 4,
                    // another change came between. Without one, the operation overwrites.
                    if (operation.baseVersion && *operation.baseVersion != event->version)
                        throw Refusal { 409, "VERSION_CONFLICT" };
                }
                // Applies to edits as well. A create for 09:00 today, sent at 15:00, lies inside
                // the window and is still refused unless `allow_past` is true.
                if (timed && when < now && !allowPast)
                    throw Refusal { 422, "PAST_TIME_REQUIRES_CONFIRMATION" };
                current.push_back(std::move(event));
            }
            // An account keeps at most so many events; a batch that would pass it applies nothing.
            const std::int64_t created = std::count_if(current.begin(), current.end(),
                [](const std::optional<ChangeLog::Event>& event) { return !event; });
            // The quota may be reached but not passed: with 98 events and a quota of 100, two
            // creates pass and three do not. A batch without creates passes even at the quota.
            if (created > 0 && log.events() + created > m_settings.eventQuota)
                throw Refusal { 422, "EVENT_QUOTA_EXCEEDED" };
        } catch (const Refusal& refusal) {
            // Returned rather than thrown on, so the transaction commits the stored refusal and
            // its count. Nothing has been applied yet, so there is nothing to undo.
            return store(HttpResponse::error(refusal.status, refusal.code));
        }

        // One time for the whole batch: a new event's `created_at` and `updated_at` are equal.
        const QString receipt = Values::timestampText(context.moment);
        for (std::size_t index = 0; index < operations.size(); ++index) {
            const Operation& operation = operations[index];
            const AccountJSON& payload = operation.payload;
            // An existing event starts from its stored record, so members that the operation does
            // not name are carried over.
            AccountJSON::Object record = current[index]
                ? AccountJSON::parse(QByteArray::fromStdString(current[index]->record))
                      .objectValue()
                      .value_or(AccountJSON::Object())
                : AccountJSON::Object();
            // A new event is version 1 and each operation adds one: an event at 4 becomes 5, the
            // number the next `base_version` must name.
            const std::int64_t version = current[index] ? current[index]->version + 1 : 1;
            if (operation.kind == u"create") {
                // The time is parsed and written again, so the record holds the server's own form.
                // The dereferences rest on `readOperations`, which refuses a create without a
                // valid time.
                const QString scheduled = Values::timestampText(
                    *Values::parseTimestamp(*payload[QStringLiteral("scheduled_at")].stringValue()));
                // `original_at` starts equal to `scheduled_at`; an edit replaces the latter alone,
                // so the first planned time remains.
                record = AccountJSON::Object { { QStringLiteral("id"), Json::qt(operation.eventId) },
                    { QStringLiteral("title"), payload[QStringLiteral("title")] },
                    { QStringLiteral("status"), QStringLiteral("active") },
                    { QStringLiteral("scheduled_at"), scheduled },
                    { QStringLiteral("original_at"), scheduled }, { QStringLiteral("created_at"), receipt } };
                if (payload[QStringLiteral("note")].stringValue())
                    record.insert(QStringLiteral("note"), payload[QStringLiteral("note")]);
            } else if (operation.kind == u"edit") {
                // Absent or null leaves the member as it was, so null does not clear a note; an
                // empty string replaces it with an empty one.
                for (const char* key : { "title", "note" }) {
                    if (payload[QString::fromLatin1(key)].stringValue())
                        record.insert(QString::fromLatin1(key), payload[QString::fromLatin1(key)]);
                }
                if (const auto scheduled = payload[QStringLiteral("scheduled_at")].stringValue())
                    record.insert(
                        QStringLiteral("scheduled_at"), Values::timestampText(*Values::parseTimestamp(*scheduled)));
            } else {
                // Complete or skip: `readOperations` let no other kind through to here.
                record.insert(QStringLiteral("status"),
                    operation.kind == u"complete" ? QStringLiteral("completed") : QStringLiteral("skipped"));
            }
            // Written as decimal text, the form in which `base_version` is read back.
            record.insert(QStringLiteral("version"), QString::number(version));
            record.insert(QStringLiteral("updated_at"), receipt);
            const std::string text = AccountJSON(record).toJson().toStdString();
            // Taken from the finished record, so the status kept beside it, which the checks read,
            // agrees with the one inside.
            const std::string status
                = record.value(QStringLiteral("status")).stringValue().value_or(QString()).toStdString();
            // `is_private` is handed over beside the record and not written into it; a payload
            // without it passes false, on an edit too.
            log.putEvent(operation.eventId, current[index], ChangeLog::Event { version, status, text },
                payload[QStringLiteral("is_private")].boolValue().value_or(false));
            // Besides the event's new state, the log gets an entry of who-did-what form, with the
            // operation's id as its own and the kind as its action.
            log.append("activity", operation.operationId,
                Json::object({ { "id", Json::qt(operation.operationId) },
                                { "event_id", Json::qt(operation.eventId) }, { "action", operation.kind } })
                    .toJson()
                    .toStdString());
        }
        log.finish(m_settings.changeRetention);
        // Other processes on the same database hear of it at commit.
        if (database.dialect() == SqlDialect::postgresql)
            database.query("SELECT pg_notify(?1, ?2)", { std::string(ChangeWaiters::channel), session.userId });
        appended = true;
        return store(Json::reply(200, Json::object({ { "batch_id", Json::qt(batchId) } })));
    });
    // Told after the commit, so that a waiting device which pulls at once finds the new entries.
    if (appended)
        m_changes.committed(session.userId);
    return response;
}

// Returns the page of changes after the cursor and the cursor for the next one. A device starts
// with the `sync_cursor` of a snapshot's last page and goes on with each `next_cursor`. A cursor
// that cannot be continued from answers 410.
HttpResponse SyncApi::pullChanges(RequestContext& context)
{
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    const auto fields = FormEncoding::fields(context.request.query, false);
    // Exactly one parameter, named "cursor"; an additional one is refused too.
    if (!fields || fields->size() != 1 || !FormEncoding::field(*fields, "cursor"))
        Json::invalidInput();
    const auto cursor = parseCursor(*FormEncoding::field(*fields, "cursor"), "c1+");
    const std::optional<SqlRow> row = database.queryOne(
        "SELECT generation, head, floor FROM account_heads WHERE user_id = ?1", { session.userId });
    // No row, or one of another generation, reads as an empty log of the session's generation, in
    // which position 0 is the one valid cursor.
    const Head head = row && row->text(0) == session.dataGeneration
        ? Head { row->text(0), row->integer(1), row->integer(2) }
        : Head { session.dataGeneration, 0, 0 };
    // With floor 10 and head 50, cursors 10 to 50 pass, while 9 and 51 are refused. A cursor at
    // the head is valid and gives an empty page. A malformed one is treated as expired, not as
    // invalid input.
    if (!cursor || cursor->first != head.generation || cursor->second > head.head
        || cursor->second < head.floor)
        throw Refusal { 410, "CURSOR_EXPIRED" };

    // Asks for one row more than a page holds, which tells whether more follow without counting
    // them.
    const std::vector<SqlRow> rows = database.query(
        "SELECT seq, entity_type, entity_id, payload FROM changes WHERE user_id = ?1 AND generation = ?2 AND "
        "seq > ?3 "
        "ORDER BY seq LIMIT ?4",
        { session.userId, head.generation, cursor->second, std::int64_t(m_settings.changesPageSize) + 1 });
    // The head and the page are two reads: entries folded between them leave a gap after the cursor
    // (seq has none otherwise), which expires the cursor as a fold before the first read would.
    if (rows.empty() ? cursor->second < head.head : rows.front().integer(0) != cursor->second + 1)
        throw Refusal { 410, "CURSOR_EXPIRED" };
    const bool more = rows.size() > std::size_t(m_settings.changesPageSize);
    // With pages of 100 and 101 rows read, 100 are sent; the extra one is left out and comes first
    // on the next page.
    const std::size_t count = more ? std::size_t(m_settings.changesPageSize) : rows.size();
    AccountJSON::Array changes;
    // Starts at the cursor, so an empty page hands the same position back.
    std::int64_t through = cursor->second;
    for (std::size_t index = 0; index < count; ++index) {
        const SqlRow& change = rows[index];
        through = change.integer(0);
        AccountJSON::Object entry { { QStringLiteral("seq"), QString::number(through) },
            { QStringLiteral("entity_type"), Json::qt(change.text(1)) },
            { QStringLiteral("entity_id"), Json::qt(change.text(2)) } };
        // A change stored without a payload is sent without the member, not with a null.
        if (!change.isNull(3))
            entry.insert(
                QStringLiteral("payload"), AccountJSON::parse(QByteArray::fromStdString(change.text(3))));
        changes.append(AccountJSON(entry));
    }
    return Json::reply(200,
        Json::object({ { "data_generation", Json::qt(head.generation) }, { "changes", changes },
            { "through_seq", QString::number(through) },
            { "next_cursor", Json::qt(cursorText(head.generation, through)) }, { "has_more", more } }));
}

// Answers at once when there is something to pull, and otherwise holds the request until the
// account changes or the wait ends. It sends no changes itself: the device learns that it should
// call `pullChanges`.
HttpResponse SyncApi::waitForChanges(RequestContext& context)
{
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    const auto fields = FormEncoding::fields(context.request.query, false);
    if (!fields || fields->size() != 1 || !FormEncoding::field(*fields, "cursor"))
        Json::invalidInput();
    const auto cursor = parseCursor(*FormEncoding::field(*fields, "cursor"), "c1+");
    // Unlike in `pullChanges`, only a malformed cursor expires here; one that is out of range is
    // answered at once and left to the pull.
    if (!cursor)
        throw Refusal { 410, "CURSOR_EXPIRED" };
    // Taken before the head is read: a commit after the read is then seen by the wait.
    const std::uint64_t mark = m_changes.mark(session.userId);
    const std::optional<SqlRow> row = database.queryOne(
        "SELECT generation, head FROM account_heads WHERE user_id = ?1", { session.userId });
    const std::string generation = row ? row->text(0) : session.dataGeneration;
    // An account with no row yet has head 0, so a cursor at 0 waits for its first change.
    const std::int64_t head = row && generation == session.dataGeneration ? row->integer(1) : 0;
    // Anything but the head itself (a new generation, a cursor behind or ahead) is for the pull to read.
    if (generation != session.dataGeneration || cursor->first != generation || cursor->second != head)
        return ChangeWaiters::answer(true);
    HttpResponse response;
    // The response carries a function to run later in place of a body. It copies the user and the
    // mark, since the session is a local of this call; `this` is captured as a pointer and must
    // outlive the wait.
    response.later = [this, user = session.userId, mark](Later later) {
        m_changes.wait(user, mark, m_settings.changeWait, std::move(later));
    };
    return response;
}

namespace {

    // The readable snapshots an account keeps at most.
    constexpr int snapshotsKept = 32;

    // A page cursor: the snapshot and the last event id of the page before (a lower-case UUID, as
    // every event id is).
    std::string pageCursorText(const std::string& snapshotId, const std::string& lastEvent)
    {
        // The prefix differs from a change cursor's "c1+", so neither parser accepts the other's
        // text.
        return "p2+" + snapshotId + "/" + lastEvent + "=";
    }

    std::optional<std::pair<std::string, std::string>> parsePageCursor(std::string_view text)
    {
        const auto parts = cursorParts(text, "p2+");
        // The rest is copied into a string, as `cursorParts` returns a view into the query's text.
        if (!parts || !Values::isLowerUuid(std::string(parts->second)))
            return std::nullopt;
        return std::pair(parts->first, std::string(parts->second));
    }

}

// A snapshot freezes the account's events at the head without copying them: its pages read the
// events in place, each as it stood at the head (the batches that change one after keep that record
// aside for it), and leave out those made after. So its pages stay the same while changes go on.
HttpResponse SyncApi::createSnapshot(RequestContext& context)
{
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    // Called for its check of the body; nothing in it is used.
    Json::body(context.request);
    return database.transaction([&] {
        const ChangeLog log(
            database, session.userId, session.dataGeneration, context.now, m_settings.snapshotLifetime);
        // Matches the test in `snapshotPage`: with a lifetime of 600, a snapshot made at 1000 is
        // still kept and readable at 1600, and at 1601 it is neither.
        database.execute("DELETE FROM snapshots WHERE user_id = ?1 AND created_at < ?2",
            { session.userId, context.now - m_settings.snapshotLifetime });
        // Every readable snapshot costs each change a record kept aside: an account keeps the newest
        // few, and a device whose snapshot goes starts a new one.
        database.execute("DELETE FROM snapshots WHERE id IN (SELECT id FROM snapshots WHERE user_id = ?1 ORDER BY "
                         "created_at DESC, id LIMIT 1000000000 OFFSET ?2)",
            { session.userId, std::int64_t(snapshotsKept - 1) });
        // The deletion above spares the newest 31, so with this one the account has at most 32.
        const std::string id = Secrets::newUuid();
        // The page size is stored with the snapshot, so a changed setting does not alter the pages
        // of one already being read.
        database.execute(
            "INSERT INTO snapshots (id, user_id, generation, head, created_at, page_size) VALUES (?1, "
            "?2, ?3, ?4, ?5, ?6)",
            { id, session.userId, log.generation(), log.head(), context.now,
                std::int64_t(m_settings.snapshotPageSize) });
        return Json::reply(200,
            Json::object(
                { { "data_generation", Json::qt(log.generation()) }, { "snapshot_id", Json::qt(id) } }));
    });
}

// Returns one page of the frozen events in order of id. Without a cursor it is the first page;
// each page but the last gives a `next_page_cursor`, and the last gives the `sync_cursor` from
// which `pullChanges` carries on.
HttpResponse SyncApi::snapshotPage(RequestContext& context, std::string_view snapshotId)
{
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    const std::string id(snapshotId);
    // A text that is not a UUID cannot name a snapshot and is answered without a query.
    if (!Secrets::isUuid(id))
        throw Refusal { 404, "SNAPSHOT_NOT_FOUND" };
    // With whether the snapshot keeps any record aside: most are read before anything they hold
    // changes, and then the events alone will do.
    const std::optional<SqlRow> snapshot = database.queryOne(
        "SELECT generation, head, created_at, page_size, user_id, CASE WHEN EXISTS (SELECT 1 FROM snapshot_originals "
        "WHERE snapshot_id = ?1) THEN 1 ELSE 0 END FROM snapshots WHERE id = ?1",
        { id });
    // Another account's is not found; one no longer kept (removed once expired, as the account made a
    // new one) has expired, so that a device resuming it starts again rather than stop there.
    if (snapshot && snapshot->text(4) != session.userId)
        throw Refusal { 404, "SNAPSHOT_NOT_FOUND" };
    if (!snapshot)
        throw Refusal { 410, "SNAPSHOT_EXPIRED" };
    const std::int64_t pageSize = snapshot->integer(3);
    // A page size of 0 has to stop here: `more` could be true with `count` 0, and `rows[count -
    // 1]` below would reach outside the vector.
    if (snapshot->text(0) != session.dataGeneration
        || snapshot->integer(2) + m_settings.snapshotLifetime < context.now || pageSize <= 0)
        throw Refusal { 410, "SNAPSHOT_EXPIRED" };
    // Stays empty for the first page, and every id sorts after an empty text.
    std::string after;
    const auto fields = FormEncoding::fields(context.request.query, false);
    // No parameter asks for the first page; a single one has to be `page_cursor`.
    if (!fields || fields->size() > 1 || (fields->size() == 1 && !FormEncoding::field(*fields, "page_cursor")))
        Json::invalidInput();
    if (fields->size() == 1) {
        const auto cursor = parsePageCursor(*FormEncoding::field(*fields, "page_cursor"));
        // The cursor names its snapshot, so one taken from another snapshot does not continue this
        // one.
        if (!cursor || cursor->first != id)
            throw Refusal { 410, "SNAPSHOT_EXPIRED" };
        after = cursor->second;
    }
    // Both queries give the same kind of page. The first takes the record set aside for this
    // snapshot where there is one, and the event's own otherwise; the second skips the join when
    // nothing is set aside. `created_seq` leaves out events made after the head. Pages continue
    // from the last id, not from an offset, so no row is skipped or repeated between them.
    const std::vector<SqlRow> rows = snapshot->integer(5) != 0
        ? database.query("SELECT e.id, COALESCE(o.record, e.record) FROM events e LEFT JOIN snapshot_originals o ON "
                         "o.snapshot_id = ?1 AND o.event_id = e.id WHERE e.user_id = ?2 AND e.generation = ?3 AND "
                         "e.created_seq <= ?4 AND e.id > ?5 ORDER BY e.id LIMIT ?6",
              { id, session.userId, snapshot->text(0), snapshot->integer(1), after, pageSize + 1 })
        : database.query("SELECT id, record FROM events WHERE user_id = ?1 AND generation = ?2 AND created_seq <= ?3 "
                         "AND id > ?4 ORDER BY id LIMIT ?5",
              { session.userId, snapshot->text(0), snapshot->integer(1), after, pageSize + 1 });
    // One row over the page size was asked for, as in `pullChanges`.
    const bool more = std::int64_t(rows.size()) > pageSize;
    const std::size_t count = more ? std::size_t(pageSize) : rows.size();
    // `items` is written empty and filled in the finished text below.
    AccountJSON::Object page { { QStringLiteral("data_generation"), Json::qt(snapshot->text(0)) },
        { QStringLiteral("snapshot_id"), Json::qt(id) }, { QStringLiteral("items"), AccountJSON::Array {} } };
    if (more) {
        // Names the last event sent, not the extra row, which then opens the next page.
        page.insert(QStringLiteral("next_page_cursor"), Json::qt(pageCursorText(id, rows[count - 1].text(0))));
    } else {
        // Only the last page gives the position in the log: a device that has it has been offered
        // every item. It is the snapshot's own head, so changes made while the pages were read
        // follow in the first pull.
        page.insert(
            QStringLiteral("sync_cursor"), Json::qt(cursorText(snapshot->text(0), snapshot->integer(1))));
        page.insert(QStringLiteral("through_seq"), QString::number(snapshot->integer(1)));
    }
    // The stored records are the writer's own compact text, so the page's go in as they are: the same
    // bytes as parsing each and writing it again, without the cost of both.
    std::string body = AccountJSON(page).toJson().toStdString();
    // The search needs the compact form, without spaces, and this exact text. It cannot match
    // inside a value, where quotes would be escaped.
    static constexpr std::string_view emptyItems = "\"items\":[]";
    const std::size_t at = body.find(emptyItems);
    if (at == std::string::npos)
        throw std::runtime_error("the snapshot page has no items member");
    std::size_t length = 0;
    // One byte more for each record covers the commas, so the string grows without reallocating.
    for (std::size_t index = 0; index < count; ++index)
        length += rows[index].text(1).size() + 1;
    std::string items;
    items.reserve(length);
    for (std::size_t index = 0; index < count; ++index) {
        if (index > 0)
            items += ',';
        items += rows[index].text(1);
    }
    // `emptyItems` is 10 characters long, so `at` + 9 is the closing bracket and the records land
    // between the two.
    body.insert(at + emptyItems.size() - 1, items);
    return HttpResponse::json(200, std::move(body));
}

// Keeps the device's cursor exactly as sent: its length is limited to 256, but it is not parsed or
// compared with the head.
HttpResponse SyncApi::acknowledge(RequestContext& context)
{
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    const std::string cursor = Json::requiredString(Json::body(context.request), "cursor", 256);
    // Most polls find nothing new and acknowledge the cursor they acknowledged last time: that costs
    // a read, never a write transaction.
    const std::optional<SqlRow> kept
        = database.queryOne("SELECT acknowledged_cursor FROM devices WHERE id = ?1", { session.deviceId });
    // A device without a row also comes this way; its update then matches nothing, and the answer
    // is the same.
    if (!kept || kept->isNull(0) || kept->text(0) != cursor) {
        database.transaction([&] {
            database.execute(
                "UPDATE devices SET acknowledged_cursor = ?1 WHERE id = ?2", { cursor, session.deviceId });
        });
    }
    return Json::reply(200, Json::object({}));
}

HttpResponse SyncApi::getPreferences(RequestContext& context)
{
    const AuthorizedSession session = Sessions::authorize(context);
    const std::optional<SqlRow> row = context.database.queryOne(
        "SELECT version, payload FROM preferences WHERE user_id = ?1", { session.userId });
    // Before the first successful write there is no row, or one that `putPreferences` made with a
    // NULL payload. Both read as version 0 with a null payload, so the first write names base 0.
    const AccountJSON payload = row && !row->isNull(1)
        ? AccountJSON::parse(QByteArray::fromStdString(row->text(1)))
        : AccountJSON();
    return Json::reply(200,
        Json::object({ { "version", QString::number(row ? row->integer(0) : 0) }, { "payload", payload } }));
}

// Replaces the whole preferences document if the device's base is the current version. The first
// answer for each `operation_id` is kept and given again to a repeat.
HttpResponse SyncApi::putPreferences(RequestContext& context)
{
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    const AccountJSON body = Json::body(context.request);
    const std::string operationId = Json::requiredString(body, "operation_id", 64);
    // Required here, unlike in a batch: preferences are not overwritten without naming the version
    // they replace.
    const std::optional<std::int64_t> base = Values::decimal(body[QStringLiteral("base_version")].stringValue());
    const AccountJSON payload = body[QStringLiteral("payload")];
    // Checks that these three members exist with their types. Other members are not looked at and
    // are stored with the rest.
    if (!base || payload.kind() != AccountJSON::Kind::object
        || !payload[QStringLiteral("categories")].arrayValue()
        || !payload[QStringLiteral("accent")].stringValue()
        || !payload[QStringLiteral("background")].stringValue())
        Json::invalidInput();
    return database.transaction([&] {
        // Makes the account's row beforehand, so that the SELECT after it finds one to hold and
        // `current` can be dereferenced without a test. An existing row is left as it is.
        database.execute("INSERT INTO preferences (user_id, version, payload) VALUES (?1, 0, NULL) ON "
                         "CONFLICT (user_id) DO NOTHING",
            { session.userId });
        const std::optional<SqlRow> current = database.queryOne(
            std::string("SELECT version FROM preferences WHERE user_id = ?1") + database.forUpdate(),
            { session.userId });
        // Comes before the budget and the quota, so a repeat costs neither and succeeds even when
        // both are used up.
        if (std::optional<HttpResponse> stored
            = StoredReplies::find(database, StoredReplies::Kind::preferences, session.userId, operationId))
            return std::move(*stored);
        spendBudget(m_writes, session.userId, context.now);
        StoredReplies::reserve(database, session.userId, m_settings.replyQuota, context.now);
        HttpResponse response;
        if (current->integer(0) != *base) {
            // Assigned, not thrown, so that it is stored and committed like a success. A repeat
            // with the same `operation_id` gets this 409 again, even with a newer base; another
            // attempt needs a new id.
            response = HttpResponse::error(409, "VERSION_CONFLICT");
        } else {
            // Base 3 gives version 4, which the device must name as its next base.
            const std::int64_t version = *base + 1;
            const std::string text = payload.toJson().toStdString();
            database.execute("UPDATE preferences SET version = ?1, payload = ?2 WHERE user_id = ?3",
                { version, text, session.userId });
            response = Json::reply(
                200, Json::object({ { "version", QString::number(version) }, { "payload", payload } }));
        }
        // The answer holds the whole payload, so a repeat returns the document as this operation
        // wrote it, even if later ones have replaced it.
        StoredReplies::store(database, StoredReplies::Kind::preferences, session.userId, operationId, response.status,
            response.body, context.now);
        return response;
    });
}

}
