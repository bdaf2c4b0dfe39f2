#include "ui-kit/lists/KeyedRows.h"

#include <QBoxLayout>
#include <QHash>

namespace prane {

KeyedRows::KeyedRows(QBoxLayout* layout)
    : m_layout(layout)
{
}

KeyedRows::~KeyedRows() = default;

void KeyedRows::setRows(const QList<Row>& rows)
{
    QHash<QString, Shown> previous;
    for (Shown& shown : m_shown)
        previous.insert(shown.key, std::move(shown));
    m_shown.clear();

    QHash<QString, int> seen;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        // A key given twice names a second row of its own.
        const int repeat = seen[row.key]++;
        const QString key = repeat ? QString(row.key + QLatin1Char('#') + QString::number(repeat)) : row.key;
        QWidget* widget = nullptr;
        if (const auto old = previous.find(key); old != previous.end()) {
            if (old->widget && row.sameAs(old->value))
                widget = old->widget;
            else
                discard(old->widget);
            previous.erase(old);
        }
        if (!widget)
            widget = row.build();
        // Moved only where it stands elsewhere, so an unchanged run keeps its layout as it is.
        const int position = int(index);
        QLayoutItem* standing = m_layout->itemAt(position);
        if (!standing || standing->widget() != widget) {
            m_layout->removeWidget(widget);
            m_layout->insertWidget(position, widget);
        }
        m_shown.append({ key, row.value, widget });
    }
    for (const Shown& gone : std::as_const(previous))
        discard(gone.widget);
}

void KeyedRows::clear()
{
    for (const Shown& shown : std::as_const(m_shown))
        discard(shown.widget);
    m_shown.clear();
}

QWidget* KeyedRows::widget(const QString& key) const
{
    for (const Shown& shown : m_shown) {
        if (shown.key == key)
            return shown.widget;
    }
    return nullptr;
}

void KeyedRows::discard(QWidget* widget)
{
    if (!widget)
        return;
    // Out of the tree at once, deleted once control returns to the event loop: the widget may be
    // the sender of the signal that led here.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}
