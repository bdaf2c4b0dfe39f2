#pragma once

#include "cloud/collaboration/SharedSpace.h"

#include <QPointer>
#include <QScrollArea>

#include <memory>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace prane {

class KeyedRows;
class PraneButton;
class PraneText;

// The add-friend sheet: create a single-use invitation code, hand it on, revoke it; look up a code
// received from someone else and accept or decline it. Everything goes through the store's
// operations; the page keeps only the pasted code and the schedule-sharing toggle, and reloads the
// store once each time it is shown.
//
// The desktop has no system share service: "分享邀請碼" copies the code, and only the code, to the
// clipboard.
class FriendInvitesPage : public QScrollArea {
    Q_OBJECT
public:
    explicit FriendInvitesPage(SharedSpace* space, QWidget* parent = nullptr);
    ~FriendInvitesPage() override;

    QSize sizeHint() const override { return { 440, 580 }; }

    QCheckBox* shareSchedule() const { return m_shareSchedule; }
    PraneButton* createButton() const { return m_create; }
    QLabel* codeText() const { return m_code; }
    QPushButton* shareButton() const { return m_share; }
    // Shown once the code on the page was copied.
    PraneText* copiedText() const { return m_copied; }
    QList<QPushButton*> revokeButtons() const;
    QLineEdit* codeField() const { return m_field; }
    PraneButton* lookUpButton() const { return m_lookUp; }
    PraneText* previewText() const { return m_preview; }
    PraneButton* acceptButton() const { return m_accept; }
    QPushButton* notNowButton() const { return m_notNow; }
    PraneText* messageText() const { return m_message; }
    // The pending-change panel while a command is pending, else null.
    QWidget* pendingPanel() const { return m_pendingPanel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateContent();
    QWidget* makePendingPanel();

    QPointer<SharedSpace> m_space;
    bool m_refreshed = false;
    QCheckBox* m_shareSchedule = nullptr;
    PraneButton* m_create = nullptr;
    QWidget* m_codeBlock = nullptr;
    QLabel* m_code = nullptr;
    QPushButton* m_share = nullptr;
    PraneText* m_copied = nullptr;
    QString m_copiedCode;
    QBoxLayout* m_rowsLayout = nullptr;
    std::unique_ptr<KeyedRows> m_rows;
    QLineEdit* m_field = nullptr;
    PraneButton* m_lookUp = nullptr;
    QWidget* m_previewBlock = nullptr;
    PraneText* m_preview = nullptr;
    PraneButton* m_accept = nullptr;
    QPushButton* m_notNow = nullptr;
    PraneText* m_message = nullptr;
    QBoxLayout* m_pendingLayout = nullptr;
    QWidget* m_pendingPanel = nullptr;
};

}
