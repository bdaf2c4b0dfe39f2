// The me section's settings page, the reminder and sound sheet and the about sheet.
#include "DivavOzazMacBeta/ContentView.h"

#include "platform/Bundle.h"
#include "cloud/CloudEnvironment.h"
#include "DivavOzazMacBeta/DeskStore.h"
#include "DivavOzazMacBeta/DesktopConnection.h"
#include "DivavOzazMacBeta/PlannerExportDialog.h"
#include "ui-kit/chrome/PraneSettingsRow.h"
#include "ui-kit/style/PraneButton.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/PraneText.h"
#include "ui-kit/style/DisclosureSection.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace prane {

namespace {

    // The extra space goes into the label's own top margin, so it adds to the spacing of the
    // layout that holds it. The returned label has no parent until the caller adds it to a layout.
    PraneText* heading(const QString& title, int spaceAbove)
    {
        auto* text = new PraneText(title, PraneFont::size17(), PraneStyle::ink);
        text->setContentsMargins(0, spaceAbove, 0, 0);
        return text;
    }

    // Returns a parentless sheet and hands back its layout through the reference parameter. The
    // sheet owns the layout, so the caller fills it but must not delete it, and whoever receives
    // the sheet has to give it a parent or delete it.
    QWidget* sheetFrame(QVBoxLayout*& layout, QSize ideal)
    {
        auto* sheet = new QWidget;
        // The minimum never exceeds the ideal width, because resize() below is held to the
        // minimum. An ideal of 440 gives a minimum of 390, so the sheet can still be narrowed by
        // 50; an ideal of 320 would give 320.
        sheet->setMinimumWidth(qMin(ideal.width(), 390));
        sheet->resize(ideal);
        layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(18);
        return sheet;
    }

}

// Builds the page from the element list, top to bottom in list order. Row texts are read while the
// page is built and no signal here updates them, so a changed status shows only on a newly built
// page.
QWidget* ContentView::buildSettingsPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 0, 24, 24);
    layout->setSpacing(14);
    const auto row = [layout](const QString& title, const QString& subtitle, const QString& symbol,
                         std::function<void()> action) {
        layout->addWidget(new PraneSettingsRow(title, subtitle, symbol, std::move(action)));
    };
    // Makes a click action that raises one flag of the view state. The member pointer is copied
    // into the inner closure because the parameter of the outer one is gone by the time a row is
    // clicked.
    const auto open = [this](bool ContentViewState::*flag) { return [this, flag] { setFlag(flag, true); }; };

    bool firstHeading = true;
    // Which elements appear, and in what order, depends on whether there is a shared space and
    // whether the account is signed in. m_account is dereferenced without a check, so it must be
    // set before the page is built.
    for (const SettingsElement element :
        settingsElements(m_account->sharedSpace() != nullptr, m_account->signedIn())) {
        switch (element) {
        case SettingsElement::sharing:
            row(QStringLiteral("行程分享設定"), QStringLiteral("每位好友分別設定"),
                QStringLiteral("person.2"), open(&ContentViewState::showSharing));
            break;
        case SettingsElement::accountHeading:
        case SettingsElement::recordsHeading:
        case SettingsElement::desktopHeading:
            // The last branch takes whatever is not the account or records heading, so a further
            // heading case needs its own title here. The first heading gets 8 above it and later
            // ones 12, on top of the layout's spacing of 14: a later heading sits 26 below the
            // previous row.
            layout->addWidget(
                heading(element == SettingsElement::accountHeading   ? QStringLiteral("帳號與提醒")
                        : element == SettingsElement::recordsHeading ? QStringLiteral("紀錄與資料")
                                                                     : QStringLiteral("桌面偏好"),
                    firstHeading ? 8 : 12));
            firstHeading = false;
            break;
        case SettingsElement::account:
            row(QStringLiteral("帳號與同步"), m_store->cloudStatus(),
                QStringLiteral("arrow.triangle.2.circlepath"), open(&ContentViewState::showAccount));
            break;
        case SettingsElement::reminders:
            row(QStringLiteral("提醒與聲音"), m_store->notificationStatus(), QStringLiteral("bell"),
                open(&ContentViewState::showReminders));
            break;
        case SettingsElement::quickSettings:
            row(QStringLiteral("快速安排設定"), QStringLiteral("自訂類別與常用項目"),
                QStringLiteral("list.bullet.rectangle"), open(&ContentViewState::showQuickSettings));
            break;
        case SettingsElement::preferenceStatus:
            // The preference sync status belongs to a shared space's account preferences.
            break;
        case SettingsElement::history:
            row(QStringLiteral("行程紀錄"), QStringLiteral("查看個人安排的歷史與詳情"),
                QStringLiteral("calendar.badge.clock"), [this] {
                    setRecordsRoute(RecordsRoute { RecordsRoute::Kind::History, std::nullopt });
                });
            break;
        case SettingsElement::operations:
            row(QStringLiteral("操作紀錄"), QStringLiteral("查看個人行程的變更明細"),
                QStringLiteral("clock.arrow.circlepath"), [this] { showAllOperations(); });
            break;
        case SettingsElement::exportRecords:
            row(QStringLiteral("匯出紀錄"), QStringLiteral("備份這台 Mac 的行程資料"),
                QStringLiteral("square.and.arrow.up"), [this] { PlannerExportDialog::run(*m_store); });
            break;
        case SettingsElement::appearance:
            row(QStringLiteral("個人配色"), QStringLiteral("選擇色系或自訂主色與底色"),
                QStringLiteral("paintpalette"), open(&ContentViewState::showAppearance));
            break;
        case SettingsElement::pinned: {
            auto* toggle = new QCheckBox(QStringLiteral("視窗置頂"));
            toggle->setFont(PraneFont::iansui(14));
            // Set before the connection below, so showing the stored value does not count as a
            // click.
            toggle->setChecked(m_store->pinned());
            connect(toggle, &QCheckBox::toggled, this, [this](bool pinned) {
                // The store can only flip the setting, not assign it, so the flip happens only
                // when the box and the store differ. With the store at true, toggled(false) flips
                // it and toggled(true) does nothing.
                if (pinned != m_store->pinned())
                    m_store->togglePinned();
            });
            layout->addWidget(toggle);
            break;
        }
        case SettingsElement::hide:
            row(QStringLiteral("收起視窗"), QStringLiteral("App 繼續在背景運作"),
                QStringLiteral("rectangle.compress.vertical"), [this] {
                    // The callback may be unset; the row then does nothing when clicked.
                    if (m_hideWindow)
                        m_hideWindow();
                });
            break;
        case SettingsElement::about:
            row(QStringLiteral("關於普蘭"), QStringLiteral("版本、服務與對話連線"),
                QStringLiteral("info.circle"), open(&ContentViewState::showAbout));
            break;
        }
    }
    layout->addStretch();
    return page;
}

QWidget* ContentView::buildRemindersSheet()
{
    QVBoxLayout* layout = nullptr;
    // Must come before the first use of layout, which is null until sheetFrame assigns it.
    QWidget* sheet = sheetFrame(layout, { 440, 380 });
    layout->addWidget(sheetHeader(
        QStringLiteral("提醒與聲音"), [this] { setFlag(&ContentViewState::showReminders, false); }));

    auto* sound = new QCheckBox(QStringLiteral("App 內鈴聲"));
    sound->setFont(PraneFont::iansui(14));
    sound->setChecked(m_store->soundEnabled());
    connect(sound, &QCheckBox::toggled, this, [this](bool enabled) {
        // Stops a feedback loop with the connection below. When the setting changes elsewhere,
        // setChecked() fires toggled() with the value the store already holds; without this check
        // the store would flip straight back.
        if (enabled != m_store->soundEnabled())
            m_store->toggleSoundEnabled();
    });
    // The check box is the connection's context object, so the connection ends with the box and
    // the captured pointer is not used after the sheet is deleted.
    connect(m_store, &DeskStore::soundEnabledChanged, sound,
        [this, sound] { sound->setChecked(m_store->soundEnabled()); });
    layout->addWidget(sound);
    auto* notification
        = new PraneText(m_store->notificationStatus(), PraneFont::size16(), PraneStyle::secondaryInk);
    connect(m_store, &DeskStore::notificationStatusChanged, notification,
        [this, notification] { notification->setText(m_store->notificationStatus()); });
    layout->addWidget(notification);

    auto* allow = new PraneButton(ButtonLook::Primary, QStringLiteral("啟用系統通知"));
    // Nothing is returned to the button; the label above changes only when the store reports a new
    // notification status.
    connect(allow, &QAbstractButton::clicked, this, [this] { m_store->requestNotificationAccess(); });
    layout->addWidget(allow);

    auto* chime = new QHBoxLayout;
    auto* preview = new PraneButton(ButtonLook::Quiet, QStringLiteral("試聽鈴聲"));
    // The empty id list rings for no particular item, which makes this a preview.
    connect(preview, &QAbstractButton::clicked, this, [this] { m_store->startSound({}); });
    auto* stop = new PraneButton(ButtonLook::Quiet, QStringLiteral("停止鈴聲"));
    connect(stop, &QAbstractButton::clicked, this, &ContentView::stopChime);
    chime->addWidget(preview);
    chime->addWidget(stop);
    chime->addStretch();
    layout->addLayout(chime);
    layout->addWidget(new PraneText(
        QStringLiteral("App 內鈴聲需要保持 App 運作；Mac 睡眠時不會喚醒。停止鈴聲不會完成事件。"),
        PraneFont::size12(), PraneStyle::secondaryInk));
    layout->addStretch();
    return sheet;
}

QWidget* ContentView::buildAboutSheet()
{
    QVBoxLayout* layout = nullptr;
    QWidget* sheet = sheetFrame(layout, { 440, 400 });
    layout->addWidget(
        sheetHeader(QStringLiteral("關於普蘭"), [this] { setFlag(&ContentViewState::showAbout, false); }));
    layout->addWidget(new PraneText(QStringLiteral("普蘭 DivavOzaz"), PraneFont::size20(), PraneStyle::ink));
    layout->addWidget(
        new PraneText(versionText(Bundle::main().stringValue(QStringLiteral("CFBundleShortVersionString"))),
            PraneFont::iansui(14), PraneStyle::ink));
    layout->addWidget(new PraneText(
        CloudEnvironment::current().serviceNote(), PraneFont::size16(), PraneStyle::secondaryInk));

    // Kept as a local value and copied into the click handler, which runs long after this function
    // has returned.
    const QUrl privacy = privacyAddress(CloudEnvironment::stagingBaseAddress());
    auto* link = new QPushButton(QStringLiteral("隱私政策"));
    link->setFlat(true);
    link->setFont(PraneFont::iansui(14));
    link->setCursor(Qt::PointingHandCursor);
    // The accent colour is written into the style sheet as text, so the link keeps the colour it
    // was built with.
    link->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-decoration: underline; "
                                       "text-align: left; padding: 0; }")
                            .arg(PraneStyle::accentText().name()));
    // Without a valid address the link stays visible but cannot be clicked, so openUrl() is never
    // given an invalid one.
    link->setEnabled(privacy.isValid());
    connect(link, &QPushButton::clicked, this, [privacy] { QDesktopServices::openUrl(privacy); });
    // The alignment keeps the button at its own width; otherwise it would stretch and the empty
    // space beside the text would be clickable too.
    layout->addWidget(link, 0, Qt::AlignLeft);

    auto* conversation = new DisclosureSection(QStringLiteral("與 Codex 的對話連線"));
    conversation->setTitleFont(PraneFont::iansui(14));
    // Filled with the current status at once, since the signal connected below reports only later
    // changes.
    auto* status = new PraneText(m_store->conversationStatus(), PraneFont::size12(), PraneStyle::ink);
    status->setContentsMargins(0, 8, 0, 0);
    // Updated in place, so an expanded group stays open while the bridge reports.
    connect(m_store, &DeskStore::conversationStatusChanged, status,
        [this, status] { status->setText(m_store->conversationStatus()); });
    // Goes into the section's own layout, not the sheet's, so the status folds away with the
    // section.
    conversation->contentLayout()->addWidget(status);
    layout->addWidget(conversation);
    // Takes up the spare height, keeping the content together at the top when the sheet is taller
    // than it needs.
    layout->addStretch();
    return sheet;
}

}
