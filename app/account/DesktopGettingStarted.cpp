/*
 * Shows at most one getting-started card and swaps it as the planner, the connection or the
 * onboarding step changes. Signals arrive in refresh(), which first passes the planner's state to
 * the guide, or go straight to rebuild() when the guide's input is not affected. rebuild() asks
 * card() for the choice and builds widgets only when that choice differs from the one on show. The
 * card's buttons write to the guide, the defaults or the connection, and the next card follows
 * from there through the same path.
 */
#include "app/account/DesktopGettingStarted.h"

#include "app/DeskStore.h"
#include "app/account/DesktopAccountView.h"
#include "app/account/DesktopConnection.h"
#include "app/account/OnboardingGuide.h"
#include "cloud/environment/AccountWords.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "ui-kit/sheets/GettingStartedCard.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneText.h"
#include "wire/SHA256Digest.h"

#include <QLineEdit>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

namespace prane {

DesktopGettingStarted::DesktopGettingStarted(DeskStore* store, std::function<void()> create,
    std::function<void()> settings, QWidget* parent, UserDefaults* defaults)
    : QWidget(parent)
    , m_store(store)
    , m_account(store->account())
    , m_defaults(defaults ? *defaults : UserDefaults::standard())
    , m_namespace(Bundle::main().bundleIdentifier().isEmpty() ? QStringLiteral("DivavOzaz")
                                                              : Bundle::main().bundleIdentifier())
    , m_cloudEnabled(Bundle::main().boolValue(QStringLiteral("DivavOzazCloudEnabled")).value_or(false))
    , m_create(std::move(create))
    , m_settings(std::move(settings))
    , m_layout(new QVBoxLayout(this))
{
    // The data file's path is part of the namespace, so two data files opened by one build keep
    // separate local choices. It has to be complete before the guide is made from it.
    m_namespace += QLatin1Char('.') + store->filePath();
    m_guide = new OnboardingGuide(m_namespace, m_defaults, true, this);
    m_layout->setContentsMargins(24, 0, 24, 0);

    // Goes to rebuild(), not refresh(): refresh() itself calls the guide's update(), so a step
    // change raised there would lead back into it.
    connect(m_guide, &OnboardingGuide::stepChanged, this, &DesktopGettingStarted::rebuild);
    for (const auto signal : { &DeskStore::plannerChanged, &DeskStore::cloudStatusChanged })
        connect(store, signal, this, &DesktopGettingStarted::refresh);
    // An error changes what card() answers but is nothing the guide is told, so a rebuild is
    // enough; the same holds for the locked keyring below.
    connect(store, &DeskStore::errorChanged, this, &DesktopGettingStarted::rebuild);
    connect(m_account, &DesktopConnection::signedInChanged, this, &DesktopGettingStarted::refresh);
    connect(m_account, &DesktopConnection::keychainLockedChanged, this, &DesktopGettingStarted::rebuild);
    connect(m_account, &DesktopConnection::serviceAddressChanged, this, &DesktopGettingStarted::refresh);
    // Comes last because it uses the guide and the layout made above.
    refresh();
}

void DesktopGettingStarted::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // Can run on every showing, since configure() returns at once while a client exists. With this
    // widget as context, the callback is dropped if the widget is gone before the task ends.
    if (cloudEnabled())
        QCoro::connect(m_account->configure(), this, [this] { refresh(); });
    else
        refresh();
}

// Asked anew each time because the address can change while the program runs; only the manifest's
// flag is fixed at construction.
bool DesktopGettingStarted::cloudEnabled() const
{
    // A build that syncs with the user's own service is a local one until it has an address.
    return m_cloudEnabled && (!DesktopConnection::takesServiceAddress() || !m_account->serviceAddress().isEmpty());
}

QString DesktopGettingStarted::localChoiceKey(const QString& nameSpace)
{
    // The digest gives 64 hex digits for a path of any length or characters, so the key stays
    // short and holds no path separators.
    return QStringLiteral("DivavOzaz.onboarding.local.") + SHA256Digest::hash(nameSpace.toUtf8()).hexText();
}

bool DesktopGettingStarted::localChosen() const
{
    return m_defaults.boolValue(localChoiceKey(m_namespace)).value_or(false);
}

// Once stored, the choice lasts across runs and nothing in this class takes it back. It rules out
// the welcome and link cards, and lets refresh() drive the guide for a planner without an account.
void DesktopGettingStarted::chooseLocal()
{
    m_defaults.setValue(localChoiceKey(m_namespace), true);
    refresh();
}

// A planner that is not linked, in a cloud build where local use was not chosen, leaves the guide
// at its present step; card() can still answer with the welcome or link card.
void DesktopGettingStarted::refresh()
{
    const Planner& planner = m_store->planner();
    if (planner.cloud) {
        const std::optional<QString> user
            = m_account->signedIn() ? std::optional(planner.cloud->userID) : std::nullopt;
        // The third argument is an exact comparison with the store's status sentence, so the text
        // here and the store's must stay the same. A signed-out session passes no user even though
        // the planner still names one.
        m_guide->update(user, planner.cloud->generation,
            m_store->cloudStatus() == QStringLiteral("已同步至帳號"), !planner.items.isEmpty(),
            !planner.cloud->outbox.isEmpty());
    } else if (localChosen() || !cloudEnabled()) {
        // Without an account there is no sync to wait for and no outbox, hence the fixed true and
        // false; "local" stands in for both the user and the generation.
        m_guide->update(
            QStringLiteral("local"), QStringLiteral("local"), true, !planner.items.isEmpty(), false);
    }
    // Needed even when the guide's step stays put, because card() also depends on sign-in, the
    // items and the local choice. A second call for the same card returns early.
    rebuild();
}

// The order of the tests is the priority. For example, signed in with an unlinked planner of five
// items and no local choice gives the link card, whatever step the guide is at; the same planner
// signed out passes both account cards and leaves the decision to the guide.
DesktopGettingStarted::Card DesktopGettingStarted::card() const
{
    const Planner& planner = m_store->planner();
    if (m_store->error())
        return Card::none;
    // A stored session the keyring will not give up is no signed-out start: the card says what to do.
    if (m_account->keychainLocked() && !m_account->signedIn() && !m_lockedCardSkipped)
        return Card::keychainLocked;
    if (cloudEnabled() && !m_account->signedIn() && !localChosen() && planner.items.isEmpty())
        return Card::welcome;
    if (m_account->signedIn() && !planner.cloud && !localChosen())
        return Card::link;
    switch (m_guide->step()) {
    case OnboardingStep::firstEvent:
        return Card::firstItem;
    case OnboardingStep::reminderChoice:
        return Card::reminder;
    case OnboardingStep::waitingForSync:
    case OnboardingStep::done:
        break;
    }
    return Card::none;
}

void DesktopGettingStarted::rebuild()
{
    const Card next = card();
    // Keeping the same card in place preserves an address being typed while signals come in.
    if (next == m_shown && (next == Card::none || m_layout->count() > 0))
        return;
    m_shown = next;
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        // Deferred, because a rebuild can be started by a button of the very card being removed.
        // The layout item is ours after takeAt() and does not delete its widget.
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    const QString later = QStringLiteral("稍後再說");
    GettingStartedCard* shown = nullptr;
    switch (next) {
    case Card::none:
        break;
    case Card::keychainLocked:
        shown = new GettingStartedCard(QStringLiteral("解鎖鑰匙圈，接著使用帳號。"),
            DesktopConnection::keychainLockedSentence(), AccountWords::signIn(), later, m_settings, [this] {
                // Set before rebuild(), or card() would answer with the locked card again and
                // nothing would change.
                m_lockedCardSkipped = true;
                rebuild();
            });
        break;
    case Card::welcome: {
        // Where the build syncs with the user's own service, the card offers its address as the
        // account sheet does: the action takes the address first, and a refused one is said here.
        QWidget* addressBlock = nullptr;
        // Guarded pointers, since the card can be replaced while the address is still being looked
        // at. They stay null in builds that take no address, which begin reads as the sign to open
        // the settings directly.
        QPointer<QLineEdit> address;
        QPointer<PraneText> problem;
        if (DesktopConnection::takesServiceAddress()) {
            addressBlock = new QWidget;
            auto* entries = new QVBoxLayout(addressBlock);
            entries->setContentsMargins(0, 0, 0, 0);
            entries->setSpacing(6);
            entries->addWidget(new PraneText(
                QStringLiteral("服務位址"), PraneFont::size12(), [] { return PraneStyle::secondaryInk(); }));
            address = serviceAddressField(m_account->serviceAddress());
            entries->addWidget(address);
            problem = new PraneText(QString(), PraneFont::size12(), [] { return PraneStyle::destructiveInk(); });
            problem->hide();
            entries->addWidget(problem);
        }
        const auto begin = [this, address, problem] {
            if (!address) {
                m_settings();
                return;
            }
            QCoro::connect(m_account->useServiceAddress(address->text()), this, [this, problem](bool taken) {
                if (taken) {
                    m_settings();
                } else if (problem) {
                    problem->setText(m_account->addressProblem());
                    problem->show();
                }
            });
        };
        shown = new GettingStartedCard(QStringLiteral("安排今天與明天，兩台裝置接著用。"),
            AccountWords::welcome(), AccountWords::begin(), QStringLiteral("先只用這台電腦"), begin,
            [this] { chooseLocal(); });
        if (addressBlock)
            shown->addBeforeButtons(addressBlock);
        break;
    }
    // Putting this card off is stored as the local choice, so it stays away in later runs too,
    // unlike the locked-keyring card.
    case Card::link:
        shown = new GettingStartedCard(QStringLiteral("連上你的手機行程。"),
            QStringLiteral("先查看本機行程匯入預覽，再備份並啟用同步。原歷史不會自動全部上傳。"),
            QStringLiteral("查看並開始同步"), later, m_settings, [this] { chooseLocal(); });
        break;
    // The main action marks nothing in the guide; a new item reaches it through plannerChanged and
    // refresh(). Only putting the card off marks the step by hand.
    case Card::firstItem:
        shown = new GettingStartedCard(QStringLiteral("先留下一件小事。"),
            QStringLiteral("安排今天或明天，保存後會在時間到時提醒你。也可以稍後再安排。"),
            QStringLiteral("安排第一件事"), later, m_create, [this] { m_guide->markFirstEventHandled(); });
        break;
    case Card::reminder:
        if (m_store->notificationsAllowed()) {
            shown = new GettingStartedCard(
                QStringLiteral("選擇這台電腦的提醒方式。"),
                QStringLiteral("App 開啟時可響鈴；系統通知需由你允許。電腦睡眠時不會主動喚醒。"),
                QStringLiteral("設定系統通知"), later,
                [this] {
                    // No result of the request is read: the step counts as handled whether
                    // notifications end up allowed or refused.
                    m_store->requestNotificationAccess();
                    m_guide->markReminderChoiceHandled();
                },
                [this] { m_guide->markReminderChoiceHandled(); });
        } else {
            shown = new GettingStartedCard(
                QStringLiteral("選擇這台電腦的提醒方式。"),
                QStringLiteral("這個隔離 Staging 候選不存取桌面系統通知；手機提醒可在手機設定。"),
                QStringLiteral("知道了"), later, [this] { m_guide->markReminderChoiceHandled(); },
                [this] { m_guide->markReminderChoiceHandled(); });
        }
        break;
    }
    if (shown) {
        // The bottom gap belongs to the card; without one the margins go to zero so the page keeps
        // no empty strip.
        m_layout->setContentsMargins(24, 0, 24, 16);
        m_layout->addWidget(shown);
    } else {
        m_layout->setContentsMargins(0, 0, 0, 0);
    }
}

}
