#pragma once

#include "planner-core/Activity.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <initializer_list>
#include <iterator>
#include <memory>

namespace prane {

// One history entry. Entries never change once recorded, so one is shared by every copy of the
// planner. An entry read from the data file keeps the bytes it was read from and is decoded only
// when something reads it; its identifiers and time are known without decoding, for queries.
class HistoryEntry {
public:
    explicit HistoryEntry(Activity activity);
    // `text` is the entry's checked, canonical encoded form in the data file; whoever owns the
    // entry keeps those bytes alive (see HistoryBlock).
    HistoryEntry(const QUuid& id, const QUuid& itemID, Date at, QByteArrayView text);
    ~HistoryEntry();
    HistoryEntry(const HistoryEntry&) = delete;
    HistoryEntry& operator=(const HistoryEntry&) = delete;

    // Without decoding an entry read from the file.
    const QUuid& id() const { return m_text.isNull() ? activity().id : m_id; }
    const QUuid& itemID() const { return m_text.isNull() ? activity().itemID : m_itemID; }
    Date at() const { return m_text.isNull() ? activity().at : m_at; }

    // Decodes on first use; safe to call from several threads.
    const Activity& activity() const;
    // The entry as written in the data file (pretty, inside the "activities" array), encoded and
    // kept on first use when it was not read from one.
    QByteArrayView fileText() const;
    bool isDecoded() const { return m_activity.load(std::memory_order_acquire) != nullptr; }
    // The bytes the entry was read from; null for an entry made in memory.
    QByteArrayView readText() const { return m_text; }

private:
    QUuid m_id;
    QUuid m_itemID;
    Date m_at;
    QByteArrayView m_text;
    mutable std::atomic<const Activity*> m_activity { nullptr };
    mutable std::atomic<const QByteArray*> m_encoded { nullptr };
};

// Entries read from one data file, made in place in one allocation instead of one each, with the
// file's bytes they lie in. Each entry is shared through the block, which lives while any does.
class HistoryBlock {
public:
    HistoryBlock(QByteArray source, qsizetype capacity);
    ~HistoryBlock();
    HistoryBlock(const HistoryBlock&) = delete;
    HistoryBlock& operator=(const HistoryBlock&) = delete;

    qsizetype size() const { return m_size; }
    qsizetype capacity() const { return m_capacity; }
    const HistoryEntry& at(qsizetype index) const { return m_entries[index]; }
    // Requires size() < capacity().
    void emplace(const QUuid& id, const QUuid& itemID, Date at, QByteArrayView text);
    // The entry at `index`, sharing the block's ownership.
    static std::shared_ptr<const HistoryEntry> share(const std::shared_ptr<HistoryBlock>& block, qsizetype index);

private:
    QByteArray m_source;
    qsizetype m_capacity;
    qsizetype m_size = 0;
    HistoryEntry* m_entries;
};

// The planner's history: a list of shared entries with the reading interface of a list of
// activities. Changing an entry in place (tests do, the rules never do) gives it a decoded copy of
// its own that no longer uses kept text.
class History {
public:
    using Entry = std::shared_ptr<const HistoryEntry>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Activity;
        using difference_type = qsizetype;
        using pointer = const Activity*;
        using reference = const Activity&;

        const_iterator() = default;
        const_iterator(const History* history, qsizetype index)
            : m_history(history)
            , m_index(index)
        {
        }
        reference operator*() const { return (*m_history)[m_index]; }
        pointer operator->() const { return &(*m_history)[m_index]; }
        reference operator[](difference_type offset) const { return (*m_history)[m_index + offset]; }
        const_iterator& operator++() { return ++m_index, *this; }
        const_iterator operator++(int) { return { m_history, m_index++ }; }
        const_iterator& operator--() { return --m_index, *this; }
        const_iterator operator--(int) { return { m_history, m_index-- }; }
        const_iterator& operator+=(difference_type offset) { return m_index += offset, *this; }
        const_iterator& operator-=(difference_type offset) { return m_index -= offset, *this; }
        const_iterator operator+(difference_type offset) const { return { m_history, m_index + offset }; }
        const_iterator operator-(difference_type offset) const { return { m_history, m_index - offset }; }
        difference_type operator-(const const_iterator& other) const { return m_index - other.m_index; }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        auto operator<=>(const const_iterator& other) const { return m_index <=> other.m_index; }

    private:
        const History* m_history = nullptr;
        qsizetype m_index = 0;
    };
    using iterator = const_iterator;
    using value_type = Activity;
    using size_type = qsizetype;

    History() = default;
    History(std::initializer_list<Activity> activities);
    explicit History(const QList<Activity>& activities);
    explicit History(QList<Entry> entries);

    qsizetype size() const { return m_entries.size(); }
    qsizetype count() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool empty() const { return m_entries.isEmpty(); }

    const Activity& operator[](qsizetype index) const { return m_entries[index]->activity(); }
    const Activity& at(qsizetype index) const { return m_entries[index]->activity(); }
    const Activity& first() const { return m_entries.first()->activity(); }
    const Activity& last() const { return m_entries.last()->activity(); }
    // Valid until the list changes next; not to be kept across a save.
    Activity& operator[](qsizetype index);

    const HistoryEntry& entry(qsizetype index) const { return *m_entries[index]; }
    const QList<Entry>& entries() const { return m_entries; }

    const_iterator begin() const { return { this, 0 }; }
    const_iterator end() const { return { this, size() }; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    void append(Activity activity);
    void append(Entry entry) { m_entries.append(std::move(entry)); }
    void reserve(qsizetype size) { m_entries.reserve(size); }
    void removeAt(qsizetype index) { m_entries.removeAt(index); }
    void clear() { m_entries.clear(); }

    QList<Activity> toList() const;

    // Entry by entry: the same shared entry, the same kept text, or equal decoded entries.
    bool operator==(const History& other) const;

private:
    QList<Entry> m_entries;
};

}
