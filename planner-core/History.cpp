/*
 * Keeps each history entry in one of two forms, a decoded value made in memory or a view of its
 * text in the data file, and derives the other form on first demand. The derived form goes into an
 * atomic slot through publish(), so const readers on several threads share one result without a
 * lock. HistoryBlock builds the file's entries in one allocation and holds the bytes they view,
 * while History lists shared entries of both kinds.
 */
#include "planner-core/History.h"

#include "planner-core/PlannerCoding.h"

#include <memory>
#include <new>

namespace prane {

namespace {

    // Sets `slot` once; of two threads racing, the later drops its own value.
    template <typename T>
    const T* publish(std::atomic<const T*>& slot, std::unique_ptr<T> value)
    {
        // A failed exchange puts the winner's pointer into `expected` with acquire ordering, so
        // the losing thread may read through it at once.
        const T* expected = nullptr;
        if (slot.compare_exchange_strong(expected, value.get(), std::memory_order_acq_rel))
            return value.release();
        return expected;
    }

}

HistoryEntry::HistoryEntry(Activity activity)
    : m_activity(new Activity(std::move(activity)))
{
}

HistoryEntry::HistoryEntry(const QUuid& id, const QUuid& itemID, Date at, QByteArrayView text)
    : m_id(id)
    , m_itemID(itemID)
    , m_at(at)
    , m_text(text)
{
}

HistoryEntry::~HistoryEntry()
{
    delete m_activity.load(std::memory_order_acquire);
    delete m_encoded.load(std::memory_order_acquire);
}

const Activity& HistoryEntry::activity() const
{
    if (const Activity* decoded = m_activity.load(std::memory_order_acquire))
        return *decoded;
    // One parser per thread: entries are decoded one at a time, often many in a row.
    thread_local simdjson::dom::parser parser;
    const JSONDocument document(parser, m_text);
    return *publish(m_activity, std::make_unique<Activity>(PlannerCoding::readActivity(document.root())));
}

QByteArrayView HistoryEntry::fileText() const
{
    if (!m_text.isNull())
        return m_text;
    if (const QByteArray* encoded = m_encoded.load(std::memory_order_acquire))
        return *encoded;
    return *publish(m_encoded, std::make_unique<QByteArray>(PlannerCoding::encodeEntry(activity())));
}

// The storage is raw: no entry exists in it until emplace() constructs one.
HistoryBlock::HistoryBlock(QByteArray source, qsizetype capacity)
    : m_source(std::move(source))
    , m_capacity(capacity)
    , m_entries(static_cast<HistoryEntry*>(::operator new(sizeof(HistoryEntry) * size_t(capacity))))
{
}

HistoryBlock::~HistoryBlock()
{
    // Only the first m_size slots hold constructed entries. m_source is destroyed after this body,
    // so the views stay valid until then.
    std::destroy_n(m_entries, m_size);
    ::operator delete(m_entries);
}

void HistoryBlock::emplace(const QUuid& id, const QUuid& itemID, Date at, QByteArrayView text)
{
    // Release builds drop this check, so the caller must test for room first; the block cannot
    // grow, because shared pointers point into it.
    Q_ASSERT(m_size < m_capacity);
    new (m_entries + m_size) HistoryEntry(id, itemID, at, text);
    ++m_size;
}

std::shared_ptr<const HistoryEntry> HistoryBlock::share(const std::shared_ptr<HistoryBlock>& block, qsizetype index)
{
    // The aliasing constructor points at the entry but counts the block, so one surviving entry
    // keeps the whole block and its source bytes.
    return std::shared_ptr<const HistoryEntry>(block, block->m_entries + index);
}

History::History(std::initializer_list<Activity> activities)
{
    m_entries.reserve(qsizetype(activities.size()));
    for (const Activity& activity : activities)
        append(activity);
}

History::History(const QList<Activity>& activities)
{
    m_entries.reserve(activities.size());
    for (const Activity& activity : activities)
        append(activity);
}

History::History(QList<Entry> entries)
    : m_entries(std::move(entries))
{
}

// Other copies of the history keep the old entry. Finish edits before calling fileText(), which
// caches the encoding and would not see later ones.
Activity& History::operator[](qsizetype index)
{
    auto own = std::make_shared<HistoryEntry>(m_entries[index]->activity());
    m_entries[index] = own;
    return const_cast<Activity&>(own->activity());
}

void History::append(Activity activity) { m_entries.append(std::make_shared<const HistoryEntry>(std::move(activity))); }

QList<Activity> History::toList() const
{
    QList<Activity> result;
    result.reserve(size());
    for (const Entry& entry : m_entries)
        result.append(entry->activity());
    return result;
}

bool History::operator==(const History& other) const
{
    if (m_entries.size() != other.m_entries.size())
        return false;
    // Copies of a QList share their buffer until one changes, so an unchanged copy compares equal
    // without a walk.
    if (m_entries.constData() == other.m_entries.constData())
        return true;
    for (qsizetype index = 0; index < m_entries.size(); ++index) {
        const HistoryEntry& a = *m_entries[index];
        const HistoryEntry& b = *other.m_entries[index];
        if (&a == &b)
            continue;
        if (a.id() != b.id())
            return false;
        // Kept text is canonical: the same text is the same entry.
        if (!a.readText().isNull() && a.readText() == b.readText())
            continue;
        if (!(a.activity() == b.activity()))
            return false;
    }
    return true;
}

}
