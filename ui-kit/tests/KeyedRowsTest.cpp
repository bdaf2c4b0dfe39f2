/*
 * Drives KeyedRows through a series of row lists and checks which widgets it keeps, builds and
 * deletes. Column turns (key, text) pairs into rows whose builder counts its calls, then reads the
 * layout back as texts, so each step can compare both the order shown and the number of labels
 * built.
 */
#include "ui-kit/lists/KeyedRows.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace prane;

namespace {

// A column of labels, one per (key, text), with a trailing stretch that must stay last.
struct Column {
    // Declared before the layout and the rows, since members are initialised in this order and
    // each needs the one before it.
    QWidget host;
    QVBoxLayout* layout = new QVBoxLayout(&host);
    KeyedRows rows { layout };
    int built = 0;

    Column() { layout->addStretch(); }

    void show(const QList<std::pair<QString, QString>>& values)
    {
        QList<KeyedRows::Row> list;
        for (const auto& [key, text] : values) {
            list << KeyedRows::row<QString>(key, text, [this](const QString& shown) {
                ++built;
                return new QLabel(shown);
            });
        }
        rows.setRows(list);
        // Runs pending deleteLater calls now; no event loop is spinning here to do it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QStringList shown() const
    {
        QStringList texts;
        for (int index = 0; index < layout->count(); ++index) {
            QLayoutItem* item = layout->itemAt(index);
            // An item without a widget, such as the trailing stretch, shows as a bar, so its place
            // can be checked too.
            texts << (item->widget() ? qobject_cast<QLabel*>(item->widget())->text() : QStringLiteral("|"));
        }
        return texts;
    }
};

TEST(KeyedRows, KeepsUnchangedRowsAndBuildsOnlyWhatChanged)
{
    Column column;
    column.show({ { "a", "A" }, { "b", "B" }, { "c", "C" } });
    EXPECT_EQ(column.built, 3);
    QWidget* b = column.rows.widget(QStringLiteral("b"));
    ASSERT_NE(b, nullptr);

    // Each step starts from the rows the one before it left. Reversing the order builds only the
    // row whose text became A2, and giving the key b twice keeps the old label for one row and
    // builds one more.
    const struct {
        QList<std::pair<QString, QString>> values;
        QStringList shown;
        int built;
    } steps[] = {
        { { { "a", "A" }, { "b", "B" }, { "c", "C" } }, { "A", "B", "C", "|" }, 0 },
        { { { "c", "C" }, { "b", "B" }, { "a", "A2" } }, { "C", "B", "A2", "|" }, 1 },
        { { { "new", "N" }, { "b", "B" } }, { "N", "B", "|" }, 1 },
        { { { "b", "B" }, { "b", "B" } }, { "B", "B", "|" }, 1 },
        { {}, { "|" }, 0 },
    };
    for (const auto& step : steps) {
        const int before = column.built;
        column.show(step.values);
        EXPECT_EQ(column.shown(), step.shown);
        EXPECT_EQ(column.built - before, step.built);
        // The empty last step leaves no row b to look up.
        if (!step.values.isEmpty()) {
            EXPECT_EQ(column.rows.widget(QStringLiteral("b")), b);
        }
    }
    // Dropped labels must be deleted, not merely taken out of the layout.
    EXPECT_EQ(column.host.findChildren<QLabel*>().size(), 0);
}

}
