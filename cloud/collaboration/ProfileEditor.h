#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace prane {

class AvatarEditor;
class BottomModal;
class PraneButton;
class PraneText;
class SharedSpace;

// The sheet in which the signed-in user edits the profile friends see: the avatar at once through
// the profile services, and the display name and biography as one "update_profile" command through
// the shared space. A command that waits unconfirmed can be sent again from here, and once the
// service refused it, discarded.
class ProfileEditor : public QWidget {
    Q_OBJECT
public:
    explicit ProfileEditor(SharedSpace* space, QWidget* parent = nullptr);

    // Presents the editor as a bottom sheet from `host` (the section header's card, say); the sheet
    // is built anew each time and its fields are filled from the space's snapshot.
    static BottomModal* present(QWidget* host, SharedSpace* space);

    // Fills the fields from the snapshot, as each showing of the sheet does.
    void load();
    // The buttons' actions; each runs to its end even when the sheet goes away.
    QCoro::Task<> save();
    QCoro::Task<> retry();
    void discard();

    QString name() const;
    QString bio() const;

    QLineEdit* nameField() const { return m_name; }
    QPlainTextEdit* bioField() const { return m_bio; }
    PraneText* messageLine() const { return m_message; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* discardButton() const { return m_discard; }
    PraneButton* saveButton() const { return m_save; }
    PraneButton* doneButton() const { return m_done; }
    AvatarEditor* avatarEditor() const { return m_avatar; }

    QSize sizeHint() const override { return { 400, 440 }; }

private:
    void refresh();
    void dismiss();

    QPointer<SharedSpace> m_space;
    PraneButton* m_done = nullptr;
    AvatarEditor* m_avatar = nullptr;
    QLineEdit* m_name = nullptr;
    QPlainTextEdit* m_bio = nullptr;
    PraneText* m_message = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_discard = nullptr;
    PraneButton* m_save = nullptr;
};

}
