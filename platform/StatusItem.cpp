/*
 * Keeps the icon, tooltip and menu in fields and mirrors them onto a QSystemTrayIcon that exists
 * only while a tray is available. The setters for these store the value first and then pass it on
 * if there is a tray icon. followTrayHost() creates or drops the tray icon as the host comes and
 * goes, and replays the stored state onto a new one.
 */
#include "platform/StatusItem.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QMenu>
#include <QSystemTrayIcon>

namespace prane {

StatusItem::StatusItem(QObject* parent)
    : QObject(parent)
{
    // Status-notifier hosts register this watcher; a panel that starts late or restarts shows up here.
    m_hostWatcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
        QDBusConnection::sessionBus(),
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    // Queued, so the availability check runs from the event loop after the watcher's own signal
    // has returned.
    connect(m_hostWatcher, &QDBusServiceWatcher::serviceRegistered, this, &StatusItem::followTrayHost,
        Qt::QueuedConnection);
    connect(m_hostWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &StatusItem::followTrayHost,
        Qt::QueuedConnection);
    followTrayHost();
}

void StatusItem::followTrayHost()
{
    // Taken before the tray icon is made or dropped, so the signal goes out only when visibility
    // differs; an item with a null icon stays hidden and announces nothing here.
    const bool wasShown = isShownInTray();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray.reset();
    } else if (!m_tray) {
        m_tray = std::make_unique<QSystemTrayIcon>();
        connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // The tray opens the context menu on its own for a right click; Context only reports it.
                if (reason == QSystemTrayIcon::Trigger)
                    Q_EMIT clicked(Button::left);
                else if (reason == QSystemTrayIcon::Context && !m_tray->contextMenu())
                    Q_EMIT clicked(Button::right);
            });
        if (!m_toolTip.isEmpty())
            m_tray->setToolTip(m_toolTip);
        updateTray();
    }
    if (isShownInTray() != wasShown)
        Q_EMIT shownInTrayChanged(isShownInTray());
}

// Defined here because the unique_ptr member needs QSystemTrayIcon as a complete type to delete
// it, and the header only forward-declares it.
StatusItem::~StatusItem() = default;

void StatusItem::setIcon(const QIcon& icon)
{
    m_icon = icon;
    updateTray();
}

void StatusItem::setAccessibleDescription(const QString& description)
{
    m_accessibleDescription = description;
    updateTray();
}

void StatusItem::setToolTip(const QString& toolTip)
{
    m_toolTip = toolTip;
    if (m_tray)
        m_tray->setToolTip(toolTip);
}

void StatusItem::setMenu(QMenu* menu)
{
    m_menu = menu;
    updateTray();
}

bool StatusItem::isShownInTray() const { return m_tray && m_tray->isVisible(); }

void StatusItem::updateTray()
{
    if (!m_tray)
        return;
    m_tray->setIcon(m_icon);
    m_tray->setContextMenu(m_menu);
    // The constructor gets here with a null icon, so the item first shows once setIcon() supplies
    // one.
    if (!m_icon.isNull() && !m_tray->isVisible())
        m_tray->show();
}

}
