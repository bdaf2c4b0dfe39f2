/*
 * Builds the settings page as a list of keyed rows and keeps it in step with the store and the
 * account. A change of sign-in or shared space runs showElements, which asks WindowRules for the
 * elements and hands KeyedRows a key and a builder for each. Changes of status or pinning take a
 * shorter way: they find the row by its key and alter it in place. The key format is therefore
 * shared between showElements and the handlers in the constructor.
 */
#include "app/pages/SettingsPage.h"

#include "app/ContentView.h"
#include "app/DeskStore.h"
#include "app/PlannerExportDialog.h"
#include "app/account/DesktopConnection.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/preferences/PreferenceSyncStatus.h"
#include "ui-kit/chrome/PraneSettingsRow.h"
#include "ui-kit/lists/KeyedRows.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneText.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace prane {

namespace {

    PraneText* heading(const QString& title, int spaceAbove)
    {
        auto* text = new PraneText(title, PraneFont::size17(), PraneStyle::ink);
        text->setContentsMargins(0, spaceAbove, 0, 0);
        return text;
    }

}

SettingsPage::SettingsPage(ContentView& view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 24);
    layout->setSpacing(14);
    layout->addStretch();
    m_rows = std::make_unique<KeyedRows>(layout);
    showElements();

    DeskStore* store = view.store();
    // The row is looked up at each signal instead of being captured, since rows come and go. The
    // cast passes a null on, so a status that changes while there is no such row is dropped here;
    // build reads the current one when it makes the row.
    connect(store, &DeskStore::cloudStatusChanged, this, [this, store] {
        if (auto* row
            = qobject_cast<PraneSettingsRow*>(m_rows->widget(QString::number(int(SettingsElement::account)))))
            row->setSubtitle(store->cloudStatus());
    });
    connect(store, &DeskStore::notificationStatusChanged, this, [this, store] {
        if (auto* row = qobject_cast<PraneSettingsRow*>(
                m_rows->widget(QString::number(int(SettingsElement::reminders)))))
            row->setSubtitle(store->notificationStatus());
    });
    // When this changes the box, the box emits toggled in turn; the comparison in build's handler
    // ends the round there.
    connect(store, &DeskStore::pinnedChanged, this, [this, store] {
        if (auto* toggle
            = qobject_cast<QCheckBox*>(m_rows->widget(QString::number(int(SettingsElement::pinned)))))
            toggle->setChecked(store->pinned());
    });
    // These two signals cover both inputs of the element list, the shared space and the sign-in,
    // and the space's address in the preference row's key.
    connect(view.account(), &DesktopConnection::signedInChanged, this, &SettingsPage::showElements);
    connect(view.account(), &DesktopConnection::sharedSpaceChanged, this, &SettingsPage::showElements);
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::showElements()
{
    const DesktopConnection* account = m_view.account();
    QList<KeyedRows::Row> rows;
    for (const SettingsElement element :
        WindowRules::settingsElements(account->sharedSpace() != nullptr, account->signedIn())) {
        QString key = QString::number(int(element));
        // The preference status shows the current shared space's store: a new space, a new row.
        if (element == SettingsElement::preferenceStatus)
            key += u'@' + QString::number(quintptr(account->sharedSpace()), 16);
        // The element travels as an int and build casts it back.
        rows << KeyedRows::row<int>(key, int(element), [this](int shown) { return build(shown); });
    }
    m_rows->setRows(rows);
}

QWidget* SettingsPage::build(int shown)
{
    const auto element = SettingsElement(shown);
    DeskStore* store = m_view.store();
    ContentView* view = &m_view;
    const auto row = [](const QString& title, const QString& subtitle, const QString& symbol,
                         std::function<void()> action) {
        return new PraneSettingsRow(title, subtitle, symbol, std::move(action));
    };
    // Takes a pointer to one of the state's bool members and returns the action that sets it. The
    // inner lambda copies both view and flag, so it stays valid after build has returned.
    const auto open
        = [view](bool ContentViewState::*flag) { return [view, flag] { view->setFlag(flag, true); }; };

    switch (element) {
    case SettingsElement::sharing:
        return row(QStringLiteral("行程分享設定"), QStringLiteral("每位好友分別設定"),
            QStringLiteral("person.2"), open(&ContentViewState::showSharing));
    case SettingsElement::accountHeading:
        // The first heading of the page, whatever rows stand above it.
        return heading(QStringLiteral("帳號與提醒"), 8);
    case SettingsElement::recordsHeading:
        return heading(QStringLiteral("紀錄與資料"), 12);
    case SettingsElement::desktopHeading:
        return heading(QStringLiteral("桌面偏好"), 12);
    case SettingsElement::account:
        // This subtitle is only the starting value; the cloudStatusChanged handler replaces it
        // later. The reminders row works the same way with its own status.
        return row(QStringLiteral("帳號與同步"), store->cloudStatus(),
            QStringLiteral("arrow.triangle.2.circlepath"), open(&ContentViewState::showAccount));
    case SettingsElement::reminders:
        return row(QStringLiteral("提醒與聲音"), store->notificationStatus(), QStringLiteral("bell"),
            open(&ContentViewState::showReminders));
    case SettingsElement::quickSettings:
        return row(QStringLiteral("快速安排設定"), QStringLiteral("自訂類別與常用項目"),
            QStringLiteral("list.bullet.rectangle"), open(&ContentViewState::showQuickSettings));
    case SettingsElement::preferenceStatus:
        // Dereferences the shared space, so this element may be listed only while there is one;
        // showElements passes that condition to settingsElements.
        return new PreferenceSyncStatus(m_view.account()->sharedSpace()->preferences());
    case SettingsElement::history:
        return row(QStringLiteral("行程紀錄"), QStringLiteral("查看個人安排的歷史與詳情"),
            QStringLiteral("calendar.badge.clock"), [view] {
                view->setRecordsRoute(RecordsRoute { RecordsRoute::Kind::History, std::nullopt });
            });
    case SettingsElement::operations:
        return row(QStringLiteral("操作紀錄"), QStringLiteral("查看個人行程的變更明細"),
            QStringLiteral("clock.arrow.circlepath"), [view] { view->showAllOperations(); });
    case SettingsElement::exportRecords:
        return row(QStringLiteral("匯出紀錄"), QStringLiteral("備份這台電腦的行程資料"),
            QStringLiteral("square.and.arrow.up"),
            [view, store] { PlannerExportDialog::run(*store, view->window()); });
    case SettingsElement::appearance:
        return row(QStringLiteral("個人配色"), QStringLiteral("選擇色系或自訂主色與底色"),
            QStringLiteral("paintpalette"), open(&ContentViewState::showAppearance));
    case SettingsElement::pinned: {
        auto* toggle = new QCheckBox(QStringLiteral("視窗置頂"));
        toggle->setFont(PraneFont::iansui(14));
        // Set before toggled is connected, so the starting value can't reach the store as a user's
        // choice.
        toggle->setChecked(store->pinned());
        connect(toggle, &QCheckBox::toggled, this, [store](bool pinned) {
            // The store offers a flip, not a set, so it is called only when box and store
            // disagree. If the store has just turned pinned on and the box follows, both are true
            // and nothing happens; a click makes them differ and flips the store once.
            if (pinned != store->pinned())
                store->togglePinned();
        });
        return toggle;
    }
    case SettingsElement::hide:
        return row(QStringLiteral("收起視窗"), QStringLiteral("App 繼續在背景運作"),
            QStringLiteral("rectangle.compress.vertical"), [view] { view->hideWindow(); });
    case SettingsElement::about:
        // Leaves the switch for the return below it, which also gives a value outside the
        // enumerators a widget instead of running off the end of the function.
        break;
    }
    return row(QStringLiteral("關於普蘭"), QStringLiteral("版本、服務與對話連線"),
        QStringLiteral("info.circle"), open(&ContentViewState::showAbout));
}

}
