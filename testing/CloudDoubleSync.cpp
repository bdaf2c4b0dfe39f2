// Sync endpoints of the double: batches, the change feed and snapshots.
#include "testing/CloudDoubleService.h"

#include "wire/JSONWriter.h"
#include "wire/UuidText.h"

#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTimeZone>

namespace prane::testing {

using namespace DoubleWire;

namespace {

    const QString activeStatus = QStringLiteral("active");

    bool isLowerUuid(const QString& text) { return UuidText::isValid(text) && text == text.toLower(); }

    // The day of `moment` in `zone`, and the start of the day `days` later.
    Date startOfDay(Date moment, const QTimeZone& zone, int days)
    {
        const QDate day = moment.toDateTime().toTimeZone(zone).date().addDays(days);
        return Date::fromDateTime(day.startOfDay(zone));
    }

    struct Operation {
        QString operationId;
        QString eventId;
        QString kind;
        std::optional<std::int64_t> baseVersion;
        AccountJSON::Object payload;
    };

    QString text(std::int64_t number) { return QString::number(number); }

}

AccountJSON CloudDoubleService::eventRecord(const Event& event)
{
    AccountJSON::Object record {
        { QStringLiteral("id"), event.id },
        { QStringLiteral("version"), text(event.version) },
        { QStringLiteral("title"), event.title },
        { QStringLiteral("status"), event.status },
        { QStringLiteral("scheduled_at"), event.scheduledAt },
        { QStringLiteral("original_at"), event.originalAt },
        { QStringLiteral("created_at"), event.createdAt },
        { QStringLiteral("updated_at"), event.updatedAt },
    };
    if (event.note)
        record.insert(QStringLiteral("note"), *event.note);
    for (auto member = event.forcedTimestamps.cbegin(); member != event.forcedTimestamps.cend(); ++member) {
        if (member.value().isNull())
            record.remove(member.key());
        else
            record.insert(member.key(), member.value());
    }
    return record;
}

void CloudDoubleService::appendChange(
    Account& account, const QString& type, const QString& entityId, const AccountJSON& payload)
{
    account.changes.append(Change { std::int64_t(account.changes.size()) + 1, type, entityId, payload,
        payload.isNull() ? QByteArray() : payload.toJson() });
}

void CloudDoubleService::publishEvent(Account& account, Event& event)
{
    account.rawEvents.remove(event.id);
    appendChange(account, QStringLiteral("event"), event.id, eventRecord(event));
    event.recordText = account.changes.last().payloadText;
}

QString CloudDoubleService::issueCursor(const Account& account, std::int64_t position)
{
    QByteArray random(9, Qt::Uninitialized);
    for (char& byte : random)
        byte = char(QRandomGenerator::system()->bounded(256));
    const QString cursor = QStringLiteral("c/%1/%2+%3=")
                               .arg(position)
                               .arg(QString::fromLatin1(random.toBase64()), account.dataGeneration.left(8));
    m_cursors.insert(cursor, Cursor { account.userId, account.dataGeneration, position, now() });
    return cursor;
}

// E10
DoubleReply CloudDoubleService::postBatch(const DoubleRequest& request)
{
    const Caller caller = authorise(request);
    const AccountJSON::Object body = objectBody(request);
    Account& account = *caller.account;
    const QString batchId = string(body, QStringLiteral("batch_id"));
    const QString key = account.userId + u'\n' + batchId;
    return once(m_batches, key, [&] {
        if (string(body, QStringLiteral("data_generation")) != account.dataGeneration)
            refuse(409, "DATA_GENERATION_MISMATCH");

        // The whole body is checked before any operation is looked at.
        const QTimeZone zone(string(body, QStringLiteral("timezone")).toUtf8());
        const auto operations = body.value(QStringLiteral("operations")).arrayValue();
        if (!isLowerUuid(batchId) || !zone.isValid() || !operations || operations->isEmpty()
            || operations->size() > 20)
            refuse(422, "INVALID_INPUT");
        QList<Operation> parsed;
        QSet<QString> eventIds;
        static const QStringList kinds { QStringLiteral("create"), QStringLiteral("edit"),
            QStringLiteral("complete"), QStringLiteral("skip") };
        for (const AccountJSON& element : *operations) {
            const auto object = element.objectValue();
            if (!object)
                refuse(422, "INVALID_INPUT");
            Operation operation;
            operation.operationId = string(*object, QStringLiteral("operation_id"));
            operation.eventId = string(*object, QStringLiteral("event_id"));
            operation.kind = string(*object, QStringLiteral("kind"));
            const QString origin = string(*object, QStringLiteral("origin"));
            const auto occurred = parseClientTimestamp(string(*object, QStringLiteral("occurred_at")));
            const auto payload = object->value(QStringLiteral("payload")).objectValue();
            if (!isLowerUuid(operation.operationId) || !isLowerUuid(operation.eventId)
                || !kinds.contains(operation.kind)
                || (origin != QStringLiteral("mac_app") && origin != QStringLiteral("codex")) || !occurred
                || !payload || eventIds.contains(operation.eventId))
                refuse(422, "INVALID_INPUT");
            eventIds.insert(operation.eventId);
            operation.payload = *payload;
            const bool create = operation.kind == QStringLiteral("create");
            if (object->contains(QStringLiteral("base_version"))) {
                operation.baseVersion = decimal(string(*object, QStringLiteral("base_version")));
                if (create || !operation.baseVersion)
                    refuse(422, "INVALID_INPUT");
            }
            // Payload members: the right types, and only those the kind allows.
            static const QStringList createMembers { QStringLiteral("title"), QStringLiteral("note"),
                QStringLiteral("scheduled_at"), QStringLiteral("allow_past"), QStringLiteral("is_private") };
            static const QStringList editMembers { QStringLiteral("title"), QStringLiteral("note"),
                QStringLiteral("scheduled_at"), QStringLiteral("allow_past") };
            const QStringList& allowed = create            ? createMembers
                : operation.kind == QStringLiteral("edit") ? editMembers
                                                           : QStringList();
            for (auto member = payload->cbegin(); member != payload->cend(); ++member) {
                if (!allowed.contains(member.key()))
                    refuse(422, "INVALID_INPUT");
            }
            for (const QString& name : { QStringLiteral("title"), QStringLiteral("note") }) {
                if (payload->contains(name))
                    string(*payload, name);
            }
            for (const QString& name : { QStringLiteral("allow_past"), QStringLiteral("is_private") }) {
                if (payload->contains(name))
                    boolean(*payload, name);
            }
            if (payload->contains(QStringLiteral("scheduled_at"))
                && !parseClientTimestamp(string(*payload, QStringLiteral("scheduled_at"))))
                refuse(422, "INVALID_INPUT");
            if (create) {
                string(*payload, QStringLiteral("title"));
                string(*payload, QStringLiteral("scheduled_at"));
            }
            parsed.append(operation);
        }

        const Date received = now();
        const Date windowStart = startOfDay(received, zone, 0);
        const Date windowEnd = startOfDay(received, zone, 2);
        for (const Operation& operation : parsed) {
            const bool hasTime = operation.payload.contains(QStringLiteral("scheduled_at"));
            const Date scheduled = hasTime
                ? parseClientTimestamp(string(operation.payload, QStringLiteral("scheduled_at")))
                      .value_or(Date())
                : Date();
            const bool allowPast = operation.payload.value(QStringLiteral("allow_past")).boolValue() == true;
            if (operation.kind == QStringLiteral("create")) {
                if (account.events.contains(operation.eventId)
                    || account.deletedEvents.contains(operation.eventId))
                    refuse(409, "EVENT_EXISTS");
                if (scheduled < windowStart || scheduled >= windowEnd)
                    refuse(422, "OUTSIDE_PLANNING_WINDOW");
            } else {
                const auto event = account.events.constFind(operation.eventId);
                if (event == account.events.constEnd())
                    refuse(404, "EVENT_NOT_FOUND");
                if (event->status != activeStatus)
                    refuse(422, "EVENT_ENDED");
                if (operation.baseVersion && *operation.baseVersion != event->version)
                    refuse(409, "VERSION_CONFLICT");
            }
            if (hasTime && scheduled < received && !allowPast)
                refuse(422, "PAST_TIME_REQUIRES_CONFIRMATION");
        }

        const QString receipt = timestamp(received);
        for (const Operation& operation : parsed) {
            const auto scheduled = operation.payload.contains(QStringLiteral("scheduled_at"))
                ? std::optional(timestamp(
                    *parseClientTimestamp(string(operation.payload, QStringLiteral("scheduled_at")))))
                : std::nullopt;
            Event& event = account.events[operation.eventId];
            if (operation.kind == QStringLiteral("create")) {
                event.id = operation.eventId;
                event.version = 1;
                event.status = activeStatus;
                event.title = string(operation.payload, QStringLiteral("title"));
                event.note = optionalString(operation.payload, QStringLiteral("note"));
                event.scheduledAt = *scheduled;
                event.originalAt = *scheduled;
                event.createdAt = receipt;
                account.visibility.insert(event.id,
                    Visibility { 1,
                        operation.payload.value(QStringLiteral("is_private")).boolValue().value_or(false) });
            } else {
                event.version += 1;
                if (operation.kind == QStringLiteral("edit")) {
                    if (const auto title = optionalString(operation.payload, QStringLiteral("title")))
                        event.title = *title;
                    if (const auto note = optionalString(operation.payload, QStringLiteral("note")))
                        event.note = note;
                    if (scheduled)
                        event.scheduledAt = *scheduled;
                } else {
                    event.status = operation.kind == QStringLiteral("complete") ? QStringLiteral("completed")
                                                                                : QStringLiteral("skipped");
                }
            }
            event.updatedAt = receipt;
            publishEvent(account, event);
            appendChange(account, QStringLiteral("activity"), operation.operationId,
                AccountJSON::Object { { QStringLiteral("id"), operation.operationId },
                    { QStringLiteral("event_id"), event.id }, { QStringLiteral("action"), operation.kind } });
        }
        return json(AccountJSON::Object { { QStringLiteral("batch_id"), batchId } });
    });
}

// E11
DoubleReply CloudDoubleService::changes(const DoubleRequest& request)
{
    noBody(request);
    Caller caller = authorise(request);
    Account& account = *caller.account;
    const auto cursorText = request.queryItem(u"cursor");
    if (!cursorText || request.query.count('&') > 0)
        refuse(422, "INVALID_INPUT");
    const auto cursor = m_cursors.constFind(*cursorText);
    if (cursor == m_cursors.constEnd() || cursor->userId != account.userId
        || cursor->dataGeneration != account.dataGeneration
        || now().secondsSince(cursor->issued) > m_options.cursorLifetime
        || cursor->position > account.changes.size())
        refuse(410, "CURSOR_EXPIRED");

    const std::int64_t from = cursor->position;
    // A feed without end: at its head another device always acts once more.
    if (account.endlessFeed && from == account.changes.size()) {
        const QString id = newId();
        appendChange(account, QStringLiteral("activity"), id,
            AccountJSON::Object { { QStringLiteral("id"), id }, { QStringLiteral("event_id"), newId() },
                { QStringLiteral("action"), QStringLiteral("edit") } });
    }
    const std::int64_t to = std::min<std::int64_t>(from + m_options.changesPageSize, account.changes.size());
    // Written member by member in key order, as AccountJSON would write them, with each payload's
    // kept text.
    JSONWriter page;
    page.beginObject();
    page.key("changes");
    page.beginArray();
    for (std::int64_t index = from; index < to; ++index) {
        const Change& change = account.changes[index];
        page.beginObject();
        page.member("entity_id", change.entityId);
        page.member("entity_type", change.entityType);
        if (!change.payload.isNull()) {
            page.key("payload");
            page.fragment(change.payloadText);
        }
        page.member("seq", text(change.seq));
        page.endObject();
    }
    page.endArray();
    page.member("data_generation", account.dataGeneration);
    page.key("has_more");
    page.boolean(account.endlessFeed || to < account.changes.size());
    page.member("next_cursor", issueCursor(account, to));
    page.member("through_seq", text(to));
    page.endObject();
    return DoubleReply { 200, page.take() };
}

// E12
DoubleReply CloudDoubleService::createSnapshot(const DoubleRequest& request)
{
    const Caller caller = authorise(request);
    if (!objectBody(request).isEmpty())
        refuse(422, "INVALID_INPUT");
    const Account& account = *caller.account;
    Snapshot snapshot;
    snapshot.id = newId();
    snapshot.userId = account.userId;
    snapshot.dataGeneration = account.dataGeneration;
    snapshot.head = account.changes.size();
    snapshot.created = now();
    snapshot.items.reserve(account.events.size());
    for (const Event& event : account.events)
        if (!account.rawEvents.contains(event.id))
            snapshot.items.append(
                event.recordText.isEmpty() ? eventRecord(event).toJson() : event.recordText);
    for (const QByteArray& raw : account.rawEvents)
        snapshot.items.append(raw);
    m_snapshots.insert(snapshot.id, snapshot);
    return json(AccountJSON::Object { { QStringLiteral("data_generation"), account.dataGeneration },
        { QStringLiteral("snapshot_id"), snapshot.id } });
}

// E13
DoubleReply CloudDoubleService::snapshotPage(const DoubleRequest& request, const QString& snapshotId)
{
    noBody(request);
    const Caller caller = authorise(request);
    Account& account = *caller.account;
    const auto snapshot = m_snapshots.find(snapshotId);
    if (snapshot == m_snapshots.end() || snapshot->userId != account.userId)
        refuse(404, "SNAPSHOT_NOT_FOUND");
    if (snapshot->dataGeneration != account.dataGeneration
        || now().secondsSince(snapshot->created) > m_options.snapshotLifetime)
        refuse(410, "SNAPSHOT_EXPIRED");
    int offset = 0;
    std::optional<QString> pageCursor;
    if (request.hasQuery) {
        pageCursor = request.queryItem(u"page_cursor");
        if (!pageCursor || request.query.count('&') > 0)
            refuse(422, "INVALID_INPUT");
        if (!snapshot->pageCursors.contains(*pageCursor))
            refuse(410, "SNAPSHOT_EXPIRED");
        offset = snapshot->pageCursors.value(*pageCursor);
    }
    if (account.loopingSnapshots) {
        // Two page cursors taking turns, each page with an event never seen before.
        const QString next = pageCursor.value_or(QString()) == u"loop/a" ? QStringLiteral("loop/b") : QStringLiteral("loop/a");
        snapshot->pageCursors.insert(next, offset);
        const QString at = timestamp(now());
        return json(AccountJSON::Object { { QStringLiteral("data_generation"), snapshot->dataGeneration },
            { QStringLiteral("snapshot_id"), snapshot->id },
            { QStringLiteral("items"),
                AccountJSON::Array { eventRecord(Event {
                    newId(), 1, QStringLiteral("迴圈"), std::nullopt, activeStatus, at, at, at, at, {} }) } },
            { QStringLiteral("next_page_cursor"), next } });
    }
    const int end = std::min<int>(offset + m_options.snapshotPageSize, snapshot->items.size());
    // In key order, as AccountJSON would write them, with the records' kept text.
    JSONWriter page;
    page.beginObject();
    page.member("data_generation", snapshot->dataGeneration);
    page.key("items");
    page.beginArray();
    for (int index = offset; index < end; ++index)
        page.fragment(snapshot->items[index]);
    page.endArray();
    const bool last = end >= snapshot->items.size();
    if (!last) {
        const QString next = QStringLiteral("p/%1+%2=").arg(end).arg(newToken().left(6));
        snapshot->pageCursors.insert(next, end);
        page.member("next_page_cursor", next);
    }
    page.member("snapshot_id", snapshot->id);
    if (last) {
        page.member("sync_cursor", issueCursor(account, snapshot->head));
        page.member("through_seq", text(snapshot->head));
    }
    page.endObject();
    return DoubleReply { 200, page.take() };
}

// Control.

QString CloudServiceDouble::bumpDataGeneration(const QString& subject)
{
    QMutexLocker lock(&m_mutex);
    auto& account = m_service->accountForSubject(subject);
    account.dataGeneration = newId();
    m_service->m_backend->setDataGeneration(account.userId, account.dataGeneration);
    account.events.clear();
    account.changes.clear();
    account.deletedEvents.clear();
    account.visibility.clear();
    return account.dataGeneration;
}

void CloudServiceDouble::expireCursors(const QString& subject)
{
    QMutexLocker lock(&m_mutex);
    const QString user = m_service->m_userBySubject.value(subject);
    auto& cursors = m_service->m_cursors;
    for (auto cursor = cursors.begin(); cursor != cursors.end();)
        cursor = cursor->userId == user ? cursors.erase(cursor) : std::next(cursor);
    auto& snapshots = m_service->m_snapshots;
    for (auto snapshot = snapshots.begin(); snapshot != snapshots.end();)
        snapshot = snapshot->userId == user ? snapshots.erase(snapshot) : std::next(snapshot);
}

void CloudServiceDouble::changeEvent(
    const QString& subject, const QString& eventId, const AccountJSON& members)
{
    QMutexLocker lock(&m_mutex);
    auto& account = m_service->accountForSubject(subject);
    const QString at = timestamp(m_service->now());
    const bool existing = account.events.contains(eventId);
    auto& event = account.events[eventId];
    if (existing) {
        event.version += 1;
    } else {
        event.id = eventId;
        event.status = activeStatus;
        event.scheduledAt = at;
        event.createdAt = at;
        account.visibility.insert(eventId, CloudDoubleService::Visibility {});
    }
    if (const auto title = members[QStringLiteral("title")].stringValue())
        event.title = *title;
    if (const auto note = members[QStringLiteral("note")].stringValue())
        event.note = note;
    if (const auto status = members[QStringLiteral("status")].stringValue())
        event.status = *status;
    if (const auto scheduled = members[QStringLiteral("scheduled_at")].stringValue())
        event.scheduledAt = *scheduled;
    if (!existing)
        event.originalAt = event.scheduledAt;
    const AccountJSON::Object given = members.objectValue().value_or(AccountJSON::Object());
    for (const char* member : { "original_at", "created_at", "updated_at" })
        if (given.contains(QLatin1String(member)))
            event.forcedTimestamps.insert(QLatin1String(member), given.value(QLatin1String(member)));
    event.updatedAt = at;
    m_service->publishEvent(account, event);
}

void CloudServiceDouble::setSyncFaults(const QString& subject, bool endlessFeed, bool loopingSnapshots)
{
    QMutexLocker lock(&m_mutex);
    auto& account = m_service->accountForSubject(subject);
    account.endlessFeed = endlessFeed;
    account.loopingSnapshots = loopingSnapshots;
}

void CloudServiceDouble::deleteEvent(const QString& subject, const QString& eventId)
{
    QMutexLocker lock(&m_mutex);
    auto& account = m_service->accountForSubject(subject);
    account.events.remove(eventId);
    account.rawEvents.remove(eventId);
    account.visibility.remove(eventId);
    account.deletedEvents.insert(eventId);
    m_service->appendChange(account, QStringLiteral("tombstone"), eventId, AccountJSON());
}

void CloudServiceDouble::appendRawChange(
    const QString& subject, const QString& entityType, const QString& entityId, const AccountJSON& payload)
{
    QMutexLocker lock(&m_mutex);
    auto& account = m_service->accountForSubject(subject);
    m_service->appendChange(account, entityType, entityId, payload);
    if (entityType == u"event")
        account.rawEvents.insert(entityId, account.changes.last().payloadText);
}

AccountJSON CloudServiceDouble::event(const QString& subject, const QString& eventId) const
{
    QMutexLocker lock(&m_mutex);
    const auto* account = m_service->findAccount(subject);
    if (!account || !account->events.contains(eventId))
        return {};
    return CloudDoubleService::eventRecord(account->events.value(eventId));
}

QString CloudServiceDouble::acknowledgedCursor(const QString& subject, const QString& installationId) const
{
    QMutexLocker lock(&m_mutex);
    return m_service->m_backend->acknowledgedCursor(deviceId(subject, installationId));
}

}
