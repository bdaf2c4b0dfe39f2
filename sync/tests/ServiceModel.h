/*
 * Keeps a service's events, change log, batch outcomes and snapshots in memory and answers sync
 * requests from them. answer() picks the handler by method and path, while a wait on the change
 * channel goes through holdWait() and waitAnswer() instead. Changes from a batch and from another
 * device both end as entries in the same log, and a cursor is a position in that log, so paging,
 * waiting and snapshots share one count. Along the way batch() compares what the device sends with
 * what it should already know, and notes the first broken rule in `violation` while still
 * answering as usual.
 */
#pragma once

#include "planner-core/CloudEvent.h"
#include "planner-core/PlanItem.h"
#include "wire/AccountHTTPError.h"
#include "wire/AccountJSON.h"
#include "wire/UuidText.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <random>

namespace prane::simulation {

// The account service's sync as its contract describes it, kept apart from the client's code: an
// event store with a gap-free change log, batches that are all or nothing and answered again by
// their id, frozen snapshots, cursors that expire. In process and deterministic: every choice comes
// from the simulation's generator.
class ServiceModel {
public:
    using Object = AccountJSON::Object;
    using Array = AccountJSON::Array;

    // The generator is kept by reference, so it must outlive the model, and the ids drawn here
    // advance the sequence for whoever else draws from it.
    ServiceModel(std::mt19937_64& random, QString user, QString device, QString generation)
        : m_random(random)
        , user(std::move(user))
        , device(std::move(device))
        , generation(std::move(generation))
    {
    }
    virtual ~ServiceModel() = default;

    // A deleted event stays in `events` with its last record. Its id therefore remains taken: a
    // create that reuses it is refused as existing, and a change of it as not found.
    struct Event {
        AccountJSON record;
        bool deleted = false;
    };
    // One log entry. Its sequence number is not stored, since it follows from the entry's place in
    // the log.
    struct Change {
        QString type;
        QString id;
        std::optional<AccountJSON> payload;
    };

    std::mt19937_64& m_random;
    QString user;
    QString device;
    QString generation;
    QMap<QString, Event> events;
    // Event ids in the order they were made: the simulation picks by position, never by id.
    QStringList order;
    // The entry at index 0 has sequence number 1, so a position equals the number of entries
    // already read. Entries must not be removed one by one, as that would shift the meaning of
    // cursors already handed out.
    QList<Change> log;
    // Cursors before this position, and every snapshot, are forgotten.
    qint64 floor = 0;
    // The defaults mean success, which is why batch() can record an accepted batch with an empty
    // initializer.
    struct Outcome {
        qint64 status = 200;
        QString code;
    };
    // Outcomes by batch id, refusals as well as successes, so that a repeated batch gets the
    // answer it got the first time.
    QHash<QString, Outcome> batches;
    // Times each operation took effect: more than one is a batch applied twice.
    QHash<QString, int> applications;
    // Empty until a rule is broken. The checks in batch() write it only while it is empty, so the
    // first cause is not hidden by what follows from it.
    QString violation;
    // Events the device's batches created.
    QSet<QString> ownEvents;
    // Events whose current version the device's own batch wrote.
    QSet<QString> ownVersions;
    // Batches whose planner a crash took back: what they change is no longer the device's own
    // knowledge, so a later change may go out on the base before them, as over another device's.
    QSet<QString> disowned;
    void disown(const QString& batchID, const QSet<QString>& eventIDs)
    {
        // The id is noted even if the batch has not arrived yet: batch() looks it up when it
        // applies the operations and then leaves `ownVersions` alone. If the batch was already
        // accepted, its mark is taken back below; a refused or unknown batch wrote no version, so
        // there is nothing to take back.
        disowned.insert(batchID);
        const auto known = batches.constFind(batchID);
        if (known != batches.cend() && known->status == 200)
            for (const QString& id : eventIDs)
                ownVersions.remove(id);
    }
    // Copies of the records live at one moment, with the log position of that same moment. Reading
    // the log from `head` on gives exactly what the copies lack.
    struct Snapshot {
        QList<AccountJSON> items;
        qint64 head = 0;
    };
    QHash<QString, Snapshot> snapshots;
    // Both page sizes must be above zero. With zero, a page would carry nothing and still point to
    // a further one, and a reader would not come to the end.
    qsizetype changesPerPage = 3;
    qsizetype itemsPerPage = 2;

    // An override must not answer more than the log's size, since changes() reads the log at every
    // position below this value.
    virtual qint64 head() const { return log.size(); }

    static QString cursorFor(qint64 position) { return QStringLiteral("c/%1=+").arg(position); }
    // Reads back what cursorFor() writes: "c/12=+" has six characters, so two are taken from index
    // 2, giving 12. A cursor with nothing or no number between the marks gives no position. The
    // range is left to the caller.
    static std::optional<qint64> positionOf(const QString& cursor)
    {
        if (!cursor.startsWith(u"c/") || !cursor.endsWith(u"=+"))
            return std::nullopt;
        bool ok = false;
        const qint64 position = cursor.mid(2, cursor.size() - 4).toLongLong(&ok);
        return ok ? std::optional(position) : std::nullopt;
    }

    QString newID()
    {
        // Two separate statements fix the order of the draws, so the same seed gives the same ids.
        const quint64 high = m_random();
        const quint64 low = m_random();
        // The masks set the version 4 and variant bits of a random UUID: low bits 0xabcd of `high`
        // become 0x4bcd, and a top byte 0xff of `low` becomes 0xbf.
        const QUuid id(uint(high >> 32), ushort(high >> 16), ushort((high & 0x0fff) | 0x4000),
            uchar(((low >> 56) & 0x3f) | 0x80), uchar(low >> 48), uchar(low >> 40), uchar(low >> 32),
            uchar(low >> 24), uchar(low >> 16), uchar(low >> 8), uchar(low));
        return UuidText::lower(id);
    }

    static QString timestamp(Date date) { return CloudEvent::formatTimestamp(date); }

    // Another device's changes, and the service's own.
    void append(const QString& type, const QString& id, std::optional<AccountJSON> payload)
    {
        log.append({ type, id, std::move(payload) });
    }
    // The same full record goes into the store and into the log, so a reader of the feed needs no
    // second request. Versions are decimal text and start at "1", as for a create in a batch.
    virtual void remoteCreate(const QString& title, Date at, Date now)
    {
        const QString id = newID();
        const AccountJSON record = Object {
            { QStringLiteral("id"), id },
            { QStringLiteral("title"), title },
            { QStringLiteral("status"), QStringLiteral("active") },
            { QStringLiteral("version"), QStringLiteral("1") },
            { QStringLiteral("scheduled_at"), timestamp(at) },
            { QStringLiteral("original_at"), timestamp(at) },
            { QStringLiteral("created_at"), timestamp(now) },
            { QStringLiteral("updated_at"), timestamp(now) },
        };
        events.insert(id, { record, false });
        order.append(id);
        append(QStringLiteral("event"), id, record);
        ownVersions.remove(id);
    }
    // Sets members of a live event, one version up.
    virtual void remoteChange(const QString& id, const Object& members, Date now)
    {
        // The id must belong to a known event: the lookup would otherwise add an empty one that is
        // missing from `order`, and live() would not list it.
        Event& event = events[id];
        Object record = event.record.objectValue().value_or(Object());
        for (auto it = members.cbegin(); it != members.cend(); ++it)
            record.insert(it.key(), it.value());
        // Text "4" becomes "5", and a record without a version gets "1". The version and the
        // update time are set after the members are merged, so an update time among the members is
        // overwritten.
        const qint64 version
            = record.value(QStringLiteral("version")).stringValue().value_or("0").toLongLong();
        record.insert(QStringLiteral("version"), QString::number(version + 1));
        record.insert(QStringLiteral("updated_at"), timestamp(now));
        event.record = record;
        append(QStringLiteral("event"), id, event.record);
        // batch() applies its changes through this method too, and marks the event as the device's
        // own again afterwards.
        ownVersions.remove(id);
    }
    // `payload` set: a tombstone that breaks the change feed's rule.
    virtual void remoteDelete(const QString& id, bool withPayload)
    {
        // The version is not raised. batch() tests for deletion before it compares versions, so a
        // late change gets "not found" and not a conflict.
        events[id].deleted = true;
        append(QStringLiteral("tombstone"), id,
            withPayload ? std::optional(AccountJSON(Object())) : std::nullopt);
    }
    // Retention: cursors before the head and every snapshot are forgotten (410).
    virtual void compact()
    {
        // The log itself is kept, since its indexes are the positions. With seven entries the
        // floor becomes 7: a cursor at 6 expires, while one at 7 still works and gets an empty
        // page.
        floor = head();
        snapshots.clear();
    }
    // The account's data reset under a new generation: its events, log and snapshots go at once.
    // Outcomes of batches stay, since a known batch id is answered again before anything else.
    void resetGeneration(QString next)
    {
        // With the log empty the head is 0, so an old cursor at 5 lies past it and expires. Once
        // the new log has grown that far the position is accepted again, and only the generation
        // in the answer shows the reset.
        generation = std::move(next);
        events.clear();
        order.clear();
        log.clear();
        floor = 0;
        snapshots.clear();
        ownEvents.clear();
        ownVersions.clear();
    }
    QStringList live() const
    {
        QStringList ids;
        for (const QString& id : order)
            if (!events.value(id).deleted)
                ids.append(id);
        return ids;
    }
    // The limit is inclusive and counts UTF-16 units, as QString::size() does. A record without a
    // title counts as length zero and passes.
    static bool takeable(const AccountJSON& record)
    {
        return record.value(QStringLiteral("title")).stringValue().value_or(QString()).size()
            <= PlanItem::maximumTitleLength;
    }

    [[noreturn]] static void fail(qint64 status, const char* code)
    {
        throw AccountHTTPError(status, QString::fromLatin1(code));
    }

    // The change channel: a wait from the cursor in `path` ("sync/wait?cursor=…"), held until the
    // account's log moves past that cursor or its data generation changes.
    virtual void holdWait(const QString& path)
    {
        // A new wait replaces the one held before. The generation is kept beside the path because
        // a reset can leave the position equal: a wait at 0 on an empty log still has position 0
        // equal to the head afterwards.
        m_waitPath = path;
        m_waitGeneration = generation;
    }
    // The held wait's answer, once the service would give one.
    virtual std::optional<std::function<AccountJSON()>> waitAnswer()
    {
        // No value means either that no wait is held or that nothing has changed yet. The answer
        // comes as a function so that an error is thrown where the caller runs it, not here.
        if (m_waitPath.isEmpty())
            return std::nullopt;
        // The size of the literal counts its closing null character, hence the minus one: 17
        // characters are skipped.
        const auto position
            = positionOf(QUrl::fromPercentEncoding(m_waitPath.mid(qsizetype(sizeof "sync/wait?cursor=") - 1).toUtf8()));
        if (!position)
            return []() -> AccountJSON { fail(410, "CURSOR_EXPIRED"); };
        // A position below the floor also differs from the head, so such a wait is told of a
        // change, and the expiry comes from the changes() request after it.
        if (generation == m_waitGeneration && *position == head())
            return std::nullopt;
        // Cleared before the answer is handed out, so one wait is answered once.
        m_waitPath.clear();
        return [] { return AccountJSON(Object { { QStringLiteral("changed"), true } }); };
    }

    // Paths come without a leading slash, and `now` from the caller, so no real clock is read. A
    // wait path is not served here and would end in the 404 below.
    virtual AccountJSON answer(
        const QString& method, const QString& path, const std::optional<AccountJSON>& body, Date now)
    {
        if (method == u"GET" && path == u"me")
            return Object {
                { QStringLiteral("user"), Object { { QStringLiteral("id"), user } } },
                { QStringLiteral("device"), Object { { QStringLiteral("id"), device } } },
                { QStringLiteral("data_generation"), generation },
            };
        if (method == u"GET" && path.startsWith(u"sync/changes?cursor="))
            return changes(QUrl::fromPercentEncoding(path.mid(20).toUtf8()));
        // Head and records are taken in one call with no change between them, which makes the two
        // agree. The new id costs two draws from the shared generator.
        if (method == u"POST" && path == u"sync/snapshots") {
            Snapshot snapshot;
            snapshot.head = head();
            for (const QString& id : live())
                snapshot.items.append(events.value(id).record);
            const QString id = newID();
            snapshots.insert(id, snapshot);
            return Object { { QStringLiteral("data_generation"), generation },
                { QStringLiteral("snapshot_id"), id } };
        }
        if (method == u"GET" && path.startsWith(u"sync/snapshots/"))
            return snapshotPage(path.mid(15));
        if (method == u"POST" && path == u"operations/batch")
            return batch(body.value_or(AccountJSON()), now);
        // Accepted without keeping anything: an acknowledgement moves neither the floor nor a
        // cursor.
        if (method == u"POST" && path == u"devices/current/sync-ack")
            return Object();
        fail(404, "NOT_FOUND");
    }

private:
    QString m_waitPath;
    QString m_waitGeneration;

    AccountJSON changes(const QString& cursor)
    {
        const auto position = positionOf(cursor);
        // A cursor equal to the head is valid and gives an empty page with the same cursor back.
        if (!position || *position < floor || *position > head())
            fail(410, "CURSOR_EXPIRED");
        Array list;
        // With five entries and three a page, a cursor at 0 gives sequence numbers 1 to 3 and a
        // next cursor at 3 with more to come; the second page gives 4 and 5 and ends at 5.
        qint64 through = *position;
        while (through < head() && list.size() < changesPerPage) {
            const Change& change = log[through];
            ++through;
            Object member {
                { QStringLiteral("seq"), QString::number(through) },
                { QStringLiteral("entity_type"), change.type },
                { QStringLiteral("entity_id"), change.id },
            };
            // Without a payload the member is left out altogether, which is the proper form of a
            // tombstone.
            if (change.payload)
                member.insert(QStringLiteral("payload"), *change.payload);
            list.append(member);
        }
        return Object {
            { QStringLiteral("data_generation"), generation },
            { QStringLiteral("changes"), list },
            { QStringLiteral("through_seq"), QString::number(through) },
            { QStringLiteral("next_cursor"), cursorFor(through) },
            { QStringLiteral("has_more"), through < head() },
        };
    }

    AccountJSON snapshotPage(const QString& rest)
    {
        const qsizetype query = rest.indexOf(u'?');
        const QString id = query < 0 ? rest : rest.left(query);
        const auto found = snapshots.constFind(id);
        if (found == snapshots.cend())
            fail(410, "SNAPSHOT_EXPIRED");
        qsizetype page = 0;
        if (query >= 0) {
            // The value is taken from 13 characters past the question mark, so the query must hold
            // one parameter whose name fills exactly that space. The page number follows the two
            // characters of "p/".
            const QString cursor = QUrl::fromPercentEncoding(rest.mid(query + 13).toUtf8());
            page = cursor.mid(2).toLongLong();
        }
        Array items;
        for (qsizetype at = page * itemsPerPage; at < found->items.size() && items.size() < itemsPerPage;
             ++at)
            items.append(found->items[at]);
        Object answer {
            { QStringLiteral("data_generation"), generation },
            { QStringLiteral("snapshot_id"), id },
            { QStringLiteral("items"), items },
        };
        // Five items at two a page give pages 0 and 1 with a next cursor, and page 2 with the sync
        // cursor. Four items end on page 1 with no empty page after it, and an empty snapshot is a
        // single last page.
        if ((page + 1) * itemsPerPage < found->items.size()) {
            answer.insert(QStringLiteral("next_page_cursor"), QStringLiteral("p/%1").arg(page + 1));
        } else {
            // The head of the snapshot is used, not the present one, so changes made while the
            // pages were read still arrive through the feed. This cursor cannot be older than the
            // floor, because compact() drops the snapshots when it raises it.
            answer.insert(QStringLiteral("sync_cursor"), cursorFor(found->head));
            answer.insert(QStringLiteral("through_seq"), QString::number(found->head));
        }
        return answer;
    }

    AccountJSON batch(const AccountJSON& body, Date now)
    {
        const QString id = body.value(QStringLiteral("batch_id")).stringValue().value_or(QString());
        // The stored outcome is given before the body is looked at. A refused batch therefore
        // stays refused under its id, and the same operations need a new id to be judged again.
        if (const auto known = batches.constFind(id); known != batches.cend()) {
            if (known->status != 200)
                throw AccountHTTPError(known->status, known->code);
            return Object { { QStringLiteral("batch_id"), id } };
        }
        // Records the refusal and then throws, so nothing after a call of it runs. The checks
        // below rely on that before they use `event`.
        const auto refuse = [&](qint64 status, const char* code) {
            batches.insert(id, { status, QString::fromLatin1(code) });
            fail(status, code);
        };
        if (body.value(QStringLiteral("data_generation")).stringValue() != generation)
            refuse(409, "DATA_GENERATION_MISMATCH");
        const Array operations = body.value(QStringLiteral("operations")).arrayValue().value_or(Array());
        // From 1 to 20 operations are taken; 21 are refused.
        if (operations.isEmpty() || operations.size() > 20)
            refuse(422, "INVALID_BATCH");
        // The first pass only checks, against the state before the batch, so a refusal at the last
        // operation leaves no event changed. Two changes of an event at version 3 both need base 3
        // and bring it to 5, and a change of an event created in the same batch is refused as not
        // found.
        for (const AccountJSON& operation : operations) {
            const QString kind = operation.value(QStringLiteral("kind")).stringValue().value_or(QString());
            const QString eventID
                = operation.value(QStringLiteral("event_id")).stringValue().value_or(QString());
            const auto event = events.constFind(eventID);
            if (kind == u"create") {
                if (event != events.cend()) {
                    // Only a create of this device's own event: a change of an event it had already
                    // sent went out as new.
                    if (ownEvents.contains(eventID) && violation.isEmpty())
                        violation
                            = QStringLiteral("a change of an event this device created went out as a create");
                    refuse(409, "EVENT_EXISTS");
                }
                continue;
            }
            if (event == events.cend() || event->deleted)
                refuse(404, "EVENT_NOT_FOUND");
            // Completing or skipping is final: the event takes no further operation, not even a
            // new title.
            if (event->record.value(QStringLiteral("status")).stringValue() != u"active")
                refuse(422, "EVENT_ENDED");
            // The two versions are compared as they stand, without being read as numbers.
            if (operation.value(QStringLiteral("base_version"))
                != event->record.value(QStringLiteral("version"))) {
                // Only another device's change makes a conflict: a base older than the device's own
                // accepted change means it let that batch go before its echo arrived.
                if (ownVersions.contains(eventID) && violation.isEmpty())
                    violation = QStringLiteral("a change went out on a base older than the device's own accepted one");
                refuse(409, "VERSION_CONFLICT");
            }
        }
        // The second pass has no refusals, so once it starts the operations are all applied, in
        // their order.
        for (const AccountJSON& operation : operations) {
            const QString kind = operation.value(QStringLiteral("kind")).stringValue().value_or(QString());
            const QString eventID
                = operation.value(QStringLiteral("event_id")).stringValue().value_or(QString());
            const Object payload
                = operation.value(QStringLiteral("payload")).objectValue().value_or(Object());
            const QString operationID
                = operation.value(QStringLiteral("operation_id")).stringValue().value_or(QString());
            // Counted by operation id across batches, which catches an operation sent again under
            // a new batch id; the stored outcomes cannot see that. The count starts at 0, so the
            // first use gives 1.
            if (++applications[operationID] > 1 && violation.isEmpty())
                violation = QStringLiteral("operation %1 applied twice").arg(operationID);
            if (kind == u"create") {
                // The first time is stored twice. A later change writes only "scheduled_at", so
                // "original_at" keeps where the event began.
                const AccountJSON at = payload.value(QStringLiteral("scheduled_at"));
                Object record {
                    { QStringLiteral("id"), eventID },
                    { QStringLiteral("title"), payload.value(QStringLiteral("title")) },
                    { QStringLiteral("status"), QStringLiteral("active") },
                    { QStringLiteral("version"), QStringLiteral("1") },
                    { QStringLiteral("scheduled_at"), at },
                    { QStringLiteral("original_at"), at },
                    { QStringLiteral("created_at"), timestamp(now) },
                    { QStringLiteral("updated_at"), timestamp(now) },
                };
                if (payload.contains(QStringLiteral("note")))
                    record.insert(QStringLiteral("note"), payload.value(QStringLiteral("note")));
                events.insert(eventID, { record, false });
                order.append(eventID);
                ownEvents.insert(eventID);
                if (!disowned.contains(id))
                    ownVersions.insert(eventID);
                append(QStringLiteral("event"), eventID, AccountJSON(record));
                continue;
            }
            // Completing and skipping ignore the payload. Any other kind is treated as an edit, of
            // which just these three members are taken, and only if present, so what the payload
            // leaves out keeps its value.
            Object members;
            if (kind == u"complete" || kind == u"skip") {
                members.insert(QStringLiteral("status"),
                    kind == u"complete" ? QStringLiteral("completed") : QStringLiteral("skipped"));
            } else {
                for (const char* member : { "title", "note", "scheduled_at" })
                    if (payload.contains(QString::fromLatin1(member)))
                        members.insert(
                            QString::fromLatin1(member), payload.value(QString::fromLatin1(member)));
            }
            // The order matters: remoteChange() removes the event from `ownVersions`, so the mark
            // has to be set after it.
            remoteChange(eventID, members, now);
            if (!disowned.contains(id))
                ownVersions.insert(eventID);
        }
        // Stored only after the operations have been applied; from here on the same id is answered
        // without applying them again.
        batches.insert(id, {});
        return Object { { QStringLiteral("batch_id"), id } };
    }
};

}
