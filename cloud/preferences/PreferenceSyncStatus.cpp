/*
 * Builds the status text and three buttons once, then leaves what shows to refresh(). The store's
 * status and conflict signals lead there, and it reads everything anew from the store, so the
 * widget keeps no copy of that state. Button presses go the other way, into the store's
 * coroutines, and their results come back through the same signals.
 */
#include "cloud/preferences/PreferenceSyncStatus.h"

#include "cloud/preferences/AccountPreferences.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace prane {

PreferenceSyncStatus::PreferenceSyncStatus(AccountPreferences* preferences, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(12);
    m_status = new PraneText(
        QString(), PraneFont::size12(), [] { return PraneStyle::secondaryInk(); }, this);
    layout->addWidget(m_status);

    m_keepLocal = new PraneButton(ButtonLook::Quiet, QStringLiteral("保留這台裝置的設定"), this);
    m_useAccount = new PraneButton(ButtonLook::Quiet, QStringLiteral("使用帳號上的設定"), this);
    m_sync = new QPushButton(QStringLiteral("同步偏好設定"), this);
    m_sync->setFont(PraneFont::size12());
    layout->addWidget(m_keepLocal);
    layout->addWidget(m_useAccount);
    layout->addWidget(m_sync, 0, Qt::AlignLeft);
    layout->addStretch();

    // Each press starts a task of its own; the store's guards decide whether anything happens.
    connect(m_keepLocal, &QAbstractButton::clicked, this, [this] {
        // The pointer is passed as an argument because a coroutine copies its parameters into its
        // frame, while this temporary lambda is gone after the statement; a capture would dangle
        // once the task resumed.
        [](QPointer<AccountPreferences> store) -> QCoro::Task<> {
            if (!store)
                co_return;
            // resolve(true) turns this device's copy into a new pending write, and the sync()
            // after it sends that write. The store may be destroyed during the wait, hence the
            // second check.
            co_await store->resolve(true);
            if (store)
                co_await store->sync();
        }(m_preferences);
    });
    connect(m_useAccount, &QAbstractButton::clicked, this, [this] {
        [](QPointer<AccountPreferences> store) -> QCoro::Task<> {
            if (store)
                co_await store->resolve(false);
        }(m_preferences);
    });
    connect(m_sync, &QPushButton::clicked, this, [this] {
        [](QPointer<AccountPreferences> store) -> QCoro::Task<> {
            if (store)
                co_await store->sync();
        }(m_preferences);
    });

    if (m_preferences) {
        connect(m_preferences, &AccountPreferences::statusChanged, this, &PreferenceSyncStatus::refresh);
        connect(m_preferences, &AccountPreferences::conflictChanged, this, &PreferenceSyncStatus::refresh);
    }
    refresh();
}

QString PreferenceSyncStatus::statusText() const { return m_status->text(); }

void PreferenceSyncStatus::refresh()
{
    // A missing store counts as no conflict: the text is empty and the sync button shows, but
    // pressing it does nothing.
    const bool conflict = m_preferences && m_preferences->conflict();
    m_status->setText(m_preferences ? m_preferences->status() : QString());
    m_keepLocal->setVisible(conflict);
    m_useAccount->setVisible(conflict);
    m_sync->setVisible(!conflict);
}

}
