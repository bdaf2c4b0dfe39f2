#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <any>
#include <functional>

class QBoxLayout;

namespace prane {

// Keeps a run of a box layout's widgets in step with a list of keyed values. A value equal to the one
// shown keeps its widget, and with it the keyboard focus, an open disclosure and the scroll position
// around it; a changed value is built again in its place, a gone one is removed and a new one inserted
// where the list has it. The run starts at the layout's first item; anything after it stays after it.
class KeyedRows {
public:
    struct Row {
        QString key;
        std::any value;
        std::function<bool(const std::any&)> sameAs;
        std::function<QWidget*()> build;
    };

    // A row whose widget is built from its value and kept while the value compares equal.
    template <typename T> static Row row(QString key, T value, std::function<QWidget*(const T&)> build)
    {
        Row result { std::move(key), value, {}, {} };
        result.sameAs = [value](const std::any& shown) {
            const T* previous = std::any_cast<T>(&shown);
            return previous && *previous == value;
        };
        result.build = [build = std::move(build), value] { return build(value); };
        return result;
    }

    explicit KeyedRows(QBoxLayout* layout);
    ~KeyedRows();

    void setRows(const QList<Row>& rows);
    // Drops every widget, so the next rows are all built anew.
    void clear();
    // The widget shown for a key, if any.
    QWidget* widget(const QString& key) const;

private:
    struct Shown {
        QString key;
        std::any value;
        QPointer<QWidget> widget;
    };
    static void discard(QWidget* widget);

    QBoxLayout* m_layout;
    QList<Shown> m_shown;
};

}
