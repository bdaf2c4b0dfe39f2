/*
 * Turns record maps into log lines and back, and puts those lines on disk. The append functions
 * only build bytes in memory; write() stores them at a given offset, and read() replays the first
 * bytes of a log over a map, a later line for a key overriding an earlier one. The log does not
 * hold its own committed length, so new lines count only once the caller has recorded the longer
 * length elsewhere.
 */
#include "sync/RecordLog.h"

#include "planner-core/FileIO.h"
#include "sync/ReplicaError.h"
#include "wire/Error.h"
#include "wire/JSONReader.h"
#include "wire/JSONWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace prane::RecordLog {

namespace {

    // One line, written after the lines before it: a top-level value takes no separator, so one
    // writer serves a whole step.
    void appendLine(JSONWriter& writer, const QString& key, const AccountJSON* record)
    {
        // A removal is ["k"] while a stored null is ["k",null], so the pointer, not the record's
        // value, tells the two apart.
        writer.beginArray();
        writer.string(key);
        if (record)
            writer.value(*record);
        writer.endArray();
        writer.fragment("\n");
    }

    // Closes on every way out.
    class Descriptor {
    public:
        explicit Descriptor(int value)
            : m_value(value)
        {
        }
        ~Descriptor()
        {
            if (m_value >= 0)
                ::close(m_value);
        }
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int get() const { return m_value; }
        // Leaves -1 behind, so the destructor does not close the number again after write() has
        // closed it itself.
        int release() { return std::exchange(m_value, -1); }

    private:
        int m_value;
    };

}

void appendChanges(QByteArray& out, const QMap<QString, AccountJSON>& before,
    const QMap<QString, AccountJSON>& after, qsizetype& lines)
{
    if (before.isSharedWith(after))
        return;
    JSONWriter writer(JSONFormat::compact);
    // Both in key order: one walk finds what was added, replaced and removed.
    auto old = before.cbegin();
    auto now = after.cbegin();
    while (old != before.cend() || now != after.cend()) {
        // The smaller key goes first, and a map that has run out counts as having the larger one.
        // From {a:1, b:2, c:3} to {b:2, c:4, d:5} the walk writes ["a"], ["c",4] and ["d",5] and
        // adds 3 to lines.
        if (now == after.cend() || (old != before.cend() && old.key() < now.key())) {
            appendLine(writer, old.key(), nullptr);
            ++old;
        } else if (old == before.cend() || now.key() < old.key()) {
            appendLine(writer, now.key(), &now.value());
            ++now;
        } else {
            // An equal pair writes nothing; its decrement cancels the increment that ends each
            // pass.
            if (!(old.value() == now.value()))
                appendLine(writer, now.key(), &now.value());
            else
                --lines;
            ++old;
            ++now;
        }
        ++lines;
    }
    out += writer.take();
}

// Compares against records as they were, so it has to run before apply(): afterwards each change
// would already hold and no line would be written.
qsizetype appendChanges(
    QByteArray& out, const QMap<QString, AccountJSON>& records, const Changes& changes, qsizetype& lines)
{
    qsizetype size = records.size();
    JSONWriter writer(JSONFormat::compact);
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const auto held = records.constFind(it.key());
        const bool present = held != records.cend();
        if (it.value() ? present && *held == *it.value() : !present)
            continue;
        appendLine(writer, it.key(), it.value() ? &*it.value() : nullptr);
        ++lines;
        // Adding counts 1, removing -1 and replacing 1 - 1 = 0. With a and b held, removing a and
        // storing c gives 2 - 1 + 1 = 2.
        size += (it.value() ? 1 : 0) - (present ? 1 : 0);
    }
    out += writer.take();
    return size;
}

void apply(QMap<QString, AccountJSON>& records, const Changes& changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value())
            records.insert(it.key(), *it.value());
        else
            records.remove(it.key());
    }
}

// Writes no removals, so the lines rebuild exactly these records only when replayed over an empty
// map.
void appendAll(QByteArray& out, const QMap<QString, AccountJSON>& records)
{
    JSONWriter writer(JSONFormat::compact);
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        appendLine(writer, it.key(), &it.value());
    out += writer.take();
}

// Lines are applied one by one as they are checked, so when a later line is refused, records
// already holds the earlier ones; after an exception the map is not to be used.
qsizetype read(const QString& path, qint64 length, QMap<QString, AccountJSON>& records)
{
    const QByteArray name = QFile::encodeName(path);
    Descriptor descriptor(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (descriptor.get() < 0)
        throw FileError(FileError::Operation::read, path, errno);
    // The committed lines become the elements of one array, parsed at once: compact JSON never
    // holds a raw line feed, so each one is a separator.
    QByteArray text;
    text.reserve(length + 2 + 128);
    text += '[';
    text.resize(length + 1);
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(descriptor.get(), text.data() + 1 + done, size_t(length - done), done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FileError(FileError::Operation::read, path, errno);
        if (got == 0)
            throw ReplicaError(ReplicaError::invalidData);
        done += got;
    }
    // A committed length ends on a whole line; any other ending means the count and the file do
    // not belong together.
    if (length > 0 && text.back() != '\n')
        throw ReplicaError(ReplicaError::invalidData);
    // The last line feed would otherwise become a trailing comma, which JSON refuses. The two
    // lines ["a",1] and ["b"] become [["a",1],["b"]], and a length of 0 gives [], which reads as
    // no lines.
    if (length > 0)
        text.chop(1);
    text.replace('\n', ',');
    text += ']';

    using namespace JSONRead;
    qsizetype lines = 0;
    try {
        const JSONDocument document(text);
        for (const Element line : array(document.root(), "log")) {
            const Array parts = array(line, "line");
            const QString key = string(parts.at(0).value(), "key");
            if (parts.size() == 1)
                records.remove(key);
            else if (parts.size() == 2)
                records.insert(key, accountJSON(parts.at(1).value()));
            else
                throw ReplicaError(ReplicaError::invalidData);
            ++lines;
        }
    } catch (const JSONDecodingError&) {
        throw ReplicaError(ReplicaError::invalidData);
    } catch (const simdjson::simdjson_error&) {
        // An empty array as a line ends here: value() on its missing first element throws
        // simdjson's own error.
        throw ReplicaError(ReplicaError::invalidData);
    }
    return lines;
}

void write(const QString& path, qint64 offset, QByteArrayView bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (offset == 0 ? O_CREAT | O_EXCL : 0);
    const FileIO::SystemCalls& calls = FileIO::systemCalls();
    Descriptor descriptor(calls.open(name.constData(), flags, 0600));
    if (descriptor.get() < 0)
        throw FileError(FileError::Operation::write, path, errno);
    if (calls.truncate(descriptor.get(), offset) != 0)
        throw FileError(FileError::Operation::write, path, errno);
    qint64 at = offset;
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = calls.pwrite(descriptor.get(), data, size_t(left), at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw FileError(FileError::Operation::write, path, errno);
        data += written;
        left -= written;
        at += written;
    }
    // The flush comes first, since closing a file does not force its data to the disk. If the
    // flush fails, the descriptor has not been released and the destructor closes it.
    if (calls.flush(descriptor.get()) != 0 || ::close(descriptor.release()) != 0)
        throw FileError(FileError::Operation::write, path, errno);
    // A new log's entry reaches the disk before any state file names it.
    if (offset == 0
        && calls.flushFolder(QFile::encodeName(QFileInfo(path).absolutePath()).constData())
            != 0)
        throw FileError(FileError::Operation::write, path, errno);
}

QString newName(const QString& stateFileName)
{
    // Padded with zeros to the 16 digits that isName() expects: for state.json, the number 255
    // gives state.json.00000000000000ff.records.
    const quint64 number = QRandomGenerator::system()->generate64();
    return stateFileName + QLatin1Char('.') + QStringLiteral("%1").arg(number, 16, 16, QLatin1Char('0'))
        + QStringLiteral(".records");
}

bool isName(const QString& stateFileName, const QString& name)
{
    static const QRegularExpression tail(QStringLiteral("^\\.[0-9a-f]{16}\\.records$"));
    // The prefix test has to come first, because sliced() needs a start that lies within the name.
    return name.startsWith(stateFileName)
        && tail.match(QStringView(name).sliced(stateFileName.size())).hasMatch();
}

}
