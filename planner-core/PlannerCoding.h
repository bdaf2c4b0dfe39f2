#pragma once

#include "wire/JSONReader.h"
#include "wire/JSONWriter.h"
#include "planner-core/Planner.h"

#include <vector>

// JSON form of the planner and its records, written straight from the structs with members in
// ascending key order. Readers throw JSONDecodingError for a missing required member, a null one
// or a value of the wrong kind; optional members may be missing or null.
namespace prane::PlannerCoding {

void write(JSONWriter& writer, const PlanItem& item);
void write(JSONWriter& writer, const Activity& activity);
void write(JSONWriter& writer, const ConversationReceipt& receipt);
void write(JSONWriter& writer, const DesktopBatch& batch);
void write(JSONWriter& writer, const DesktopCloudState& state);

// The text of history entries kept from one write of a planner to the next. Entries never change
// once recorded, so an entry equal to one written before is copied from its kept text instead of
// being encoded again; the output is exactly what writing without the cache gives.
class HistoryCache {
public:
    // The "activities" array.
    void write(JSONWriter& writer, const QList<Activity>& activities);

private:
    struct Entry {
        Activity activity;
        QByteArray text;
    };
    Entry encode(const Activity& activity) const;

    // In the order of the last write.
    std::vector<Entry> m_entries;
    JSONFormat m_format = JSONFormat::pretty;
    int m_depth = -1;
};

// "version", "items", "activities" and "conversationReceipts" always, "cloud" only when linked.
// With a cache, history entries written before come from it.
void write(JSONWriter& writer, const Planner& planner, HistoryCache* history = nullptr);

PlanItem readItem(JSONRead::Element element);
Activity readActivity(JSONRead::Element element);
ConversationReceipt readReceipt(JSONRead::Element element);
DesktopBatch readBatch(JSONRead::Element element);
// Reads only; the caller validates.
DesktopCloudState readCloudState(JSONRead::Element element);
// The version first (PlannerError::unsupportedVersion outside 1 to 4, before anything else), the
// receipts from version 3 and the validated sync state in version 4, then the duplicate checks
// (PlannerError::invalidData).
Planner readPlanner(JSONRead::Element element);

}
