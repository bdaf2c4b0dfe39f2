/*
 * Turns the alarm ledger into JSON bytes and back, and keeps those bytes in one file. A save
 * encodes the whole ledger and then replaces the file; a load reads the file whole and decodes it.
 * The two formats must change together, because decoding requires every member that encoding
 * writes. Decoding throws at the first thing that does not fit, so a caller never receives half a
 * ledger.
 */
#include "cloud/reminders/DiskAlarmLedger.h"

#include "planner-core/FileIO.h"
#include "wire/Error.h"
#include "wire/JSONReader.h"
#include "wire/JSONWriter.h"

#include <QFile>

#include <cerrno>
#include <limits>
#include <sys/stat.h>

namespace prane {

namespace {

    constexpr int folderMode = 0700;
    constexpr int fileMode = 0600;

    // The values fill EventAlarm by position, so their order must follow the struct's fields. Four
    // neighbours are strings, and swapping two of them would still compile.
    EventAlarm readAlarm(JSONRead::Element element)
    {
        const JSONRead::Object alarm = JSONRead::object(element, "alarm");
        return {
            JSONRead::uuid(JSONRead::required(alarm, "id"), "id"),
            JSONRead::string(JSONRead::required(alarm, "eventID"), "eventID"),
            JSONRead::string(JSONRead::required(alarm, "userID"), "userID"),
            JSONRead::string(JSONRead::required(alarm, "generation"), "generation"),
            JSONRead::string(JSONRead::required(alarm, "title"), "title"),
            Date(JSONRead::number(JSONRead::required(alarm, "at"), "at")),
        };
    }

    // Positional as well: exchanging the two booleans would compile and turn silenced alarms into
    // installed ones.
    AlarmLedger::Entry readEntry(JSONRead::Element element)
    {
        const JSONRead::Object entry = JSONRead::object(element, "entry");
        return {
            readAlarm(JSONRead::required(entry, "alarm")),
            JSONRead::boolean(JSONRead::required(entry, "installed"), "installed"),
            JSONRead::boolean(JSONRead::required(entry, "silenced"), "silenced"),
        };
    }

}

DiskAlarmLedger::DiskAlarmLedger(QString path)
    : m_path(std::move(path))
{
}

AlarmLedger DiskAlarmLedger::load()
{
    const std::optional<QByteArray> bytes = FileIO::readIfExists(m_path);
    if (!bytes)
        return {};
    return decode(*bytes);
}

void DiskAlarmLedger::save(const AlarmLedger& ledger)
{
    FileIO::makeParentFolder(m_path, folderMode);
    // Encoded before the write begins, so a value that cannot be encoded throws while the previous
    // file is still whole.
    const QByteArray bytes = encode(ledger);
    // Created 0600, so the ledger is never readable by others, not even for a moment; the chmod
    // puts back what a stricter umask took from the owner, and a file system without modes refuses
    // it once the ledger is safely in place, which is no failure.
    FileIO::writeAtomically(m_path, bytes, fileMode);
    ::chmod(QFile::encodeName(m_path).constData(), fileMode);
}

QByteArray DiskAlarmLedger::encode(const AlarmLedger& ledger)
{
    JSONWriter writer;
    writer.beginObject();
    writer.key("entries");
    writer.beginArray();
    // The map is walked in key order, so equal ledgers give equal bytes. Two entries make an array
    // of four elements.
    for (auto entry = ledger.entries.cbegin(); entry != ledger.entries.cend(); ++entry) {
        writer.uuid(entry.key());
        const EventAlarm& alarm = entry->alarm;
        writer.beginObject();
        writer.key("alarm");
        writer.beginObject();
        writer.key("at");
        writer.number(alarm.at.secondsSinceReferenceDate());
        writer.member("eventID", alarm.eventID);
        writer.member("generation", alarm.generation);
        writer.key("id");
        writer.uuid(alarm.id);
        writer.member("title", alarm.title);
        writer.member("userID", alarm.userID);
        writer.endObject();
        writer.key("installed");
        writer.boolean(entry->installed);
        writer.key("silenced");
        writer.boolean(entry->silenced);
        writer.endObject();
    }
    writer.endArray();
    writer.key("version");
    writer.integer(ledger.version);
    writer.endObject();
    return writer.take();
}

AlarmLedger DiskAlarmLedger::decode(QByteArrayView bytes)
{
    const JSONDocument document(bytes);
    const JSONRead::Object root = JSONRead::object(document.root(), "ledger");
    const std::int64_t version = JSONRead::integer(JSONRead::required(root, "version"), "version");
    // Checked before the narrowing to int: 4294967297 would otherwise wrap to 1 and pass for the
    // current version.
    if (version < std::numeric_limits<int>::min() || version > std::numeric_limits<int>::max())
        JSONRead::fail("version out of range", "version");
    const JSONRead::Array entries = JSONRead::array(JSONRead::required(root, "entries"), "entries");
    // The loop below takes two elements a turn; with three, the second turn would read past the
    // end.
    if (entries.size() % 2 != 0)
        JSONRead::fail("an odd number of elements", "entries");

    AlarmLedger ledger;
    ledger.version = int(version);
    for (auto element = entries.begin(); element != entries.end(); ++element) {
        const QUuid key = JSONRead::uuid(*element, "entries key");
        ++element;
        // A repeated key replaces the earlier entry. Whether the key matches the alarm's own id is
        // left to the coordinator's constructor.
        ledger.entries.insert(key, readEntry(*element));
    }
    return ledger;
}

}
