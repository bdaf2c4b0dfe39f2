#include "ui-kit/lists/LazyColumn.h"
#include "ui-kit/lists/KeyedListModel.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/SelectableText.h"

#include "testing/TestEnvironment.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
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
            auto* label = new SelectableText(model.row(index.row()).text, PraneFont::iansui(13));
            label->setFixedHeight(40);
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
    QString textOf(int row) const { return column.rowWidget(row)->findChild<SelectableText*>()->text(); }
    int topOf(int row) const { return column.rowWidget(row)->geometry().top(); }

    KeyedListModel<Line> model;
    LazyColumn column;
    int built = 0;
};

// Rows whose keys keep their order stay, and so do their widgets: each change between them is a run
// of its own, and a row whose value changed reports a data change. A list sorted anew is replaced
// whole between its unchanged ends rather than run by run.
TEST_F(LazyColumnTest, ModelChangesKeepTheRowsWhoseKeysKeepTheirOrder)
{
    const auto swapPairs = [](QList<Line>& rows) {
        for (qsizetype index = 0; index + 1 < rows.size(); index += 2)
            rows.swapItemsAt(index, index + 1);
    };
    const struct {
        const char* name;
        int count;
        std::function<void(QList<Line>&)> edit;
        int inserted;
        int removed;
        QList<int> changed; // new indices
        bool widgetsKept;
        QString moved; // a row taken out and put back elsewhere
    } cases[] = {
        { "new at the top, a change, a removal", 10,
            [](QList<Line>& rows) {
                rows.insert(0, Line { QStringLiteral("new"), QStringLiteral("新的") });
                rows[5].text = QStringLiteral("改了");
                rows.removeAt(8);
            },
            1, 1, { 5 }, true, {} },
        { "a row moved down, a new one at the end", 10,
            [](QList<Line>& rows) {
                rows.move(2, 7);
                rows.append(Line { QStringLiteral("last"), QStringLiteral("最後") });
            },
            2, 1, {}, true, QStringLiteral("2") },
        { "a change in place", 10, [](QList<Line>& rows) { rows[3].text = QStringLiteral("又改了"); }, 0, 0,
            { 3 }, true, {} },
        { "sorted anew", 200, swapPairs, 1, 1, {}, false, {} },
    };
    for (const auto& step : cases) {
        model.setRows({});
        model.setRows(lines(0, step.count));
        prane::testing::runPostedEvents();
        QHash<QString, QWidget*> before;
        for (const int row : column.builtRows())
            before.insert(model.row(row).key(), column.rowWidget(row));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QList<int> changed;
        const auto connection = QObject::connect(&model, &QAbstractItemModel::dataChanged,
            [&](const QModelIndex& first, const QModelIndex& last) {
                for (int row = first.row(); row <= last.row(); ++row)
                    changed << row;
            });

        QList<Line> next = lines(0, step.count);
        step.edit(next);
        model.setRows(next);
        prane::testing::runPostedEvents();
        QObject::disconnect(connection);
        EXPECT_EQ(model.rows(), next) << step.name;
        EXPECT_EQ(inserted.size(), step.inserted) << step.name;
        EXPECT_EQ(removed.size(), step.removed) << step.name;
        EXPECT_EQ(changed, step.changed) << step.name;
        for (const int row : column.builtRows())
            EXPECT_EQ(textOf(row), next[row].text) << step.name;
        if (!step.widgetsKept)
            continue;
        int kept = 0;
        for (const int row : column.builtRows()) {
            const QWidget* old = before.value(next[row].key());
            if (old && !step.changed.contains(row) && next[row].key() != step.moved) {
                EXPECT_EQ(column.rowWidget(row), old) << step.name << " " << row;
                ++kept;
            }
        }
        EXPECT_GE(kept, 7) << step.name;
    }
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
    prane::testing::runPostedEvents();
    // 50 pixels a row in a 400-pixel viewport and its margins: a few dozen at most.
    EXPECT_GT(column.builtRows().size(), 8);
    EXPECT_LT(column.builtRows().size(), 40);
    EXPECT_EQ(built, column.builtRows().size());
    const int height = column.rowWidget(0)->height();
    EXPECT_GE(height, 40);
    EXPECT_EQ(column.contentHeight(), 5000 * height + 4999 * 10);

    column.scrollToRow(2500);
    prane::testing::runPostedEvents();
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
    prane::testing::runPostedEvents();
    EXPECT_EQ(column.rowWidget(2502), shown);
    EXPECT_EQ(topOf(2502), 0);

    // At the very top, new rows show.
    column.verticalScrollBar()->setValue(0);
    prane::testing::runPostedEvents();
    next.prepend(Line { QStringLiteral("c"), QStringLiteral("最新") });
    model.setRows(next);
    prane::testing::runPostedEvents();
    EXPECT_EQ(column.verticalScrollBar()->value(), 0);
    ASSERT_NE(column.rowWidget(0), nullptr);
    EXPECT_EQ(textOf(0), QStringLiteral("最新"));
}

TEST_F(LazyColumnTest, ARowKeepsItsOpenSectionAndSelectionWhenBuiltAgain)
{
    model.setRows(lines(0, 200));
    prane::testing::runPostedEvents();
    QWidget* row = column.rowWidget(1);
    row->findChild<DisclosureSection*>()->setExpanded(true);
    row->findChild<SelectableText*>()->setSelection(0, 2);
    // The open section pushes the rows below down.
    const int closed = column.rowWidget(0)->height();
    ASSERT_TRUE(prane::testing::waitUntil([&] { return column.rowWidget(1)->height() >= closed + 100; }, 5000));
    EXPECT_EQ(topOf(2), topOf(1) + column.rowWidget(1)->height() + 10);

    // A new value for the row builds it again, with its section open and its selection.
    QList<Line> next = lines(0, 200);
    next[1].text = QStringLiteral("新的內容");
    model.setRows(next);
    prane::testing::runPostedEvents();
    QWidget* rebuilt = column.rowWidget(1);
    ASSERT_NE(rebuilt, row);
    EXPECT_EQ(rebuilt->findChild<SelectableText*>()->text(), QStringLiteral("新的內容"));
    EXPECT_TRUE(rebuilt->findChild<DisclosureSection*>()->isExpanded());
    EXPECT_EQ(rebuilt->findChild<SelectableText*>()->selectedText(), QStringLiteral("新的"));

    // Scrolled away and back, too.
    column.scrollToRow(150);
    prane::testing::runPostedEvents();
    EXPECT_EQ(column.rowWidget(1), nullptr);
    column.scrollToRow(0);
    prane::testing::runPostedEvents();
    ASSERT_NE(column.rowWidget(1), nullptr);
    EXPECT_TRUE(column.rowWidget(1)->findChild<DisclosureSection*>()->isExpanded());
    EXPECT_FALSE(column.rowWidget(0)->findChild<DisclosureSection*>()->isExpanded());
}

// On a page that scrolls as a whole the column has no scroll bar and the height of all its rows, and
// builds the rows the page shows as it scrolls. A row with the focus that a change moves keeps it,
// and the page keeps its scroll.
TEST_F(LazyColumnTest, OnAPageItTakesTheHeightOfItsRowsAndBuildsWhatThePageShows)
{
    column.hide();
    QScrollArea page;
    page.setWidgetResizable(true);
    page.resize(300, 400);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* above = new QWidget;
    above->setFixedHeight(300);
    layout->addWidget(above);
    auto* onPage = new LazyColumn;
    onPage->setSpacing(10);
    onPage->setScrollsItself(false);
    onPage->setModel(&model);
    onPage->setBuild([this](const QModelIndex& index) {
        auto* button = new QPushButton(model.row(index.row()).text);
        button->setFixedHeight(40);
        return button;
    });
    layout->addWidget(onPage);
    page.setWidget(content);
    model.setRows(lines(0, 2000));
    page.show();
    QApplication::setActiveWindow(&page);

    ASSERT_TRUE(prane::testing::waitUntil([&] { return onPage->height() == 2000 * 40 + 1999 * 10; }, 5000))
        << onPage->height();
    EXPECT_FALSE(onPage->verticalScrollBar()->isVisible());
    EXPECT_EQ(onPage->focusPolicy(), Qt::NoFocus);
    // 100 pixels of it show under the 300 above, and a margin below.
    EXPECT_LT(onPage->builtRows().size(), 15);
    ASSERT_FALSE(onPage->builtRows().isEmpty());
    EXPECT_EQ(onPage->builtRows().first(), 0);

    QScrollBar* bar = page.verticalScrollBar();
    const int middle = 300 + 1000 * 50;
    bar->setValue(middle);
    ASSERT_NE(onPage->rowWidget(1000), nullptr);
    EXPECT_EQ(onPage->rowWidget(1000)->mapTo(page.viewport(), QPoint()).y(), 0);
    EXPECT_EQ(onPage->rowWidget(100), nullptr);
    EXPECT_LT(onPage->builtRows().size(), 25);

    QWidget* focused = onPage->rowWidget(1002);
    ASSERT_NE(focused, nullptr);
    focused->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), focused);
    QList<Line> next = lines(0, 2000);
    next.move(1002, 1004);
    next.prepend(Line { QStringLiteral("new"), QStringLiteral("新的") });
    model.setRows(next);
    prane::testing::runPostedEvents();
    EXPECT_EQ(bar->value(), middle);
    auto* now = qobject_cast<QPushButton*>(QApplication::focusWidget());
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->text(), QStringLiteral("第 1002 行"));
    EXPECT_EQ(now, onPage->rowWidget(1005));
    QApplication::setActiveWindow(nullptr);
}

}

// The list is a Tab stop of its own: Down on it goes to the first control of the rows on screen, Up to
// the last, and with nothing to take the focus the arrows scroll as before.
TEST_F(LazyColumnTest, ArrowsOnTheListGoIntoItsRows)
{
    QApplication::setActiveWindow(&column);
    model.setRows(lines(0, 30));
    QApplication::processEvents();
    column.scrollToRow(5);
    QApplication::processEvents();
    QList<QWidget*> shown;
    for (const int row : column.builtRows()) {
        QWidget* widget = column.rowWidget(row);
        if (widget->isVisible() && column.viewport()->rect().intersects(widget->geometry()))
            shown << widget->findChild<SelectableText*>()
                  << widget->findChild<DisclosureSection*>()->toggle();
    }
    ASSERT_GE(shown.size(), 2);
    for (const auto& [key, expected] :
        { std::pair { Qt::Key_Down, shown.first() }, std::pair { Qt::Key_Up, shown.last() } }) {
        column.setFocus();
        ASSERT_TRUE(column.hasFocus());
        QTest::keyClick(&column, key);
        EXPECT_EQ(QApplication::focusWidget(), expected);
    }

    model.setRows({});
    QApplication::processEvents();
    column.setFocus();
    QTest::keyClick(&column, Qt::Key_Down);
    EXPECT_TRUE(column.hasFocus());
}
