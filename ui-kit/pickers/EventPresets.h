#pragma once

#include "ui-kit/widgets/Binding.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace prane {

class QuickArrangements;
struct QuickCategory;

// The quick title row under an item's title field: category chips and the chosen category's titles;
// a tapped title replaces the bound title.
class EventPresets : public QWidget {
    Q_OBJECT
public:
    struct Preset {
        QString name;
        QStringList titles;
    };

    explicit EventPresets(Binding<QString> title, QWidget* parent = nullptr);
    EventPresets(Binding<QString> title, QuickArrangements& store, QWidget* parent = nullptr);

    static QList<Preset> presets(const QList<QuickCategory>& categories);
    // The titles of the category at index; none when the index lies outside the list.
    static QStringList shownTitles(const QList<Preset>& presets, int category);

    int category() const { return m_category; }
    void selectCategory(int index);
    void pickTitle(const QString& title);
    const QList<QAbstractButton*>& categoryChips() const { return m_categoryChips; }
    const QList<QAbstractButton*>& titleChips() const { return m_titleChips; }

private:
    void rebuild();
    void showTitles(const QList<Preset>& all);

    Binding<QString> m_title;
    QuickArrangements& m_store;
    int m_category = 0;
    QWidget* m_chipRow;
    QWidget* m_grid;
    QList<QAbstractButton*> m_categoryChips;
    QList<QAbstractButton*> m_titleChips;
};

}
