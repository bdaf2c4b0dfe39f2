/*
 * Exercises the kit's navigation, headers, rows, buttons and cards as a user or a screen reader
 * would: by synthetic clicks and keys, and through the QAccessible interfaces. Results come back
 * through local counters and selections that the widgets' callbacks write to by reference, and are
 * compared after each action. Other cases call the measuring functions directly and compare sizes,
 * wrapping and stacking. ASSERT is used where a failure would leave the following lines with a
 * null pointer or a bad index, EXPECT elsewhere. Since one case installs an accessibility factory
 * for the whole process, its order of steps matters.
 */
#include "ui-kit/chrome/PraneNavigation.h"
#include "ui-kit/chrome/PranePageHeader.h"
#include "ui-kit/chrome/PraneSettingsRow.h"
#include "ui-kit/chrome/RecordsRoute.h"
#include "ui-kit/lists/FirstFitLayout.h"
#include "ui-kit/sheets/GettingStartedCard.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/widgets/AccessibleFactory.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneMascot.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SectionTicket.h"
#include "testing/Announcements.h"

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace prane;

// The id is the kind's raw value, a slash, then the uuid, or "all" when there is none.
TEST(RecordsRoute, IdentityTexts)
{
    EXPECT_EQ(
        (RecordsRoute { RecordsRoute::Kind::History, std::nullopt }.id()), QStringLiteral("history/all"));
    const QString uuid = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(
        (RecordsRoute { RecordsRoute::Kind::Operations, uuid }.id()), QStringLiteral("operations/") + uuid);
    // An id of literally "all" and no id at all give the same text, so the text alone cannot tell
    // the two routes apart.
    EXPECT_EQ((RecordsRoute { RecordsRoute::Kind::History, QStringLiteral("all") }.id()),
        (RecordsRoute { RecordsRoute::Kind::History, std::nullopt }.id()));
    // Having no uuid is decided by the optional, not by the string: a null string inside it is
    // used as it stands and "all" is not put in.
    EXPECT_EQ(
        (RecordsRoute { RecordsRoute::Kind::Operations, QString() }.id()), QStringLiteral("operations/"));
    EXPECT_EQ(RecordsRoute::kindFromRawValue(QStringLiteral("operations")), RecordsRoute::Kind::Operations);
    // Raw values must match in full; a near miss gives an empty optional, not a default kind.
    EXPECT_FALSE(RecordsRoute::kindFromRawValue(QStringLiteral("operation")).has_value());
}

TEST(Navigation, TapWritesTheBindingAndOnlyTheSelectedTabIsMarked)
{
    // The binding reads and writes this local directly, so it has to outlive the bar and is
    // declared before it.
    PraneSection selection = PraneSection::Friends;
    PraneNavigation bar(Binding<PraneSection>::over(selection));
    bar.resize(420, 68);
    for (auto* tab : bar.tabs()) {
        const bool friends = tab->section() == PraneSection::Friends;
        EXPECT_EQ(tab->isSelectedTab(), friends);
        EXPECT_EQ(tab->accessibleValue(), friends ? QStringLiteral("已選擇") : QString());
        // What assistive technology reads.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(tab);
        // Stops the test here, as the next lines go through the pointer.
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Value), friends ? QStringLiteral("已選擇") : QString());
        EXPECT_EQ(accessible->state().selected, friends);
        // The role comes from the kit's own interface: as plain buttons the tabs would not be
        // announced as part of a tab list.
        EXPECT_EQ(accessible->role(), QAccessible::PageTab);
    }
    EXPECT_EQ(bar.tabs()[0]->accessibleName(), QStringLiteral("首頁分頁"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("頁面"));
    // The click is seen in the bound variable, which moves from Friends to Home without a
    // callback.
    QTest::mouseClick(bar.tabs()[0], Qt::LeftButton);
    EXPECT_EQ(selection, PraneSection::Home);
}

TEST(PageHeader, PaddingAndShortcut)
{
    // The smaller padding belongs to one exact title. With a trailing space the same word already
    // gets the general 26.
    EXPECT_EQ(PranePageHeader::bottomPadding(QStringLiteral("行程")), 12);
    EXPECT_EQ(PranePageHeader::bottomPadding(QStringLiteral("行程 ")), 26);
    EXPECT_EQ(PranePageHeader::bottomPadding(QStringLiteral("首頁")), 26);

    int pressed = 0;
    PranePageHeader header(QStringLiteral("首頁"), QString(), QStringLiteral("安排"), [&] { ++pressed; });
    header.show();
    QApplication::setActiveWindow(&header);
    // Shortcuts are delivered to the active window, so the key press below would be lost before
    // activation is complete.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&header));
    header.activateWindow();
    // Sent to the native window, not to a widget, so that it travels through Qt's shortcut
    // handling. The window handle exists because the header has been shown.
    QTest::keyClick(header.window()->windowHandle(), Qt::Key_N, Qt::ControlModifier);
    // A shortcut presses the button the animated way: the click lands a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pressed == 1; }, 10000));
    EXPECT_EQ(pressed, 1);
    // Unlike the shortcut, a mouse click has run the action by the time this call returns, so no
    // wait is needed.
    QTest::mouseClick(header.addButton(), Qt::LeftButton);
    EXPECT_EQ(pressed, 2);
    // The label keeps 8 of its own padding on each side, inside the primary style's inset.
    PraneButton bare(ButtonLook::Primary, QStringLiteral("安排"));
    // The comparison button repeats the header button's symbol and label size, so the one
    // difference left is the padding: 8 + 8 = 16.
    bare.setSymbol(QStringLiteral("plus"));
    bare.setLabelSize(13);
    EXPECT_EQ(header.addButton()->sizeHint().width(), bare.sizeHint().width() + 16);

    // Without a button title there is no button, even though an action is passed.
    PranePageHeader plain(QStringLiteral("首頁"), QString(), std::nullopt, [&] { ++pressed; });
    EXPECT_EQ(plain.addButton(), nullptr);
}

TEST(SettingsRow, ActionAndMinimumHeight)
{
    int runs = 0;
    PraneSettingsRow row(QStringLiteral("個人配色"), QStringLiteral("主色與底色"),
        QStringLiteral("paintpalette"), [&] { ++runs; });
    EXPECT_GE(row.sizeHint().height(), 80);
    row.resize(360, 80);
    // A point close to the corner, away from icon and text, shows that the whole row takes the
    // click.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(runs, 1);
}

// A subtitle too long for one line wraps: the row grows to hold it instead of cutting it off, and a
// narrower row grows more.
TEST(SettingsRow, LongSubtitleWrapsInsteadOfBeingCut)
{
    const QString sentence = QStringLiteral(
        "系統鑰匙圈已鎖定，讀不到登入資料；請解鎖鑰匙圈後再按「使用 Apple 繼續」，登入與本機資料都保留。");
    PraneSettingsRow short_(
        QStringLiteral("帳號與同步"), QStringLiteral("本機模式"), QStringLiteral("bell"), {});
    PraneSettingsRow long_(QStringLiteral("帳號與同步"), sentence, QStringLiteral("bell"), {});
    EXPECT_TRUE(long_.hasHeightForWidth());
    // One line of subtitle stays at the minimum height of 80, the baseline the long row is
    // compared with.
    EXPECT_EQ(short_.heightForWidth(392), 80);
    const int lines = long_.heightForWidth(392);
    EXPECT_GT(lines, 80);
    // Less width means more lines, so the height has to rise again from 392 to 300.
    EXPECT_GT(long_.heightForWidth(300), lines);
    // Room for every line of the sentence at that width.
    const QFontMetricsF subtitle(PraneFont::iansui(10));
    // What is left for text in a row 392 wide: 392 - 96.5 = 295.5. The sentence is wrapped at this
    // width to work out the height it needs.
    const double textWidth = 392 - 96.5;
    // The sum adds fixed spacing, the title's line and the wrapped subtitle. The 1e6 height keeps
    // the measuring rect from limiting the lines, and the final 1 allows for rounding between
    // fractional metrics and the row's whole pixels.
    EXPECT_GE(lines,
        6 + 32 + QFontMetricsF(PraneFont::iansui(13)).height() + 5
            + subtitle.boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::TextWordWrap, sentence).height() - 1);
}

// Return and keypad Enter click a focused kit button as Space does; with a modifier, or held, they
// do not click again.
TEST(KitButtons, EnterClicksTheFocusedButton)
{
    PraneSection selection = PraneSection::Home;
    PraneNavigation bar(Binding<PraneSection>::over(selection));
    PraneButton button(ButtonLook::Quiet, QStringLiteral("完成"));
    PraneSettingsRow row(QStringLiteral("個人配色"), QString(), QStringLiteral("paintpalette"), [] {});
    // The third tab is Friends, which the last check relies on.
    QAbstractButton* tab = bar.tabs()[2];
    for (QAbstractButton* target : { static_cast<QAbstractButton*>(&button), static_cast<QAbstractButton*>(&row), tab }) {
        int clicks = 0;
        // Kept so it can be cut at the end of the pass: the lambda refers to this pass's counter,
        // which is gone afterwards, while the buttons live on.
        const auto connection = QObject::connect(target, &QAbstractButton::clicked, [&] { ++clicks; });
        QTest::keyClick(target, Qt::Key_Return);
        // Keypad Enter arrives with the keypad modifier set, which must not count as a modifier
        // held by the user.
        QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(target, Qt::Key_Space);
        EXPECT_EQ(clicks, 3) << target->metaObject()->className();
        // Shift with Return adds nothing. The plain press that follows brings the count from 3 to
        // 4 with no release sent, so the click comes on the press.
        QTest::keyClick(target, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyPress(target, Qt::Key_Return);
        // The last argument marks the event as auto-repeat, as when the key is held down. It must
        // leave the count at 4.
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(target, &held);
        EXPECT_EQ(clicks, 4) << target->metaObject()->className();
        QObject::disconnect(connection);
    }
    // The clicks on the tab went through to the binding; the other two targets do not touch it.
    EXPECT_EQ(selection, PraneSection::Friends);
}

// Roles a screen reader announces: the section bar as a page tab list, texts as labels, a button laid
// out of texts named by them, a disclosure as a button that is expanded or collapsed.
TEST(KitAccessibility, RolesNamesAndStates)
{
    PraneSection selection = PraneSection::Home;
    PraneNavigation bar(Binding<PraneSection>::over(selection));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&bar)->role(), QAccessible::PageTabList);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(bar.tabs()[0])->role(), QAccessible::PageTab);

    PraneText text(QStringLiteral("下一件事"), QFont());
    // The same interface is kept across setText to show that the name is read from the widget when
    // asked and not stored at creation.
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(&text);
    EXPECT_EQ(label->role(), QAccessible::StaticText);
    text.setText(QStringLiteral("全部安排"));
    EXPECT_EQ(label->text(QAccessible::Name), QStringLiteral("全部安排"));

    PlainButton row;
    auto* layout = new QHBoxLayout(&row);
    auto* hidden = new PraneText(QStringLiteral("不顯示"), QFont());
    // Hidden explicitly and placed between the two visible texts, so the name below would show it
    // if hidden children were counted.
    hidden->hide();
    layout->addWidget(new PraneText(QStringLiteral("14:05"), QFont()));
    layout->addWidget(hidden);
    layout->addWidget(new PraneText(QStringLiteral("臺北 · 晴"), QFont()));
    row.makeChildrenTransparent();
    int clicks = 0;
    QObject::connect(&row, &QAbstractButton::clicked, [&] { ++clicks; });
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(&row);
    EXPECT_EQ(button->role(), QAccessible::Button);
    // The name joins the visible texts in layout order with a full-width comma.
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("14:05，臺北 · 晴"));
    // Assistive technology presses through this action, and it has to raise the ordinary clicked
    // signal once.
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 1);
    // An explicit accessible name takes the place of the one built from the texts.
    row.setAccessibleName(QStringLiteral("環境"));
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("環境"));

    DisclosureSection group(QStringLiteral("已結束的共同安排"));
    group.show();
    // Starts collecting here, before the first toggle, so that the list checked at the end holds
    // all that is said about this section.
    prane::testing::Announcements announcements;
    QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(group.toggle());
    EXPECT_EQ(toggle->role(), QAccessible::Button);
    EXPECT_EQ(toggle->text(QAccessible::Name), QStringLiteral("已結束的共同安排"));
    // The toggle reports expanded and collapsed instead of a check state, so a reader doesn't
    // announce it as a check box.
    EXPECT_TRUE(toggle->state().expandable);
    EXPECT_TRUE(toggle->state().collapsed);
    EXPECT_FALSE(toggle->state().checkable);
    toggle->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(group.isExpanded());
    EXPECT_TRUE(toggle->state().expanded);
    EXPECT_FALSE(toggle->state().collapsed);
    // The user's toggle is said with the title; one made by the program is not.
    QTest::keyClick(group.toggle(), Qt::Key_Space);
    EXPECT_FALSE(group.isExpanded());
    group.setExpanded(true);
    // Three changes were made but two are said: the accessibility press opened the section, Space
    // closed it, and setExpanded reopened it silently.
    EXPECT_EQ(announcements.said(),
        (QStringList { QStringLiteral("已結束的共同安排，已展開"), QStringLiteral("已結束的共同安排，已收合") }));
}

// A scroll area's children as assistive technology reads them: the app's interface shows what Qt's
// shows, and an index the area no longer has (a scroll bar hid since the client counted) gives nothing
// where Qt's read past its list.
TEST(KitAccessibility, AScrollAreaReadsWhatItShowsNow)
{
    // Shown at a fixed size because the children read depend on which parts of the area are
    // visible.
    const auto makeArea = [] {
        auto area = std::make_unique<QScrollArea>();
        area->setWidget(new QWidget);
        area->setCornerWidget(new QWidget);
        area->resize(200, 200);
        area->show();
        return area;
    };
    // Applies both policies, then walks the interface by index and returns the objects behind the
    // children. Along the way it checks that index and child map back to each other.
    const auto shown = [](QAbstractScrollArea& area, Qt::ScrollBarPolicy across, Qt::ScrollBarPolicy down) {
        area.setHorizontalScrollBarPolicy(across);
        area.setVerticalScrollBarPolicy(down);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&area);
        QList<QObject*> children;
        for (int index = 0; index < read->childCount(); ++index) {
            QAccessibleInterface* child = read->child(index);
            children << (child ? child->object() : nullptr);
            EXPECT_EQ(read->indexOfChild(child), index);
        }
        return children;
    };
    // The four combinations of bars; their order ties the counts gathered from Qt to the later
    // comparison by index.
    const QList<std::pair<Qt::ScrollBarPolicy, Qt::ScrollBarPolicy>> states = {
        { Qt::ScrollBarAlwaysOn, Qt::ScrollBarAlwaysOn },
        { Qt::ScrollBarAlwaysOff, Qt::ScrollBarAlwaysOn },
        { Qt::ScrollBarAlwaysOn, Qt::ScrollBarAlwaysOff },
        { Qt::ScrollBarAlwaysOff, Qt::ScrollBarAlwaysOff },
    };
    // Qt's own reading, before the app's is installed (each test runs in a process of its own).
    const std::unique_ptr<QScrollArea> reference = makeArea();
    // Querying the reference area now also ties Qt's interface to it, since QAccessible caches one
    // interface per object.
    QList<int> qtCounts;
    for (const auto& [across, down] : states)
        qtCounts << int(shown(*reference, across, down).size());

    // Has to come after the reference counts and before the new area is first queried, or the
    // comparison would set one implementation against itself.
    installScrollAreaAccessible();
    const std::unique_ptr<QScrollArea> area = makeArea();
    const QList<QObject*> both = shown(*area, Qt::ScrollBarAlwaysOn, Qt::ScrollBarAlwaysOn);
    // Four are viewport, both bars and corner; the lookups by position below need them.
    ASSERT_EQ(both.size(), 4);
    EXPECT_EQ(both.at(0), area->viewport());
    // Qt wraps a scroll bar in a container widget, and that container, not the bar, is the area's
    // child.
    EXPECT_EQ(both.at(1), area->horizontalScrollBar()->parentWidget());
    EXPECT_EQ(both.at(2), area->verticalScrollBar()->parentWidget());
    EXPECT_EQ(both.at(3), area->cornerWidget());
    for (int state = 0; state < states.size(); ++state)
        EXPECT_EQ(shown(*area, states.at(state).first, states.at(state).second).size(), qtCounts.at(state))
            << state;

    // Counted with both bars shown, read after they hid.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(area.get());
    EXPECT_EQ(read->role(), QAccessible::Client);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const int counted = read->childCount();
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int now = read->childCount();
    // Guarantees that the loop below has at least one outdated index to try.
    ASSERT_LT(now, counted);
    // These indexes were valid when counted. A client may still ask for them and must get null.
    for (int index = now; index < counted; ++index)
        EXPECT_EQ(read->child(index), nullptr) << index;
    EXPECT_EQ(read->child(-1), nullptr);
    // The viewport stays readable at index 0 through the same interface after the bars are gone.
    EXPECT_EQ(read->child(0)->object(), area->viewport());
}

TEST(SectionTicket, SizesAndShrinkingTitle)
{
    EXPECT_EQ(SectionTicket::titleSize(PraneSection::Home), 38);
    EXPECT_EQ(SectionTicket::titleSize(PraneSection::Friends), 25);
    // The line does not simply scale with the size: 40 gives 2.4, or 0.06 per unit, while 10 gives
    // 1.2 and not 0.6.
    EXPECT_EQ(PraneMascot::lineWidth(10), 1.2);
    EXPECT_DOUBLE_EQ(PraneMascot::lineWidth(40), 2.4);

    SectionTicket ticket(PraneSection::Events, QStringLiteral("行程"), QString(), QString());
    ticket.resize(400, 100);
    ticket.show();
    // The height of 100 asked for above is not accepted; the ticket holds its minimum of 148.
    EXPECT_GE(ticket.height(), 148);
    EXPECT_EQ(ticket.seed(), 1);

    const QFont font = PraneFont::iansui(25);
    // Fits a text into a width of 200 on two lines, with 0.7 as the smallest scale. A short text
    // keeps its full size.
    const TextFit shortFit = PraneText::fit(QStringLiteral("今天"), font, 200, 2, 0.7, 0);
    EXPECT_EQ(shortFit.scale, 1.0);
    EXPECT_FALSE(shortFit.truncated);
    // Sixty glyphs do not fit even at the smallest scale: about 17.5 wide each, some 11 go on a
    // line and 22 on two. The scale stops at 0.7 and the rest is cut.
    const TextFit longFit = PraneText::fit(QString(60, QChar(u'長')), font, 200, 2, 0.7, 0);
    EXPECT_NEAR(longFit.scale, 0.7, 1e-9);
    EXPECT_TRUE(longFit.truncated);
    EXPECT_EQ(longFit.lines, 2);
    // Between the two: at about 25 a glyph, 8 go on a line and 16 on two, so 18 need a slightly
    // smaller scale but no cutting.
    const TextFit shrunk = PraneText::fit(QString(18, QChar(u'長')), font, 200, 2, 0.7, 0);
    EXPECT_LT(shrunk.scale, 1.0);
    EXPECT_FALSE(shrunk.truncated);
}

TEST(GettingStartedCard, ButtonsStackWhenTooWideAndCallTheirOwnAction)
{
    int actions = 0;
    int skips = 0;
    GettingStartedCard card(
        QStringLiteral("安排第一件事"), QStringLiteral("有想做的事，再把時間留給它。"),
        QStringLiteral("開始"), QStringLiteral("略過"), [&] { ++actions; }, [&] { ++skips; });
    // A heightForWidth that is not positive means the card gives no height for that width, and 260
    // is used instead.
    card.resize(420, card.heightForWidth(420) > 0 ? card.heightForWidth(420) : 260);
    card.show();
    // Lets the pending layout run, so the buttons are in place before the row is checked and
    // clicked.
    QApplication::processEvents();
    EXPECT_TRUE(card.buttonsInRow());
    QTest::mouseClick(card.skipButton(), Qt::LeftButton);
    EXPECT_EQ(skips, 1);
    EXPECT_EQ(actions, 0);
    // Each button is read with the card it answers.
    for (QAbstractButton* button : { card.actionButton(), card.skipButton() })
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Description),
            QStringLiteral("安排第一件事"));

    QWidget holder;
    auto* layout = new FirstFitLayout(&holder);
    auto* first = new PraneButton(ButtonLook::Primary, QString(20, QChar(u'長')));
    auto* second = new PraneButton(ButtonLook::Quiet, QString(20, QChar(u'長')));
    layout->addWidget(first);
    layout->addWidget(second);
    // Two labels of twenty glyphs are too wide for 400, so the layout stacks them. It is driven by
    // setGeometry directly, with no window shown.
    EXPECT_FALSE(layout->fitsInRow(400));
    layout->setGeometry(QRect(0, 0, 400, 200));
    EXPECT_EQ(first->geometry().left(), 0);
    EXPECT_EQ(second->geometry().left(), 0);
    // QRect's bottom is the last row inside it, so strictly greater means that the buttons do not
    // overlap.
    EXPECT_GT(second->geometry().top(), first->geometry().bottom());

    // A hidden item takes neither room nor a gap, in a row or stacked.
    QWidget buttons;
    auto* three = new FirstFitLayout(&buttons);
    PraneButton* shown[] = { new PraneButton(ButtonLook::Quiet, QStringLiteral("取消")),
        new PraneButton(ButtonLook::Quiet, QStringLiteral("繼續修改")),
        new PraneButton(ButtonLook::Primary, QStringLiteral("套用這次調整")) };
    for (PraneButton* button : shown)
        three->addWidget(button);
    shown[1]->hide();
    // One spacing, not two: the hidden button in the middle must not leave a gap behind.
    const int pair = shown[0]->sizeHint().width() + three->spacing() + shown[2]->sizeHint().width();
    EXPECT_EQ(three->sizeHint().width(), pair);
    three->setGeometry(QRect(0, 0, pair, 60));
    EXPECT_EQ(shown[2]->geometry().left(), shown[0]->sizeHint().width() + three->spacing());
    // The boundary case: at exactly the pair's width the buttons share a row, and one pixel less
    // stacks them.
    three->setGeometry(QRect(0, 0, pair - 1, 200));
    // Stacked items are parted by stackSpacing instead of the row's spacing, again counted once
    // past the hidden button.
    EXPECT_EQ(shown[2]->geometry().top(), shown[0]->sizeHint().height() + three->stackSpacing());
}
