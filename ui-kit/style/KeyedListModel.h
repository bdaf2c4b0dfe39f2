#pragma once

#include <QAbstractListModel>
#include <QList>

#include <algorithm>

namespace prane {

// The role under which a keyed model gives each row's key as text.
inline constexpr int RowKeyRole = Qt::UserRole + 1;

// A list model of rows that each carry a key. A new list is applied as the smallest run of changes
// its common beginning and end allow: rows whose key and value are unchanged stay, a row whose key
// stays but whose value changed reports a data change, and the rows between are removed and
// inserted. Views keep what belongs to a row (its widget, its expanded parts) through it.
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

        // Runs of rows that keep their keys and places but whose values changed, as [first, last]
        // pairs of old indices; `shift` maps an old index to the new list.
        const auto changedRuns = [this, &rows](qsizetype from, qsizetype to, qsizetype shift) {
            QList<std::pair<qsizetype, qsizetype>> runs;
            qsizetype first = -1;
            for (qsizetype index = from; index <= to; ++index) {
                const bool changed = index < to && !(m_rows[index] == rows[index + shift]);
                if (changed && first < 0)
                    first = index;
                else if (!changed && first >= 0) {
                    runs.append({ first, index - 1 });
                    first = -1;
                }
            }
            return runs;
        };
        const auto report = [this](const QList<std::pair<qsizetype, qsizetype>>& runs, qsizetype shift) {
            for (const auto& [first, last] : runs)
                Q_EMIT dataChanged(this->index(int(first + shift)), this->index(int(last + shift)));
        };

        const qsizetype removed = m_rows.size() - head - tail;
        const qsizetype inserted = rows.size() - head - tail;
        const auto headRuns = changedRuns(0, head, 0);
        const auto tailRuns = changedRuns(m_rows.size() - tail, m_rows.size(), inserted - removed);
        for (const auto& [first, last] : headRuns)
            std::copy(rows.begin() + first, rows.begin() + last + 1, m_rows.begin() + first);
        report(headRuns, 0);

        if (removed > 0) {
            beginRemoveRows({}, int(head), int(head + removed - 1));
            m_rows.remove(head, removed);
            endRemoveRows();
        }
        // The whole new list goes in at once: inserting the run would move every row after it one by
        // one. Rows that compare equal take the new value as well, so nothing holds on to the old data.
        if (inserted > 0) {
            beginInsertRows({}, int(head), int(head + inserted - 1));
            m_rows = std::move(rows);
            endInsertRows();
        } else {
            m_rows = std::move(rows);
        }
        // The end, now standing right after the inserted run.
        report(tailRuns, inserted - removed);
    }

private:
    QList<Row> m_rows;
};

}
