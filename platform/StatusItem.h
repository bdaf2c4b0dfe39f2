#pragma once

#include <QIcon>
#include <QObject>

#include <memory>

class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;

namespace prane {

// The application's item in the desktop's tray. It keeps its own title, tooltip and menu, so they
// can be read where no tray host exists (offscreen, Xvfb, plain GNOME); the tray icon itself is
// shown only where a host is available, and follows a host that starts or ends after the item was made.
class StatusItem : public QObject {
    Q_OBJECT

public:
    enum class Button { left, right };

    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    QIcon icon() const { return m_icon; }
    void setIcon(const QIcon& icon);
    // The accessible name of the item; tray hosts show it where they show a title.
    QString accessibleDescription() const { return m_accessibleDescription; }
    void setAccessibleDescription(const QString& description);
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& toolTip);

    // The menu a right click opens; not owned, it must outlive the item or be unset first.
    QMenu* menu() const { return m_menu; }
    void setMenu(QMenu* menu);

    // Whether a tray host shows the item.
    bool isShownInTray() const;

Q_SIGNALS:
    void clicked(prane::StatusItem::Button button);
    // A tray host appeared or went away.
    void shownInTrayChanged(bool shown);

private:
    void followTrayHost();
    void updateTray();

    QIcon m_icon;
    QString m_accessibleDescription;
    QString m_toolTip;
    QMenu* m_menu = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QDBusServiceWatcher* m_hostWatcher = nullptr;
};

}
