/*
 * Turns a planner and its parts into JSON and back. The `write` overloads call one another from
 * the planner down to items and batches, put fixed members in ascending byte order of their names,
 * and leave out optional ones that are unset. `readPlanner` checks the version first, takes items
 * and activities through one `Reader` that shares repeated texts, and refuses duplicate ids at the
 * end. `encodeEntry` gives one activity as it stands inside the planner's array, which lets the
 * planner be written from kept texts instead of encoding its whole history again.
 */
#include "planner-core/PlannerCoding.h"

#include "planner-core/PlannerError.h"
#include "wire/UuidText.h"

#include <array>
#include <vector>

namespace prane::PlannerCoding {

using namespace JSONRead;

namespace {

    void writeUuid(JSONWriter& writer, const QUuid& uuid) { writer.uuid(uuid); }

    // Containers open around an element of the "activities" array: the planner and the array.
    constexpr int entryDepth = 2;

    // Dates are stored as plain numbers, the seconds since the reference date that the writers
    // take from secondsSinceReferenceDate().
    Date readDate(Element element, std::string_view what) { return Date(number(element, what)); }

    // An absent member gives an empty optional, while one that is found must satisfy `read`. The
    // key is passed on so that an error can name the member.
    template <typename T, typename Read>
    std::optional<T> optionalMember(Object object, std::string_view key, Read read)
    {
        if (const auto value = member(object, key))
            return read(*value, key);
        return std::nullopt;
    }

    // Reads the many items and entries of a planner: each object's members in one pass, and the
    // texts that repeat from entry to entry (the title in the entry and both copies) converted once.
    class Reader {
    public:
        // Reuses one of the last eight conversions when the bytes are equal. A title that stands
        // in the entry, in `before` and in `after` is asked for three times but converted once,
        // unless eight other texts push it out in between; the QStrings then share their data.
        QString text(Element element, std::string_view what)
        {
            std::string_view utf8;
            if (element.get_string().get(utf8))
                fail("expected a string", what);
            // string_view's comparison, unlike memcmp, takes the null pointer of an empty view.
            for (const Recent& recent : m_recent) {
                if (recent.utf8 == utf8)
                    return recent.text;
            }
            // Slots are refilled in turn, so the oldest conversion is replaced first even if it
            // was just used. Eight divides the range of size_t, so a wrap of the counter does not
            // disturb the turn.
            Recent& slot = m_recent[m_next++ % m_recent.size()];
            slot.utf8 = utf8;
            slot.text = JSONRead::text(utf8);
            return slot.text;
        }

        PlanItem item(Element element);
        Activity activity(Element element);

    private:
        struct Recent {
            // Does not own its bytes, which belong to the parsed document, so a Reader must not be
            // used after that document is gone.
            std::string_view utf8;
            QString text;
        };
        // An unfilled slot pairs an empty view with an empty text, so a match on it still gives
        // the right result.
        std::array<Recent, 8> m_recent;
        size_t m_next = 0;
    };

    // An unknown state stops the reading instead of falling back to a default, which would
    // silently change the item. `fail` does not return, so nothing follows the last call.
    TaskState readState(Element element)
    {
        std::string_view raw;
        if (element.get_string().get(raw))
            fail("expected a string", "state");
        const QLatin1StringView text(raw.data(), qsizetype(raw.size()));
        for (TaskState state : TaskStates::allCases) {
            if (rawValue(state) == text)
                return state;
        }
        fail("unknown state", "state");
    }

    // Marks a required member as read; null is refused here, a missing one after the loop.
    void requireValue(Element value, std::string_view key, unsigned bit, unsigned& seen)
    {
        if (value.is_null())
            fail("null member", key);
        seen |= bit;
    }

    // `keys` must stand in the order of the bits passed to `requireValue`, because the bit doubles
    // from key to key. With 127 expected and 119 seen, bits 1, 2 and 4 are set but 8 is not, so
    // the fourth key, scheduledAt, is reported.
    void requireAll(unsigned seen, unsigned all, std::initializer_list<std::string_view> keys)
    {
        if (seen == all)
            return;
        unsigned bit = 1;
        for (std::string_view key : keys) {
            if (!(seen & bit))
                fail("missing member", key);
            bit <<= 1;
        }
    }

    // Accepts the members in whatever order they come. A name given twice keeps its last value; an
    // unknown name is ignored and therefore gone when the planner is written again.
    PlanItem Reader::item(Element element)
    {
        PlanItem item;
        unsigned seen = 0;
        for (const auto field : object(element, "item")) {
            const std::string_view key = field.key;
            const Element value = field.value;
            if (key == "id") {
                requireValue(value, key, 1, seen);
                item.id = uuid(value, key);
            } else if (key == "title") {
                requireValue(value, key, 2, seen);
                item.title = text(value, key);
            } else if (key == "note") {
                requireValue(value, key, 4, seen);
                item.note = text(value, key);
            } else if (key == "scheduledAt") {
                requireValue(value, key, 8, seen);
                item.scheduledAt = readDate(value, key);
            } else if (key == "originalAt") {
                requireValue(value, key, 16, seen);
                item.originalAt = readDate(value, key);
            } else if (key == "state") {
                requireValue(value, key, 32, seen);
                item.state = readState(value);
            } else if (key == "createdAt") {
                requireValue(value, key, 64, seen);
                item.createdAt = readDate(value, key);
            } else if (value.is_null()) {
                // This test has to come after the required names, which refuse null, and before
                // the optional ones, for which null means the same as absent.
                continue;
            } else if (key == "scheduleRevision") {
                item.scheduleRevision = integer(value, key);
            } else if (key == "updatedAt") {
                item.updatedAt = readDate(value, key);
            } else if (key == "statusChangedAt") {
                item.statusChangedAt = readDate(value, key);
            } else if (key == "lastScheduleAction") {
                item.lastScheduleAction = text(value, key);
            }
        }
        // 127 is the sum of the seven bits used above. An eighth required member would take bit
        // 128, the last place in this list and a sum of 255.
        requireAll(seen, 127, { "id", "title", "note", "scheduledAt", "originalAt", "state", "createdAt" });
        return item;
    }

    // Works like `Reader::item`, with bits of its own: five required members, which sum to 31.
    Activity Reader::activity(Element element)
    {
        Activity activity;
        unsigned seen = 0;
        for (const auto field : object(element, "activity")) {
            const std::string_view key = field.key;
            const Element value = field.value;
            if (key == "id") {
                requireValue(value, key, 1, seen);
                activity.id = uuid(value, key);
            } else if (key == "itemID") {
                requireValue(value, key, 2, seen);
                activity.itemID = uuid(value, key);
            } else if (key == "title") {
                requireValue(value, key, 4, seen);
                activity.title = text(value, key);
            } else if (key == "action") {
                requireValue(value, key, 8, seen);
                activity.action = text(value, key);
            } else if (key == "at") {
                requireValue(value, key, 16, seen);
                activity.at = readDate(value, key);
            } else if (value.is_null()) {
                continue;
            } else if (key == "source") {
                // An unknown source is an error and not the same as none; reading it as none would
                // drop it at the next write.
                activity.source = activitySourceFromRawValue(text(value, key));
                if (!activity.source)
                    fail("unknown source", key);
            } else if (key == "before") {
                // The nested copies go through the same Reader, so their texts can be found among
                // those just converted for the entry.
                activity.before = item(value);
            } else if (key == "after") {
                activity.after = item(value);
            }
        }
        requireAll(seen, 31, { "id", "itemID", "title", "action", "at" });
        return activity;
    }

}

// Byte order puts capitals before small letters, which is why scheduleRevision precedes
// scheduledAt. A new member has to go to its sorted place to keep the order.
void write(JSONWriter& writer, const PlanItem& item)
{
    writer.beginObject();
    writer.key("createdAt");
    writer.number(item.createdAt.secondsSinceReferenceDate());
    writer.key("id");
    writeUuid(writer, item.id);
    // An unset optional is left out rather than written as null; the reader turns the absent
    // member back into an empty optional.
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

// `before` and `after` are written as whole items, not as references, so an activity can be read
// without looking anything up in the item list.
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
    // The body is written as the JSON value it is held as; nothing here depends on its content.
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
        // The names in this object are the keys of `remote` and not fixed ones, so
        // `readCloudState` loops over its fields instead of asking for known members.
        writer.key(it.key());
        writer.value(it.value());
    }
    writer.endObject();
    writer.member("userID", state.userID);
    writer.key("validateMarker");
    writer.integer(state.validateMarker);
    writer.endObject();
}

QByteArray encodeEntry(const Activity& activity)
{
    JSONWriter writer(JSONFormat::pretty);
    writer.reserve(1536);
    // Starts at the depth an activity has inside the planner's array, so the indentation fits
    // where the fragment is inserted later.
    writer.beginFragment(entryDepth);
    write(writer, activity);
    QByteArray text = writer.take();
    // The reserve avoids regrowing while writing; squeeze gives the unused part back, which adds
    // up when many entries keep their text.
    text.squeeze();
    return text;
}

// Kept texts are inserted only when the layout matches: pretty format, with the planner as the
// outermost value so that its activities sit at depth 2. A planner inside another container, or a
// writer in another format, encodes each activity anew, as the kept indentation would not fit.
void write(JSONWriter& writer, const Planner& planner, EntryText entries)
{
    writer.beginObject();
    writer.key("activities");
    writer.beginArray();
    if (entries == EntryText::kept && writer.format() == JSONFormat::pretty && writer.depth() == entryDepth) {
        for (const History::Entry& entry : planner.activities.entries())
            writer.fragment(entry->fileText());
    } else {
        for (const Activity& activity : planner.activities)
            write(writer, activity);
    }
    writer.endArray();
    // Written whenever it is set, whereas `readPlanner` looks for it only at version 4. Cloud
    // state and version must therefore change together to survive writing and reading.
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

// A fresh Reader per call, so no texts are shared between calls; `readPlanner` uses one for its
// whole run.
PlanItem readItem(Element element) { return Reader().item(element); }

Activity readActivity(Element element) { return Reader().activity(element); }

ConversationReceipt readReceipt(Element element)
{
    const Object fields = object(element, "receipt");
    ConversationReceipt receipt;
    receipt.requestID = uuid(required(fields, "requestID"), "requestID");
    receipt.digest = string(required(fields, "digest"), "digest");
    // The array may be empty, which gives a receipt without items, but the member is required.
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

// Reads the members one by one without comparing them with each other; `readPlanner` calls
// validate() on the result.
DesktopCloudState readCloudState(Element element)
{
    const Object fields = object(element, "cloud");
    DesktopCloudState state;
    state.userID = string(required(fields, "userID"), "userID");
    state.deviceID = string(required(fields, "deviceID"), "deviceID");
    state.generation = string(required(fields, "generation"), "generation");
    for (const auto field : object(required(fields, "remote"), "remote"))
        state.remote.insert(JSONRead::text(field.key), accountJSON(field.value));
    for (const Element batch : array(required(fields, "outbox"), "outbox"))
        state.outbox.append(readBatch(batch));
    state.validateMarker = integer(required(fields, "validateMarker"), "validateMarker");
    return state;
}

// Returns the planner in the version it was stored in; raising it is left to `migrated`.
Planner readPlanner(Element element)
{
    const Object fields = object(element, "planner");
    Planner planner;
    planner.version = integer(required(fields, "version"), "version");
    // Checked before the other members, so that data of an unsupported version is reported as such
    // and not as lacking some member.
    if (planner.version < 1 || planner.version > 4)
        throw PlannerError(PlannerError::unsupportedVersion);

    // Shared by both lists, so texts converted for the last items can be reused by the first
    // activities.
    Reader reader;
    const Array items = array(required(fields, "items"), "items");
    planner.items.reserve(qsizetype(items.size()));
    for (const Element item : items)
        planner.items.append(reader.item(item));
    const Array activities = array(required(fields, "activities"), "activities");
    planner.activities.reserve(qsizetype(activities.size()));
    for (const Element activity : activities)
        planner.activities.append(reader.activity(activity));
    // Below version 3 the list stays empty even if the member is there; from version 3 on its
    // absence is an error.
    if (planner.version >= 3) {
        for (const Element receipt : array(required(fields, "conversationReceipts"), "conversationReceipts"))
            planner.conversationReceipts.append(readReceipt(receipt));
    }
    if (planner.version == 4) {
        planner.cloud = readCloudState(required(fields, "cloud"));
        planner.cloud->validate();
    }

    // `indexOfItem` stops at the first match, so a second item with the same id could not be
    // reached by its id.
    QSet<QUuid> seen;
    seen.reserve(planner.items.size());
    for (const PlanItem& item : planner.items) {
        if (seen.contains(item.id))
            throw PlannerError(PlannerError::invalidData);
        seen.insert(item.id);
    }
    // Cleared between the lists: ids must be unique within each list but may coincide across them.
    // An activity's itemID is not compared with the items, so history of an item that is not in
    // the list is accepted.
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
