#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace prane {

class AvatarImage;
class BottomModal;
class PlainButton;
class PraneSettingsRow;
class PraneText;
class SharedSpace;

// The signed-in user's own profile as a block of rows, ready to be placed on a page: a card that
// opens the profile editor, a row to the pending-changes sheet while a change waits, and the store's
// status with a refresh while it is not ready. It sends no command itself.
class MyProfileSection : public QWidget {
    Q_OBJECT
public:
    // Builds the pending-changes sheet's content for the space; the pending-changes page by default.
    using PageFactory = std::function<QWidget*(SharedSpace*)>;

    explicit MyProfileSection(SharedSpace* space, PageFactory pendingPage = {}, QWidget* parent = nullptr);

    PlainButton* card() const { return m_card; }
    AvatarImage* avatar() const { return m_avatar; }
    PraneText* cardTitle() const { return m_title; }
    PraneText* cardSubtitle() const { return m_subtitle; }
    PraneSettingsRow* pendingRow() const { return m_pendingRow; }
    PraneText* statusLine() const { return m_status; }
    QWidget* refreshButton() const { return m_refresh; }
    BottomModal* editorSheet() const { return m_editorSheet; }
    BottomModal* pendingSheet() const { return m_pendingSheet; }

private:
    void refresh();

    QPointer<SharedSpace> m_space;
    PlainButton* m_card = nullptr;
    AvatarImage* m_avatar = nullptr;
    PraneText* m_title = nullptr;
    PraneText* m_subtitle = nullptr;
    PraneSettingsRow* m_pendingRow = nullptr;
    PraneText* m_status = nullptr;
    QWidget* m_refresh = nullptr;
    BottomModal* m_editorSheet = nullptr;
    BottomModal* m_pendingSheet = nullptr;
};

}
