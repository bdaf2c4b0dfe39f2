#include "platform/StatusItem.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace prane {

StatusItem::StatusItem(QObject* parent)
    : QObject(parent)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = std::make_unique<QSystemTrayIcon>();
    connect(
        m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // The tray opens the context menu on its own for a right click; Context only reports it.
            if (reason == QSystemTrayIcon::Trigger)
                Q_EMIT clicked(Button::left);
            else if (reason == QSystemTrayIcon::Context && !m_tray->contextMenu())
                Q_EMIT clicked(Button::right);
        });
}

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
    if (!m_icon.isNull() && !m_tray->isVisible())
        m_tray->show();
}

}
