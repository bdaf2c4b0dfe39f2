/*
 * Turns the service's JSON answers into typed pages for the replica, and builds the cursor and
 * snapshot paths it asks with. Failures fall in two classes: a broken page envelope, sequence or
 * snapshot identity throws, while one unusable record is normally counted and passed over. The
 * readers keep no state of their own; the caller passes in the sequence or stage reached so far,
 * and each page is checked against it. A throw leaves before a result is returned, so a refused
 * page hands over none of its changes.
 */
#include "sync/SyncWire.h"

#include "planner-core/CloudEvent.h"
#include "planner-core/PlanItem.h"
#include "sync/ReplicaError.h"
#include "wire/UnicodeText.h"
#include "wire/UuidText.h"

#include <QUrl>

#include <limits>

namespace prane::SyncWire {

namespace {

    [[noreturn]] void refuse() { throw ReplicaError(ReplicaError::invalidData); }

    // A JSON number fails here too, because decimal() reads only strings.
    std::int64_t requireDecimal(const AccountJSON& value)
    {
        const auto number = decimal(value);
        if (!number)
            refuse();
        return *number;
    }

    QString requireString(const AccountJSON& value)
    {
        auto text = value.stringValue();
        if (!text)
            refuse();
        return std::move(*text);
    }

    bool isTimestamp(const AccountJSON& value)
    {
        const auto text = value.stringValue();
        return text && CloudEvent::parseTimestamp(*text);
    }

    // Collects one change into `page`; false, collecting nothing, for one that breaks its rule.
    bool takeChange(const AccountJSON& change, ChangesPage& page)
    {
        // Without both fields the change can be neither filed nor marked, so it only adds to the
        // skipped count.
        const auto entityID = change.value(QStringLiteral("entity_id")).stringValue();
        const auto entityType = change.value(QStringLiteral("entity_type")).stringValue();
        if (!entityID || !entityType)
            return false;
        const AccountJSON payload = change.value(QStringLiteral("payload"));
        if (*entityType == u"event") {
            const QString key = eventKey(*entityID);
            // The payload's id must match entity_id letter for letter, although the key it is
            // stored under is lower-cased.
            if (!isRemoteEvent(payload, *entityID)) {
                // An event the planner cannot take: the record held before stays, and the event
                // is marked.
                if (UuidText::isValid(*entityID))
                    page.refused.insert(key);
                return false;
            }
            page.events.insert(key, payload);
            // A good change after a bad one for the same key clears the mark; in the reverse order
            // the earlier record stays in events and the key is marked.
            page.refused.remove(key);
        } else if (*entityType == u"activity") {
            if (payload.value(QStringLiteral("id")).stringValue() != entityID)
                return false;
            // Activity keys keep the letter case they came with, unlike event keys.
            page.activities.insert(*entityID, payload);
        } else if (*entityType == u"tombstone") {
            // A deletion is applied or the page refused, never passed over.
            if (!payload.isNull())
                refuse();
            // An empty value stands for a deletion and replaces any record of this key taken
            // earlier in the page.
            page.events.insert(eventKey(*entityID), std::nullopt);
            page.refused.remove(eventKey(*entityID));
        } else {
            return false;
        }
        return true;
    }

}

std::optional<std::int64_t> decimal(const AccountJSON& value)
{
    const auto text = value.stringValue();
    if (!text)
        return std::nullopt;
    QStringView digits = *text;
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.sliced(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    // Accumulated as a negative number, whose range reaches the minimum.
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    std::int64_t result = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tests before multiplying, since signed overflow is undefined. With result at
        // -922337203685477580, a next digit of 8 lands exactly on the minimum and passes, while 9
        // would go one below it and is rejected.
        if (result < minimum / 10 || result * 10 < minimum + digit)
            return std::nullopt;
        result = result * 10 - digit;
    }
    if (negative)
        return result;
    // "9223372036854775808" without a minus gets this far, but the minimum has no positive
    // counterpart, so negating it would overflow.
    if (result == minimum)
        return std::nullopt;
    return -result;
}

QString encodeCursor(const QString& cursor)
{
    // Without the include list, "-", ".", "_" and "~" would stay bare. QUrl decodes those four
    // again when the path is set, so they still go out bare; RFC 3986 (2.3) makes both spellings
    // of an unreserved character the same, so the service reads the same cursor.
    return QString::fromLatin1(QUrl::toPercentEncoding(cursor, QByteArray(), QByteArrayLiteral("-._~")));
}

QString eventKey(const QString& id) { return id.toLower(); }

bool isRemoteEvent(const AccountJSON& record, const QString& id)
{
    if (record.value(QStringLiteral("id")).stringValue() != id || !UuidText::isValid(id))
        return false;
    const auto version = decimal(record.value(QStringLiteral("version")));
    if (!version || *version < 1)
        return false;
    const auto title = record.value(QStringLiteral("title")).stringValue();
    if (!title)
        return false;
    // A missing or non-string status becomes empty text, which matches none of the accepted
    // values.
    const QString status = record.value(QStringLiteral("status")).stringValue().value_or(QString());
    if (status != u"active" && status != u"completed" && status != u"skipped" && status != u"legacy_missed")
        return false;
    // What the planner needs to take the event, so that one record cannot stop every later apply;
    // and no text longer than any client writes (clients send the title trimmed).
    return isTimestamp(record.value(QStringLiteral("scheduled_at")))
        && isTimestamp(record.value(QStringLiteral("original_at")))
        && isTimestamp(record.value(QStringLiteral("created_at")))
        && UnicodeText::withinLength(*title, PlanItem::maximumTitleLength)
        && UnicodeText::withinLength(record.value(QStringLiteral("note")).stringValue().value_or(QString()),
            PlanItem::maximumNoteLength);
}

void validateRemoteEvent(const AccountJSON& record, const QString& id)
{
    if (!isRemoteEvent(record, id))
        refuse();
}

ChangesPage readChangesPage(const AccountJSON& page, std::int64_t sequence)
{
    const auto changes = page.value(QStringLiteral("changes")).arrayValue();
    if (!changes)
        refuse();
    ChangesPage result;
    result.throughSequence = requireDecimal(page.value(QStringLiteral("through_seq")));
    result.nextCursor = requireString(page.value(QStringLiteral("next_cursor")));
    const auto hasMore = page.value(QStringLiteral("has_more")).boolValue();
    if (!hasMore)
        refuse();
    result.hasMore = *hasMore;

    std::int64_t previous = sequence;
    for (const AccountJSON& change : *changes) {
        const auto seq = decimal(change.value(QStringLiteral("seq")));
        // The test against the maximum comes first so that previous + 1 cannot overflow. After
        // sequence 41, "42" then "43" pass, but "42" then "44" refuses the page, as a gap could
        // hide a change.
        if (!seq || previous == std::numeric_limits<std::int64_t>::max() || *seq != previous + 1)
            refuse();
        // Moved on before the change is taken, so a skipped change still uses up its number.
        previous = *seq;
        if (!takeChange(change, result))
            ++result.skipped;
    }
    // An empty page passes only if through_seq repeats the sequence passed in and no more is
    // promised; otherwise the pull would ask again without progress.
    if (result.throughSequence != previous || (result.hasMore && changes->isEmpty()))
        refuse();
    return result;
}

QString snapshotPagePath(const SnapshotStage& stage)
{
    QString path = QStringLiteral("sync/snapshots/") + stage.id;
    if (stage.page)
        path += QStringLiteral("?page_cursor=") + encodeCursor(*stage.page);
    return path;
}

SnapshotPage readSnapshotPage(const AccountJSON& page, const SnapshotStage& stage)
{
    if (page.value(QStringLiteral("snapshot_id")).stringValue() != stage.id)
        refuse();
    const auto items = page.value(QStringLiteral("items")).arrayValue();
    if (!items)
        refuse();
    SnapshotPage result;
    for (const AccountJSON& item : *items) {
        const auto id = item.value(QStringLiteral("id")).stringValue();
        // With no id there is no key to report, so the item is only counted.
        if (!id) {
            ++result.skipped;
            continue;
        }
        const QString key = eventKey(*id);
        // Tested before the record check, so even a malformed second copy of a collected key
        // refuses the page.
        if (stage.events.contains(key) || result.events.contains(key))
            refuse();
        if (!isRemoteEvent(item, *id)) {
            ++result.skipped;
            // The key may not be UUID text; loadSnapshot filters for that before marking it
            // refused.
            result.skippedKeys.append(key);
            continue;
        }
        result.events.insert(key, item);
    }
    if (const auto next = page.value(QStringLiteral("next_page_cursor")).stringValue()) {
        // On the first page stage.page is empty and cannot equal next. Later, a repeated cursor
        // would fetch the same page again.
        if (items->isEmpty() || next == stage.page)
            refuse();
        result.nextPage = *next;
        // The sync cursor and sequence stay at their defaults here, so callers must test nextPage
        // before reading them.
        return result;
    }
    result.syncCursor = requireString(page.value(QStringLiteral("sync_cursor")));
    result.throughSequence = requireDecimal(page.value(QStringLiteral("through_seq")));
    // decimal() accepts a minus sign, so the lower bound needs its own check; this value becomes
    // the sequence the next changes page is counted from.
    if (result.throughSequence < 0)
        refuse();
    return result;
}

}
