#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <algorithm>

namespace prane {

// The role under which a keyed model gives each row's key as text.
inline constexpr int RowKeyRole = Qt::UserRole + 1;

// A list model of rows that each carry a key. A new list is applied as a few runs of changes: rows
// whose keys keep their order stay (the most of them, found by key), a row that stays but whose
// value changed reports a data change, and the rows around them are removed and inserted, run by
// run. Views keep what belongs to a row (its widget, its expanded parts) through it.
//
// Row needs `bool sameKey(const Row&) const`, `QString key() const`, `QString accessibleText() const`
// and `operator==`.
template <typename Row> class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const Row& row = m_rows[index.row()];
        switch (role) {
        case RowKeyRole:
            return row.key();
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return row.accessibleText();
        default:
            return {};
        }
    }

    const QList<Row>& rows() const { return m_rows; }
    const Row& row(int index) const { return m_rows[index]; }

    // Reports every row as changed, for views whose rows show more than the rows' values.
    void refresh()
    {
        if (!m_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size() - 1)));
    }

    // Rows whose keys the list does not hold, inserted at `at` as one run: what a list that only
    // grows there is told, without comparing the rows it has.
    void insertRows(qsizetype at, QList<Row> rows)
    {
        if (rows.isEmpty())
            return;
        beginInsertRows({}, int(at), int(at + rows.size() - 1));
        for (qsizetype index = rows.size() - 1; index >= 0; --index)
            m_rows.insert(at, std::move(rows[index]));
        endInsertRows();
    }

    void setRows(QList<Row> rows)
    {
        if (m_rows.isEmpty()) {
            if (!rows.isEmpty()) {
                beginInsertRows({}, 0, int(rows.size() - 1));
                m_rows = std::move(rows);
                endInsertRows();
            }
            return;
        }
        const qsizetype common = std::min(m_rows.size(), rows.size());
        // The unchanged or changed-in-place beginning.
        qsizetype head = 0;
        while (head < common && m_rows[head].sameKey(rows[head]))
            ++head;
        // The same at the end, not reaching into the beginning.
        qsizetype tail = 0;
        while (tail < common - head && m_rows[m_rows.size() - 1 - tail].sameKey(rows[rows.size() - 1 - tail]))
            ++tail;

        // Between them, the rows whose keys keep their order stay; the others are removed and the
        // new ones inserted, run by run. `kept` holds the old and new index of each staying row.
        const qsizetype oldEnd = m_rows.size() - tail;
        const qsizetype newEnd = rows.size() - tail;
        QList<std::pair<qsizetype, qsizetype>> kept = keptBetween(head, oldEnd, rows, newEnd);
        QList<std::pair<qsizetype, qsizetype>> removals = gaps(kept, head, oldEnd, true);
        QList<std::pair<qsizetype, qsizetype>> insertions = gaps(kept, head, newEnd, false);
        // Many scattered runs (a list sorted anew) cost a view more than replacing the middle whole.
        if (removals.size() + insertions.size() > maximumRuns) {
            kept.clear();
            removals = gaps(kept, head, oldEnd, true);
            insertions = gaps(kept, head, newEnd, false);
        }

        // Rows that stay but whose values changed, as runs of new indices, reported once the list is
        // new. Rows that compare equal take the new value as well, so nothing holds on to the old data.
        QList<std::pair<qsizetype, qsizetype>> changed;
        const auto note = [&](qsizetype from, qsizetype to) {
            if (m_rows[from] == rows[to])
                return;
            if (!changed.isEmpty() && changed.last().second == to)
                changed.last().second = to + 1;
            else
                changed.append({ to, to + 1 });
        };
        for (qsizetype index = 0; index < head; ++index)
            note(index, index);
        for (const auto& [from, to] : kept)
            note(from, to);
        for (qsizetype index = 0; index < tail; ++index)
            note(oldEnd + index, newEnd + index);

        // From the last run back, so that the indices of the runs before stay valid.
        for (auto run = removals.crbegin(); run != removals.crend(); ++run) {
            beginRemoveRows({}, int(run->first), int(run->second - 1));
            m_rows.remove(run->first, run->second - run->first);
            endRemoveRows();
        }
        // From the first run on, each where the new list has it. With the last one in, the keys are
        // the new list's: it goes in whole rather than row by row, which would move every row after.
        for (qsizetype run = 0; run < insertions.size(); ++run) {
            const auto [first, end] = insertions[run];
            beginInsertRows({}, int(first), int(end - 1));
            if (run + 1 == insertions.size()) {
                m_rows = rows;
            } else {
                m_rows.insert(first, end - first, Row());
                std::copy(rows.begin() + first, rows.begin() + end, m_rows.begin() + first);
            }
            endInsertRows();
        }
        m_rows = std::move(rows);
        for (const auto& [first, end] : changed)
            Q_EMIT dataChanged(this->index(int(first)), this->index(int(end - 1)));
    }

private:
    static constexpr qsizetype maximumRuns = 64;

    // Pairs of old and new indices, in [head, oldEnd) and [head, newEnd), of the most rows whose keys
    // appear in both in the same order. None when a key repeats.
    QList<std::pair<qsizetype, qsizetype>> keptBetween(
        qsizetype head, qsizetype oldEnd, const QList<Row>& rows, qsizetype newEnd) const
    {
        if (oldEnd <= head || newEnd <= head)
            return {};
        QHash<QString, qsizetype> newIndex;
        newIndex.reserve(newEnd - head);
        for (qsizetype index = head; index < newEnd; ++index) {
            const QString key = rows[index].key();
            if (newIndex.contains(key))
                return {};
            newIndex.insert(key, index);
        }
        // The old rows still present, with where the new list has them.
        QList<std::pair<qsizetype, qsizetype>> present;
        QSet<QString> oldKeys;
        for (qsizetype index = head; index < oldEnd; ++index) {
            const QString key = m_rows[index].key();
            if (oldKeys.contains(key))
                return {};
            oldKeys.insert(key);
            if (const auto found = newIndex.constFind(key); found != newIndex.constEnd())
                present.append({ index, *found });
        }
        // The longest run increasing in new index: patience sorting, with each pile's top and links.
        QList<qsizetype> tops; // index into `present` of the smallest end of a run of each length
        QList<qsizetype> previous(present.size(), -1);
        for (qsizetype index = 0; index < present.size(); ++index) {
            const auto at = std::lower_bound(tops.begin(), tops.end(), present[index].second,
                [&present](qsizetype top, qsizetype value) { return present[top].second < value; });
            if (at != tops.begin())
                previous[index] = *(at - 1);
            if (at == tops.end())
                tops.append(index);
            else
                *at = index;
        }
        QList<std::pair<qsizetype, qsizetype>> kept(tops.size());
        for (qsizetype index = tops.isEmpty() ? -1 : tops.last(), slot = tops.size() - 1; index >= 0;
             index = previous[index], --slot)
            kept[slot] = present[index];
        return kept;
    }

    // The runs of [from, to) not kept, as [first, end) pairs: of old indices, or of new ones.
    static QList<std::pair<qsizetype, qsizetype>> gaps(
        const QList<std::pair<qsizetype, qsizetype>>& kept, qsizetype from, qsizetype to, bool old)
    {
        QList<std::pair<qsizetype, qsizetype>> runs;
        qsizetype next = from;
        for (const auto& pair : kept) {
            const qsizetype at = old ? pair.first : pair.second;
            if (at > next)
                runs.append({ next, at });
            next = at + 1;
        }
        if (to > next)
            runs.append({ next, to });
        return runs;
    }

    QList<Row> m_rows;
};

}
