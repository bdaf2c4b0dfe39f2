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

// An entry as it stands in the data file's "activities" array: pretty, laid out for the depth of
// the array's elements, so that JSONWriter::fragment puts it there.
QByteArray encodeEntry(const Activity& activity);

// How history entries are written: encoded from their fields, or, by a pretty writer at the top,
// as the text each entry keeps (entries never change once recorded). The output is the same.
enum class EntryText { encoded, kept };

// "version", "items", "activities" and "conversationReceipts" always, "cloud" only when linked.
void write(JSONWriter& writer, const Planner& planner, EntryText entries = EntryText::encoded);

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
