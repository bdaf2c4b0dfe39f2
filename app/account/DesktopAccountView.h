#pragma once

#include "planner-core/DesktopCloudState.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QLineEdit;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace prane {

class AppleAccountButton;
class DeskStore;
class DesktopConnection;
class DisclosureSection;
class KeyedRows;
class PraneText;

// The "服務位址" field of a build that syncs with a service the user hosts, holding `address`; the
// account sheet and the getting-started card show the same.
QLineEdit* serviceAddressField(const QString& address);

// The account sheet: whether the account is connected, the connection's status line, and the
// sign-in invitation, the import preview or the sync controls with the outbox, then the service
// note, the first-steps hint and "完成". It changes no data itself: each action starts one operation
// of the connection and does not wait for it. It follows the store and the connection as they
// publish, updating in place, so an open hint, the outbox's scroll and the focus survive.
class DesktopAccountView : public QWidget {
    Q_OBJECT
public:
    DesktopAccountView(DeskStore* store, DesktopConnection* account, QWidget* parent = nullptr);
    ~DesktopAccountView() override;

    // The two questions, while shown.
    QMessageBox* signOutQuestion() const;
    QMessageBox* discardQuestion() const;
    // The batch whose discarding is being asked about.
    const std::optional<DesktopBatch>& rejected() const { return m_rejected; }

    QWidget* signInBlock() const { return m_signInBlock; }
    // The service address, in builds that take one.
    QWidget* addressBlock() const { return m_addressBlock; }
    QLineEdit* addressField() const { return m_addressField; }
    PraneText* addressProblem() const { return m_addressProblem; }
    QWidget* importBlock() const { return m_importBlock; }
    QWidget* syncBlock() const { return m_syncBlock; }
    QScrollArea* outboxScroll() const { return m_outboxScroll; }
    DisclosureSection* hint() const { return m_hint; }
    // The row widget of a batch in the outbox list.
    QWidget* batchRow(const QString& batchID) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void updateImportPreview();
    void updateOutbox();
    void askToDiscard(const QString& batchID);
    void askToSignOut();

    QPointer<DeskStore> m_store;
    QPointer<DesktopConnection> m_account;
    std::optional<DesktopBatch> m_rejected;

    QWidget* m_connected;
    PraneText* m_connectedText;
    PraneText* m_message;
    QProgressBar* m_progress;
    QWidget* m_addressBlock;
    QLineEdit* m_addressField;
    QPushButton* m_useAddress;
    PraneText* m_addressProblem;
    PraneText* m_certificate;
    QPushButton* m_trustCertificate;
    QWidget* m_signInBlock;
    AppleAccountButton* m_appleButton;
    QPushButton* m_cancelSignIn;
    QWidget* m_importBlock;
    PraneText* m_importSentence;
    PraneText* m_otherSentence;
    QScrollArea* m_importScroll;
    std::unique_ptr<KeyedRows> m_importRows;
    QPushButton* m_importButton;
    QWidget* m_syncBlock;
    PraneText* m_cloudStatus;
    QCheckBox* m_pause;
    QPushButton* m_syncNow;
    PraneText* m_pending;
    QScrollArea* m_outboxScroll;
    std::unique_ptr<KeyedRows> m_outboxRows;
    QPushButton* m_signOut;
    PraneText* m_note;
    DisclosureSection* m_hint;
    QPointer<QMessageBox> m_signOutQuestion;
    QPointer<QMessageBox> m_discardQuestion;
};

}
