/*
 * Converts the replica's stored state between a Content value and JSON bytes, and judges whether a
 * decoded one fits the account that opens it. encode() and decode() mirror each other, with
 * matching write and read helpers for the nested parts, and whether logs is set picks the layout
 * for the top level and the stage alike. decode() looks only at the shape of the JSON, so check()
 * has to run on its result before the values are relied on. In the split layout the records still
 * have to be read from the logs after that.
 */
#include "sync/ReplicaStateFile.h"

#include "sync/ReplicaError.h"
#include "wire/JSONReader.h"
#include "wire/JSONWriter.h"
#include "wire/UuidText.h"

#include <QSet>

namespace prane::ReplicaStateFile {

namespace {

    using namespace JSONRead;

    // Writes {} for an empty map instead of leaving the member out, because readRecords() requires
    // it.
    void writeRecords(JSONWriter& writer, std::string_view key, const QMap<QString, AccountJSON>& records)
    {
        writer.key(key);
        writer.beginObject();
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            writer.key(it.key());
            writer.value(it.value());
        }
        writer.endObject();
    }

    // Sorted, so equal sets write equal bytes; nothing for an empty set.
    void writeKeys(JSONWriter& writer, std::string_view key, const QSet<QString>& keys)
    {
        if (keys.isEmpty())
            return;
        QStringList sorted(keys.cbegin(), keys.cend());
        sorted.sort();
        writer.key(key);
        writer.beginArray();
        for (const QString& text : std::as_const(sorted))
            writer.string(text);
        writer.endArray();
    }

    void writeBatch(JSONWriter& writer, const PendingBatch& batch)
    {
        writer.beginObject();
        writer.key("body");
        writer.value(batch.body);
        // Left out when unset, and optionalString() turns the missing member back into an unset
        // value.
        if (batch.errorCode)
            writer.member("errorCode", *batch.errorCode);
        writer.member("id", batch.id);
        writer.member("state", batch.state);
        writer.endObject();
    }

    // inlineRecords has to match the layout of the whole file: decode() derives the flag for
    // readStage() from logs, and an inline stage without events is refused.
    void writeStage(JSONWriter& writer, const SnapshotStage& stage, bool inlineRecords)
    {
        writer.beginObject();
        if (inlineRecords)
            writeRecords(writer, "events", stage.events);
        writer.member("id", stage.id);
        if (stage.page)
            writer.member("page", *stage.page);
        writeKeys(writer, "refused", stage.refused);
        writer.endObject();
    }

    void writeLog(JSONWriter& writer, std::string_view key, const std::optional<LogRef>& log)
    {
        // An unset log writes no member at all, which readLog() gives back as unset. That differs
        // from a log of length 0, which still has a name.
        if (!log)
            return;
        writer.key(key);
        writer.beginObject();
        writer.key("length");
        writer.integer(log->length);
        writer.member("name", log->name);
        writer.endObject();
    }

    void writeLogs(JSONWriter& writer, const Logs& logs)
    {
        writer.key("logs");
        writer.beginObject();
        writeLog(writer, "activities", logs.activities);
        writeLog(writer, "events", logs.events);
        writeLog(writer, "stage", logs.stage);
        writer.endObject();
    }

    std::optional<LogRef> readLog(Object fields, std::string_view key)
    {
        const auto element = member(fields, key);
        if (!element)
            return std::nullopt;
        const Object log = object(*element, key);
        return LogRef { string(required(log, "name"), "name"), integer(required(log, "length"), "length") };
    }

    QMap<QString, AccountJSON> readRecords(Object fields, std::string_view key)
    {
        QMap<QString, AccountJSON> records;
        // A key that occurs twice keeps its last value, since insert() replaces the earlier one.
        for (const auto field : object(required(fields, key), key))
            records.insert(JSONRead::text(field.key), accountJSON(field.value));
        return records;
    }

    QSet<QString> readKeys(Object fields, std::string_view key)
    {
        QSet<QString> keys;
        // A missing member is an empty set, the counterpart of writeKeys() writing nothing for
        // one.
        if (const auto element = member(fields, key))
            for (const Element text : array(*element, key))
                keys.insert(string(text, key));
        return keys;
    }

    std::optional<QString> optionalString(Object fields, std::string_view key)
    {
        if (const auto element = member(fields, key))
            return string(*element, key);
        return std::nullopt;
    }

    PendingBatch readBatch(Element element)
    {
        const Object fields = object(element, "outbox");
        PendingBatch batch;
        batch.id = string(required(fields, "id"), "id");
        // Any JSON value, null included; the invariants judge it.
        Element body;
        // get() returns a nonzero error code when the key is absent, so only a missing body fails
        // here.
        if (fields.at_key("body").get(body))
            fail("missing member", "body");
        batch.body = accountJSON(body);
        batch.state = string(required(fields, "state"), "state");
        batch.errorCode = optionalString(fields, "errorCode");
        return batch;
    }

    SnapshotStage readStage(Element element, bool inlineRecords)
    {
        const Object fields = object(element, "snapshot");
        SnapshotStage stage;
        stage.id = string(required(fields, "id"), "id");
        stage.page = optionalString(fields, "page");
        stage.refused = readKeys(fields, "refused");
        if (inlineRecords)
            stage.events = readRecords(fields, "events");
        return stage;
    }

}

QByteArray encode(const Content& content)
{
    const ReplicaState& state = content.state;
    JSONWriter writer(JSONFormat::compact);
    const bool inlineRecords = !content.logs;
    // Members go out in alphabetical order, here and in the helpers, whatever the order of the
    // struct fields. A new member goes in at its sorted place to keep that order.
    writer.beginObject();
    if (inlineRecords)
        writeRecords(writer, "activities", state.activities);
    // Written only when true; decode() leaves the default false for a missing member, just as it
    // leaves 0 for recordsSkipped.
    if (content.cacheRebuilt) {
        writer.key("cacheRebuilt");
        writer.boolean(true);
    }
    if (state.cursor)
        writer.member("cursor", *state.cursor);
    writer.member("deviceID", state.deviceID);
    if (inlineRecords)
        writeRecords(writer, "events", state.events);
    writer.member("generation", state.generation);
    writer.key("lastSyncComplete");
    writer.boolean(state.lastSyncComplete);
    if (content.logs)
        writeLogs(writer, *content.logs);
    writer.key("outbox");
    writer.beginArray();
    for (const PendingBatch& batch : state.outbox)
        writeBatch(writer, batch);
    writer.endArray();
    if (content.recordsSkipped > 0) {
        writer.key("recordsSkipped");
        writer.integer(content.recordsSkipped);
    }
    writeKeys(writer, "refused", state.refused);
    writer.key("sequence");
    writer.integer(state.sequence);
    if (content.snapshot) {
        writer.key("snapshot");
        writeStage(writer, *content.snapshot, inlineRecords);
    }
    writer.member("userID", state.userID);
    writer.key("version");
    writer.integer(state.version);
    writer.endObject();
    return writer.take();
}

Content decode(const QByteArray& bytes)
{
    const JSONDocument document(bytes);
    const Object fields = object(document.root(), "state");
    Content content;
    ReplicaState& state = content.state;
    state.version = integer(required(fields, "version"), "version");
    state.userID = string(required(fields, "userID"), "userID");
    state.deviceID = string(required(fields, "deviceID"), "deviceID");
    state.generation = string(required(fields, "generation"), "generation");
    // The presence of logs alone decides the layout. An empty object still means the split one: no
    // log is named, and events and activities are not looked for. Without logs, both are required.
    if (const auto logs = member(fields, "logs")) {
        const Object members = object(*logs, "logs");
        // Logs is filled by position, so the calls follow the order of its fields, not the order
        // in which writeLogs() writes them. All three have the same type, and a swap would
        // compile.
        content.logs
            = Logs { readLog(members, "events"), readLog(members, "activities"), readLog(members, "stage") };
    } else {
        state.events = readRecords(fields, "events");
        state.activities = readRecords(fields, "activities");
    }
    // The array keeps the order of the list in both directions, so the queued batches come back in
    // the order they had.
    for (const Element batch : array(required(fields, "outbox"), "outbox"))
        state.outbox.append(readBatch(batch));
    state.cursor = optionalString(fields, "cursor");
    state.sequence = integer(required(fields, "sequence"), "sequence");
    // Comes after logs has been read, because that tells whether the stage carries its own events.
    if (const auto stage = member(fields, "snapshot"))
        content.snapshot = readStage(*stage, !content.logs);
    state.lastSyncComplete = boolean(required(fields, "lastSyncComplete"), "lastSyncComplete");
    state.refused = readKeys(fields, "refused");
    if (const auto rebuilt = member(fields, "cacheRebuilt"))
        content.cacheRebuilt = boolean(*rebuilt, "cacheRebuilt");
    if (const auto skipped = member(fields, "recordsSkipped"))
        content.recordsSkipped = integer(*skipped, "recordsSkipped");
    return content;
}

void check(const Content& content, const QString& userID, const QString& deviceID, const QString& generation)
{
    const ReplicaState& state = content.state;
    // Tested first, so that a decoded file of another format version is reported as that and not
    // as another account's or as broken data.
    if (state.version != 1)
        throw ReplicaError(ReplicaError::unsupportedVersion);
    if (state.userID != userID || state.deviceID != deviceID || state.generation != generation)
        throw ReplicaError(ReplicaError::accountMismatch);
    if (state.sequence < 0)
        throw ReplicaError(ReplicaError::invalidData);
    QSet<QString> ids;
    for (const PendingBatch& batch : state.outbox)
        ids.insert(batch.id);
    // The set drops repeats: the ids x, y, x leave 2 entries against 3 batches.
    if (ids.size() != state.outbox.size())
        throw ReplicaError(ReplicaError::invalidData);
    for (const PendingBatch& batch : state.outbox) {
        if (batch.state != u"pending" && batch.state != u"accepted" && batch.state != u"needs_resolution")
            throw ReplicaError(ReplicaError::invalidData);
        // Each body carries its own generation, so it is compared separately: the state's
        // generation can match while a queued body was made for another one.
        if (batch.body.value(QStringLiteral("data_generation")).stringValue() != generation)
            throw ReplicaError(ReplicaError::invalidData);
    }
    // The stage's id goes into a request path unencoded.
    if (content.snapshot && !UuidText::isValid(content.snapshot->id))
        throw ReplicaError(ReplicaError::invalidData);
    if (content.logs) {
        const Logs& logs = *content.logs;
        // RecordLog::read() sizes its buffer from the length, so a negative one has to be stopped
        // before it gets there.
        for (const auto& log : { logs.events, logs.activities, logs.stage })
            if (log && log->length < 0)
                throw ReplicaError(ReplicaError::invalidData);
        // The reverse passes: a stage without a log is one that holds no records. A stage log
        // without a stage would hold events that belong to no snapshot id.
        if (logs.stage && !content.snapshot)
            throw ReplicaError(ReplicaError::invalidData);
    }
}

}
