#include "ui-kit/sheets/BottomModal.h"

#include "testing/TestEnvironment.h"
#include "ui-kit/widgets/PraneText.h"

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace prane;

namespace {

// A window with a host page under one sheet whose content has a nested view to report busy.
struct SheetFixture {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget* host = new QWidget;
    BottomModal* modal = nullptr;
    QPointer<QWidget> lastContent;
    int built = 0;
    int dismissed = 0;

    SheetFixture()
    {
        ReduceMotion::setEnabled(true);
        modal = new BottomModal(
            host,
            [this] {
                ++built;
                auto* content = new QWidget;
                new QWidget(content);
                lastContent = content;
                return content;
            },
            window.get());
        modal->setOnDismiss([this] { ++dismissed; });
        window->resize(1000, 800);
        modal->resize(1000, 800);
        window->show();
    }
    QWidget* nested() const { return lastContent->findChild<QWidget*>(); }
    void tapBackdrop()
    {
        QTest::mouseClick(modal->panel()->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    }
};

}

TEST(BottomSheet, PanelGeometry)
{
    const struct {
        QSizeF host;
        QRectF panel;
    } cases[] = {
        { { 1000, 800 }, { 180, 60, 640, 740 } },
        { { 500, 600 }, { 0, 36, 500, 564 } },
        { { 410, 250 }, { 0, -50, 410, 300 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sheetPanelGeometry(c.host), c.panel) << c.host.width() << "x" << c.host.height();
}

TEST(BottomSheet, BackdropClosesUnlessBusyAndOwnCloseAlwaysWorks)
{
    SheetFixture f;
    f.modal->setPresented(true);
    EXPECT_FALSE(f.host->isEnabled());
    EXPECT_TRUE(f.modal->panel()->isEnabled());

    modalBusy(f.nested(), true);
    modalBusy(f.lastContent, false);
    f.tapBackdrop();
    EXPECT_TRUE(f.modal->isPresented());

    modalBusy(f.nested(), false);
    f.tapBackdrop();
    EXPECT_FALSE(f.modal->isPresented());
    EXPECT_EQ(f.dismissed, 1);
    EXPECT_TRUE(f.host->isEnabled());

    f.modal->setPresented(true);
    modalBusy(f.nested(), true);
    PraneDismiss { f.nested() }();
    EXPECT_FALSE(f.modal->isPresented());
    EXPECT_EQ(f.dismissed, 2);
    PraneDismiss { f.nested() }();
    f.modal->setPresented(false);
    EXPECT_EQ(f.dismissed, 2);
}

TEST(BottomSheet, EscapeClosesLikeABackdropTap)
{
    SheetFixture f;
    f.modal->setPresented(true);
    auto* field = new QLineEdit(f.lastContent);
    field->show();
    field->setFocus();

    modalBusy(f.nested(), true);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(f.modal->isPresented());

    modalBusy(f.nested(), false);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(f.modal->isPresented());
    EXPECT_EQ(f.dismissed, 1);
}

// Escape closes a shown sheet wherever the focus is: hidden with the button that held it, or on
// something outside the panel. A focus that leaves the panel for nothing comes back to the sheet.
TEST(BottomSheet, EscapeClosesTheSheetWhereverTheFocusIs)
{
    SheetFixture f;
    QApplication::setActiveWindow(f.window.get());
    f.modal->setPresented(true);
    auto* button = new QPushButton(QStringLiteral("儲存"), f.lastContent);
    button->show();
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());

    button->hide();
    prane::testing::runPostedEvents();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus->isVisible());
    EXPECT_TRUE(f.modal->panel()->isAncestorOf(focus)) << focus->metaObject()->className();
    modalBusy(f.nested(), true);
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_TRUE(f.modal->isPresented()) << "busy, it stays";
    modalBusy(f.nested(), false);

    // The window itself holds the focus (as when no widget has it).
    f.window->setFocus();
    QTest::keyClick(f.window.get(), Qt::Key_Escape);
    EXPECT_FALSE(f.modal->isPresented());
    EXPECT_EQ(f.dismissed, 1);

    // Nothing shown: Escape is the window's again.
    QTest::keyClick(f.window.get(), Qt::Key_Escape);
    EXPECT_EQ(f.dismissed, 1);
}

TEST(BottomSheet, BusyReportInTheHostIsIgnoredAndContentIsFreshPerShow)
{
    SheetFixture f;
    modalBusy(f.host, true);
    f.modal->setPresented(true);
    f.tapBackdrop();
    EXPECT_FALSE(f.modal->isPresented());
    f.modal->setPresented(true);
    EXPECT_EQ(f.built, 2);
}

TEST(BottomSheet, DismissFindsTheInnermostSheetOrTheDialog)
{
    SheetFixture outer;
    outer.modal->setPresented(true);
    auto* innerHost = new QWidget;
    int innerDismissed = 0;
    auto* inner = new BottomModal(
        innerHost, [] { return new QWidget; }, outer.lastContent);
    inner->setOnDismiss([&] { ++innerDismissed; });
    inner->resize(600, 600);
    inner->setPresented(true);

    PraneDismiss { inner->content() }();
    EXPECT_FALSE(inner->isPresented());
    EXPECT_EQ(innerDismissed, 1);
    EXPECT_TRUE(outer.modal->isPresented());

    QDialog dialog;
    auto* button = new QPushButton(&dialog);
    dialog.show();
    PraneDismiss { button }();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    QWidget alone;
    PraneDismiss { &alone }();
}

TEST(BottomSheet, StackedSheetDisablesTheOneBelow)
{
    SheetFixture lower;
    lower.modal->setPresented(true);
    auto* upper = new BottomModal(
        lower.modal, [] { return new QWidget; }, lower.window.get());
    upper->resize(1000, 800);
    upper->setPresented(true);
    EXPECT_FALSE(lower.modal->isEnabled());
    EXPECT_FALSE(lower.modal->panel()->isEnabled());
    upper->setPresented(false);
    EXPECT_TRUE(lower.modal->panel()->isEnabled());
}

TEST(BottomSheet, ItemVariantRebuildsForAnotherIdentityOnly)
{
    struct Item {
        QString id;
        QString text;
    };
    ReduceMotion::setEnabled(true);
    QWidget window;
    int built = 0;
    int updated = 0;
    int cleared = 0;
    int dismissed = 0;
    BottomModalItem<Item, QString> sheet(new QWidget,
        { [](const Item& item) { return item.id; },
            [&](const Item&) {
                ++built;
                return new QWidget;
            },
            [&](QWidget*, const Item&) { ++updated; }, [&] { ++cleared; } },
        &window);
    sheet.modal()->setOnDismiss([&] { ++dismissed; });

    sheet.setItem(Item { QStringLiteral("a"), QStringLiteral("1") });
    sheet.setItem(Item { QStringLiteral("a"), QStringLiteral("2") });
    EXPECT_EQ(built, 1);
    EXPECT_EQ(updated, 1);
    sheet.setItem(Item { QStringLiteral("b"), QStringLiteral("1") });
    EXPECT_EQ(built, 2);
    EXPECT_TRUE(sheet.modal()->isPresented());
    EXPECT_EQ(dismissed, 0);

    PraneDismiss { sheet.modal()->content() }();
    EXPECT_FALSE(sheet.item().has_value());
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(dismissed, 1);
    sheet.setItem(std::nullopt);
    EXPECT_EQ(dismissed, 1);
}

TEST(BottomSheet, AnimatesWithoutReduceMotionAndEndsHidden)
{
    SheetFixture f;
    ReduceMotion::setEnabled(false);
    f.modal->setPresented(true);
    EXPECT_TRUE(f.modal->panel()->isEnabled());
    // Rising, the panel fades in with its move.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(f.modal->panel()->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_LT(fade->opacity(), 1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.modal->panel()->graphicsEffect(); }, 10000));

    f.modal->setPresented(false);
    EXPECT_EQ(f.dismissed, 1);
    EXPECT_TRUE(f.modal->panel()->parentWidget()->isVisible());
    // On its way out it takes no input: clicks pass to the host, the content's controls are off.
    EXPECT_FALSE(f.modal->panel()->isEnabled());
    EXPECT_FALSE(f.nested()->isEnabled());
    EXPECT_TRUE(f.modal->panel()->parentWidget()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(f.host->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !f.modal->panel()->parentWidget()->isVisible() && !f.lastContent; }, 10000));
    EXPECT_FALSE(f.modal->panel()->parentWidget()->isVisible());
    EXPECT_FALSE(f.lastContent);
    ReduceMotion::setEnabled(true);
}

// The sheet covers the marked area (the window's content) wherever its host sits in it: the panel
// stands as for the whole area and follows its size, the backdrop covers it, and the area's other
// views are disabled until the sheet closes; a view its owner disabled stays disabled.
TEST(BottomSheet, CoversTheMarkedAreaWhereverItsHostSits)
{
    ReduceMotion::setEnabled(true);
    QWidget window;
    auto* area = new QWidget(&window);
    setSheetArea(area);
    auto* layout = new QVBoxLayout(area);
    auto* header = new QPushButton(QStringLiteral("header"));
    auto* off = new QPushButton(QStringLiteral("off"));
    off->setEnabled(false);
    layout->addWidget(header);
    layout->addWidget(off);
    auto* ticket = new QWidget;
    ticket->setFixedHeight(180);
    auto* modal = new BottomModal(ticket, [] { return new QLineEdit; });
    int dismissed = 0;
    modal->setOnDismiss([&] { ++dismissed; });
    layout->addWidget(modal);
    layout->addStretch();
    window.resize(500, 620);
    area->setGeometry(0, 20, 500, 600);
    window.show();

    modal->setPresented(true);
    QWidget* overlay = modal->panel()->parentWidget();
    EXPECT_EQ(overlay->parentWidget(), area);
    EXPECT_EQ(overlay->geometry(), area->rect());
    EXPECT_EQ(QRectF(modal->panel()->geometry()), sheetPanelGeometry(QSizeF(500, 600)));
    EXPECT_FALSE(header->isEnabled());
    EXPECT_FALSE(ticket->isEnabled());
    EXPECT_TRUE(modal->content()->isEnabled());
    EXPECT_EQ(window.focusWidget(), modal->content());

    area->resize(540, 700);
    EXPECT_EQ(overlay->geometry(), area->rect());
    EXPECT_EQ(QRectF(modal->panel()->geometry()), sheetPanelGeometry(QSizeF(540, 700)));

    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(modal->isPresented());
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(header->isEnabled());
    EXPECT_FALSE(off->isEnabled());
    EXPECT_TRUE(ticket->isEnabled());

    // A host that goes away under its open sheet takes the sheet along and frees the area.
    modal->setPresented(true);
    EXPECT_FALSE(header->isEnabled());
    delete modal;
    EXPECT_TRUE(header->isEnabled());
    EXPECT_EQ(dismissed, 1);
    for (QWidget* child : area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(child == header || child == off) << child->metaObject()->className();
}

namespace {

// The objects assistive technology reaches from `root`, through the interfaces' own children.
QList<QObject*> reachable(QObject* root)
{
    QList<QObject*> found;
    QList<QAccessibleInterface*> pending { QAccessible::queryAccessibleInterface(root) };
    while (!pending.isEmpty()) {
        QAccessibleInterface* node = pending.takeFirst();
        found << node->object();
        for (int i = 0; i < node->childCount(); ++i) {
            if (QAccessibleInterface* child = node->child(i)) {
                EXPECT_EQ(node->indexOfChild(child), i);
                pending << child;
            }
        }
    }
    return found;
}

}

// A shown sheet is a named modal dialog, and what it covers, stacked sheets included, is out of the
// accessible tree until it closes.
TEST(BottomSheet, IsTheOnlyThingAssistiveTechnologyReachesWhileShown)
{
    ReduceMotion::setEnabled(true);
    QWidget window;
    auto* area = new QWidget(&window);
    setSheetArea(area);
    auto* layout = new QVBoxLayout(area);
    auto* header = new QPushButton(QStringLiteral("header"));
    layout->addWidget(header);
    auto* ticket = new QPushButton(QStringLiteral("ticket"));
    auto* modal = new BottomModal(ticket, [] {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addWidget(new PraneText(QStringLiteral("行程細節"), QFont()));
        column->addWidget(new QPushButton(QStringLiteral("關閉")));
        return content;
    });
    layout->addWidget(modal);
    window.resize(500, 620);
    area->setGeometry(0, 0, 500, 620);
    window.show();
    EXPECT_TRUE(reachable(&window).contains(header));
    EXPECT_TRUE(reachable(&window).contains(ticket));

    modal->setPresented(true);
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(modal->panel());
    EXPECT_EQ(panel->role(), QAccessible::Dialog);
    EXPECT_EQ(panel->text(QAccessible::Name), QStringLiteral("行程細節"));
    EXPECT_TRUE(panel->state().modal);
    QList<QObject*> shown = reachable(&window);
    EXPECT_TRUE(shown.contains(modal->panel()));
    EXPECT_FALSE(shown.contains(header));
    EXPECT_FALSE(shown.contains(ticket));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(area)->childCount(), 1);

    // A sheet over the sheet: the lower one goes out of reach as well, and comes back when it closes.
    auto* upper = new BottomModal(
        new QWidget, [] { return new PraneText(QStringLiteral("上層"), QFont()); }, modal->content());
    upper->setPresented(true);
    shown = reachable(&window);
    EXPECT_TRUE(shown.contains(upper->panel()));
    EXPECT_FALSE(shown.contains(modal->panel()));
    upper->setPresented(false);
    EXPECT_TRUE(reachable(&window).contains(modal->panel()));

    modal->setPresented(false);
    shown = reachable(&window);
    EXPECT_TRUE(shown.contains(header));
    EXPECT_TRUE(shown.contains(ticket));
}

// Tab goes round the sheet's own controls, the first after the last, whichever the content hands the
// focus to when it takes it; Backtab the other way.
TEST(BottomSheet, TabGoesRoundThePanel)
{
    ReduceMotion::setEnabled(true);
    // A control outside the area is the next stop of the window's own chain after the sheet's last.
    QWidget window;
    auto* area = new QWidget;
    setSheetArea(area);
    auto* outer = new QVBoxLayout(&window);
    outer->addWidget(area);
    outer->addWidget(new QPushButton(QStringLiteral("outside")));
    auto* layout = new QVBoxLayout(area);
    layout->addWidget(new QPushButton(QStringLiteral("beneath")));
    QList<QPushButton*> buttons;
    auto* modal = new BottomModal(new QWidget, [&buttons] {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        buttons.clear();
        for (const char* name : { "關閉", "title", "done" }) {
            buttons << new QPushButton(QString::fromUtf8(name));
            column->addWidget(buttons.last());
        }
        // As the composer: the content takes the focus into its title.
        content->setFocusProxy(buttons[1]);
        return content;
    });
    layout->addWidget(modal);
    window.resize(500, 620);
    window.show();
    QApplication::setActiveWindow(&window);
    modal->setPresented(true);
    ASSERT_TRUE(buttons[1]->hasFocus());
    const auto press = [](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget(), key);
        prane::testing::runPostedEvents();
        return QApplication::focusWidget();
    };
    EXPECT_EQ(press(Qt::Key_Tab), buttons[2]);
    EXPECT_EQ(press(Qt::Key_Tab), buttons[0]);
    EXPECT_EQ(press(Qt::Key_Tab), buttons[1]);
    EXPECT_EQ(press(Qt::Key_Backtab), buttons[0]);
    EXPECT_EQ(press(Qt::Key_Backtab), buttons[2]);
}

// What changes on a shown sheet (a row moving, a text changing) is painted without what lies beneath
// the panel: the area's other views are not painted again.
TEST(BottomSheet, ChangesOnTheSheetLeaveWhatLiesBeneathUnpainted)
{
    struct PaintCounter : QObject {
        QHash<QObject*, int> paints;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints[watched];
            return false;
        }
    } counter;
    ReduceMotion::setEnabled(true);
    QWidget window;
    setSheetArea(&window);
    auto* page = new QWidget(&window);
    auto* beneath = new QLabel(QStringLiteral("beneath"), page);
    QLabel* row = nullptr;
    auto* modal = new BottomModal(
        page,
        [&row] {
            auto* content = new QWidget;
            row = new QLabel(QStringLiteral("row"), content);
            row->setGeometry(20, 100, 200, 30);
            return content;
        },
        &window);
    window.resize(500, 620);
    modal->setGeometry(window.rect());
    beneath->setGeometry(page->rect());
    window.show();
    modal->setPresented(true);
    qApp->installEventFilter(&counter);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return counter.paints.value(row) > 0; }));
    prane::testing::runPostedEvents();

    counter.paints.clear();
    row->move(20, 140);
    row->setText(QStringLiteral("row, changed"));
    ASSERT_TRUE(prane::testing::waitUntil([&] { return counter.paints.value(row) > 0; }));
    prane::testing::runPostedEvents();
    EXPECT_EQ(counter.paints.value(beneath), 0);
    EXPECT_EQ(counter.paints.value(page), 0);
    qApp->removeEventFilter(&counter);
    // The window shows what painting it whole shows.
    const QImage shown
        = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, window.grab().toImage().convertToFormat(QImage::Format_RGB32));
}
