#include "PlannerCoding.h"

#include "PlannerError.h"
#include "UuidText.h"

namespace prane::PlannerCoding {

using namespace JSONRead;

namespace {

    void writeUuid(JSONWriter& writer, const QUuid& uuid)
    {
        // toString without braces is 36 ASCII characters; upper case by hand avoids a QString pass.
        QByteArray text = uuid.toByteArray(QUuid::WithoutBraces);
        for (char& c : text) {
            if (c >= 'a' && c <= 'f')
                c = char(c - 'a' + 'A');
        }
        writer.asciiString(std::string_view(text.constData(), size_t(text.size())));
    }

    Date readDate(Element element, std::string_view what) { return Date(number(element, what)); }

    template <typename T, typename Read>
    std::optional<T> optionalMember(Object object, std::string_view key, Read read)
    {
        if (const auto value = member(object, key))
            return read(*value, key);
        return std::nullopt;
    }

    TaskState readState(Element element)
    {
        const auto state = taskStateFromRawValue(string(element, "state"));
        if (!state)
            fail("unknown state", "state");
        return *state;
    }

}

void write(JSONWriter& writer, const PlanItem& item)
{
    writer.beginObject();
    writer.key("createdAt");
    writer.number(item.createdAt.secondsSinceReferenceDate());
    writer.key("id");
    writeUuid(writer, item.id);
    if (item.lastScheduleAction)
        writer.member("lastScheduleAction", *item.lastScheduleAction);
    writer.member("note", item.note);
    writer.key("originalAt");
    writer.number(item.originalAt.secondsSinceReferenceDate());
    if (item.scheduleRevision) {
        writer.key("scheduleRevision");
        writer.integer(*item.scheduleRevision);
    }
    writer.key("scheduledAt");
    writer.number(item.scheduledAt.secondsSinceReferenceDate());
    writer.key("state");
    writer.string(rawValue(item.state));
    if (item.statusChangedAt) {
        writer.key("statusChangedAt");
        writer.number(item.statusChangedAt->secondsSinceReferenceDate());
    }
    writer.member("title", item.title);
    if (item.updatedAt) {
        writer.key("updatedAt");
        writer.number(item.updatedAt->secondsSinceReferenceDate());
    }
    writer.endObject();
}

void write(JSONWriter& writer, const Activity& activity)
{
    writer.beginObject();
    writer.member("action", activity.action);
    if (activity.after) {
        writer.key("after");
        write(writer, *activity.after);
    }
    writer.key("at");
    writer.number(activity.at.secondsSinceReferenceDate());
    if (activity.before) {
        writer.key("before");
        write(writer, *activity.before);
    }
    writer.key("id");
    writeUuid(writer, activity.id);
    writer.key("itemID");
    writeUuid(writer, activity.itemID);
    if (activity.source) {
        writer.key("source");
        writer.string(rawValue(*activity.source));
    }
    writer.member("title", activity.title);
    writer.endObject();
}

void write(JSONWriter& writer, const ConversationReceipt& receipt)
{
    writer.beginObject();
    writer.member("digest", receipt.digest);
    writer.key("itemIDs");
    writer.beginArray();
    for (const QUuid& id : receipt.itemIDs)
        writeUuid(writer, id);
    writer.endArray();
    writer.key("requestID");
    writeUuid(writer, receipt.requestID);
    writer.endObject();
}

void write(JSONWriter& writer, const DesktopBatch& batch)
{
    writer.beginObject();
    writer.key("body");
    writer.value(batch.body);
    if (batch.error)
        writer.member("error", *batch.error);
    writer.member("id", batch.id);
    writer.endObject();
}

void write(JSONWriter& writer, const DesktopCloudState& state)
{
    writer.beginObject();
    writer.member("deviceID", state.deviceID);
    writer.member("generation", state.generation);
    writer.key("outbox");
    writer.beginArray();
    for (const DesktopBatch& batch : state.outbox)
        write(writer, batch);
    writer.endArray();
    writer.key("remote");
    writer.beginObject();
    for (auto it = state.remote.cbegin(); it != state.remote.cend(); ++it) {
        writer.key(it.key());
        writer.value(it.value());
    }
    writer.endObject();
    writer.member("userID", state.userID);
    writer.key("validateMarker");
    writer.integer(state.validateMarker);
    writer.endObject();
}

void write(JSONWriter& writer, const Planner& planner)
{
    writer.beginObject();
    writer.key("activities");
    writer.beginArray();
    for (const Activity& activity : planner.activities)
        write(writer, activity);
    writer.endArray();
    if (planner.cloud) {
        writer.key("cloud");
        write(writer, *planner.cloud);
    }
    writer.key("conversationReceipts");
    writer.beginArray();
    for (const ConversationReceipt& receipt : planner.conversationReceipts)
        write(writer, receipt);
    writer.endArray();
    writer.key("items");
    writer.beginArray();
    for (const PlanItem& item : planner.items)
        write(writer, item);
    writer.endArray();
    writer.key("version");
    writer.integer(planner.version);
    writer.endObject();
}

PlanItem readItem(Element element)
{
    const Object fields = object(element, "item");
    PlanItem item;
    item.id = uuid(required(fields, "id"), "id");
    item.title = string(required(fields, "title"), "title");
    item.note = string(required(fields, "note"), "note");
    item.scheduledAt = readDate(required(fields, "scheduledAt"), "scheduledAt");
    item.originalAt = readDate(required(fields, "originalAt"), "originalAt");
    item.state = readState(required(fields, "state"));
    item.createdAt = readDate(required(fields, "createdAt"), "createdAt");
    item.scheduleRevision = optionalMember<std::int64_t>(fields, "scheduleRevision", integer);
    item.updatedAt = optionalMember<Date>(fields, "updatedAt", readDate);
    item.statusChangedAt = optionalMember<Date>(fields, "statusChangedAt", readDate);
    item.lastScheduleAction = optionalMember<QString>(fields, "lastScheduleAction", string);
    return item;
}

Activity readActivity(Element element)
{
    const Object fields = object(element, "activity");
    Activity activity;
    activity.id = uuid(required(fields, "id"), "id");
    activity.itemID = uuid(required(fields, "itemID"), "itemID");
    activity.title = string(required(fields, "title"), "title");
    activity.action = string(required(fields, "action"), "action");
    activity.at = readDate(required(fields, "at"), "at");
    if (const auto source = member(fields, "source")) {
        activity.source = activitySourceFromRawValue(string(*source, "source"));
        if (!activity.source)
            fail("unknown source", "source");
    }
    if (const auto before = member(fields, "before"))
        activity.before = readItem(*before);
    if (const auto after = member(fields, "after"))
        activity.after = readItem(*after);
    return activity;
}

ConversationReceipt readReceipt(Element element)
{
    const Object fields = object(element, "receipt");
    ConversationReceipt receipt;
    receipt.requestID = uuid(required(fields, "requestID"), "requestID");
    receipt.digest = string(required(fields, "digest"), "digest");
    for (const Element id : array(required(fields, "itemIDs"), "itemIDs"))
        receipt.itemIDs.append(uuid(id, "itemIDs"));
    return receipt;
}

DesktopBatch readBatch(Element element)
{
    const Object fields = object(element, "batch");
    DesktopBatch batch;
    batch.id = string(required(fields, "id"), "id");
    batch.body = accountJSON(required(fields, "body"));
    batch.error = optionalMember<QString>(fields, "error", string);
    return batch;
}

DesktopCloudState readCloudState(Element element)
{
    const Object fields = object(element, "cloud");
    DesktopCloudState state;
    state.userID = string(required(fields, "userID"), "userID");
    state.deviceID = string(required(fields, "deviceID"), "deviceID");
    state.generation = string(required(fields, "generation"), "generation");
    for (const auto field : object(required(fields, "remote"), "remote"))
        state.remote.insert(
            QString::fromUtf8(field.key.data(), qsizetype(field.key.size())), accountJSON(field.value));
    for (const Element batch : array(required(fields, "outbox"), "outbox"))
        state.outbox.append(readBatch(batch));
    state.validateMarker = integer(required(fields, "validateMarker"), "validateMarker");
    return state;
}

Planner readPlanner(Element element)
{
    const Object fields = object(element, "planner");
    Planner planner;
    planner.version = integer(required(fields, "version"), "version");
    if (planner.version < 1 || planner.version > 4)
        throw PlannerError(PlannerError::unsupportedVersion);

    const Array items = array(required(fields, "items"), "items");
    planner.items.reserve(qsizetype(items.size()));
    for (const Element item : items)
        planner.items.append(readItem(item));
    const Array activities = array(required(fields, "activities"), "activities");
    planner.activities.reserve(qsizetype(activities.size()));
    for (const Element activity : activities)
        planner.activities.append(readActivity(activity));
    if (planner.version >= 3) {
        for (const Element receipt : array(required(fields, "conversationReceipts"), "conversationReceipts"))
            planner.conversationReceipts.append(readReceipt(receipt));
    }
    if (planner.version == 4) {
        planner.cloud = readCloudState(required(fields, "cloud"));
        planner.cloud->validate();
    }

    QSet<QUuid> seen;
    seen.reserve(planner.items.size());
    for (const PlanItem& item : planner.items) {
        if (seen.contains(item.id))
            throw PlannerError(PlannerError::invalidData);
        seen.insert(item.id);
    }
    seen.clear();
    seen.reserve(planner.activities.size());
    for (const Activity& activity : planner.activities) {
        if (seen.contains(activity.id))
            throw PlannerError(PlannerError::invalidData);
        seen.insert(activity.id);
    }
    seen.clear();
    for (const ConversationReceipt& receipt : planner.conversationReceipts) {
        if (seen.contains(receipt.requestID))
            throw PlannerError(PlannerError::invalidData);
        seen.insert(receipt.requestID);
    }
    return planner;
}

}
