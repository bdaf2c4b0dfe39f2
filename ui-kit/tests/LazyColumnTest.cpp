#include "ui-kit/style/LazyColumn.h"
#include "ui-kit/style/DisclosureSection.h"
#include "ui-kit/style/KeyedListModel.h"

#include "testing/TestEnvironment.h"

#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace prane;

namespace {

struct Line {
    QString name;
    QString text;
    bool sameKey(const Line& other) const { return name == other.name; }
    QString key() const { return name; }
    QString accessibleText() const { return text; }
    bool operator==(const Line&) const = default;
};

QList<Line> lines(int from, int to, const QString& suffix = QString())
{
    QList<Line> result;
    for (int index = from; index < to; ++index)
        result << Line { QString::number(index), QStringLiteral("第 %1 行").arg(index) + suffix };
    return result;
}

void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each row: a 40-pixel label over a section whose content adds 100 pixels when open.
class LazyColumnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        column.setModel(&model);
        column.setSpacing(10);
        column.setBuild([this](const QModelIndex& index) {
            ++built;
            auto* row = new QWidget;
            auto* layout = new QVBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            auto* label = new QLabel(model.row(index.row()).text);
            label->setFixedHeight(40);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(label);
            auto* section = new DisclosureSection(QStringLiteral("詳情"));
            auto* content = new QWidget;
            content->setFixedHeight(100);
            section->contentLayout()->addWidget(content);
            layout->addWidget(section);
            return row;
        });
        column.resize(300, 400);
        column.show();
    }
    QString textOf(int row) const { return column.rowWidget(row)->findChild<QLabel*>()->text(); }
    int topOf(int row) const { return column.rowWidget(row)->geometry().top(); }

    KeyedListModel<Line> model;
    LazyColumn column;
    int built = 0;
};

TEST_F(LazyColumnTest, ModelChangesAreTheSmallestRunOfInsertsRemovesAndDataChanges)
{
    model.setRows(lines(0, 10));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    QList<Line> next = lines(0, 10);
    next.insert(0, Line { QStringLiteral("new"), QStringLiteral("新的") });
    next[5].text = QStringLiteral("改了");
    next.removeAt(8);
    model.setRows(next);
    EXPECT_EQ(model.rows(), next);
    // One run from the first difference to the last: the new row at the top reaches to the removed one.
    ASSERT_EQ(inserted.size(), 1);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(changed.size(), 0);

    inserted.clear();
    removed.clear();
    next[3].text = QStringLiteral("又改了");
    model.setRows(next);
    EXPECT_TRUE(inserted.isEmpty());
    EXPECT_TRUE(removed.isEmpty());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 3);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 3);
}

TEST_F(LazyColumnTest, ChangesAfterAnInsertedRunAreReportedWhereTheRowsNowStand)
{
    model.setRows(lines(0, 10));
    QList<QPair<int, QString>> reported;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& first) {
        reported.append({ first.row(), model.data(first, Qt::DisplayRole).toString() });
    });
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // Two new rows at the top and a changed row near the end, as a new history entry arrives while
    // an older card changed.
    QList<Line> next = lines(0, 10);
    next[1].text = QStringLiteral("頭部改了");
    next[8].text = QStringLiteral("尾部改了");
    next.insert(2, Line { QStringLiteral("x"), QStringLiteral("新一") });
    next.insert(3, Line { QStringLiteral("y"), QStringLiteral("新二") });
    model.setRows(next);

    EXPECT_EQ(model.rows(), next);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(inserted[0][2].toInt(), 3);
    const QList<QPair<int, QString>> expected { { 1, QStringLiteral("頭部改了") },
        { 10, QStringLiteral("尾部改了") } };
    EXPECT_EQ(reported, expected);
}

TEST_F(LazyColumnTest, BuildsWhatIsOnScreenAndKeepsItInPlaceAcrossChanges)
{
    model.setRows(lines(0, 5000));
    settle();
    // 50 pixels a row in a 400-pixel viewport and its margins: a few dozen at most.
    EXPECT_GT(column.builtRows().size(), 8);
    EXPECT_LT(column.builtRows().size(), 40);
    EXPECT_EQ(built, column.builtRows().size());
    const int height = column.rowWidget(0)->height();
    EXPECT_GE(height, 40);
    EXPECT_EQ(column.contentHeight(), 5000 * height + 4999 * 10);

    column.scrollToRow(2500);
    settle();
    ASSERT_NE(column.rowWidget(2500), nullptr);
    EXPECT_EQ(topOf(2500), 0);
    EXPECT_EQ(column.rowWidget(0), nullptr);

    // Rows arriving above and a change elsewhere leave the rows on screen where they stand.
    QWidget* shown = column.rowWidget(2500);
    QList<Line> next = lines(0, 5000);
    next.prepend(Line { QStringLiteral("a"), QStringLiteral("新一") });
    next.prepend(Line { QStringLiteral("b"), QStringLiteral("新二") });
    next[10].text = QStringLiteral("遠處的改動");
    model.setRows(next);
    settle();
    EXPECT_EQ(column.rowWidget(2502), shown);
    EXPECT_EQ(topOf(2502), 0);

    // At the very top, new rows show.
    column.verticalScrollBar()->setValue(0);
    settle();
    next.prepend(Line { QStringLiteral("c"), QStringLiteral("最新") });
    model.setRows(next);
    settle();
    EXPECT_EQ(column.verticalScrollBar()->value(), 0);
    ASSERT_NE(column.rowWidget(0), nullptr);
    EXPECT_EQ(textOf(0), QStringLiteral("最新"));
}

TEST_F(LazyColumnTest, ARowKeepsItsOpenSectionAndSelectionWhenBuiltAgain)
{
    model.setRows(lines(0, 200));
    settle();
    QWidget* row = column.rowWidget(1);
    row->findChild<DisclosureSection*>()->setExpanded(true);
    row->findChild<QLabel*>()->setSelection(0, 2);
    // The open section pushes the rows below down.
    const int closed = column.rowWidget(0)->height();
    ASSERT_TRUE(prane::testing::waitUntil([&] { return column.rowWidget(1)->height() >= closed + 100; }, 5000));
    EXPECT_EQ(topOf(2), topOf(1) + column.rowWidget(1)->height() + 10);

    // A new value for the row builds it again, with its section open and its selection.
    QList<Line> next = lines(0, 200);
    next[1].text = QStringLiteral("新的內容");
    model.setRows(next);
    settle();
    QWidget* rebuilt = column.rowWidget(1);
    ASSERT_NE(rebuilt, row);
    EXPECT_EQ(rebuilt->findChild<QLabel*>()->text(), QStringLiteral("新的內容"));
    EXPECT_TRUE(rebuilt->findChild<DisclosureSection*>()->isExpanded());
    EXPECT_EQ(rebuilt->findChild<QLabel*>()->selectedText(), QStringLiteral("新的"));

    // Scrolled away and back, too.
    column.scrollToRow(150);
    settle();
    EXPECT_EQ(column.rowWidget(1), nullptr);
    column.scrollToRow(0);
    settle();
    ASSERT_NE(column.rowWidget(1), nullptr);
    EXPECT_TRUE(column.rowWidget(1)->findChild<DisclosureSection*>()->isExpanded());
    EXPECT_FALSE(column.rowWidget(0)->findChild<DisclosureSection*>()->isExpanded());
}

}
