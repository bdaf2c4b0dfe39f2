#pragma once

#include "cloud/collaboration/FriendItem.h"
#include "cloud/collaboration/SharedSpace.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QPushButton;

namespace prane {

class BottomModal;
template <typename Item, typename Id> class BottomModalItem;
class KeyedRows;
class PraneButton;
class PraneText;

// The signed-in user's friends: a card per friend of the snapshot, the add-friend sheet, one
// friend's profile sheet with their shared schedule and the way to arrange an event with them, and
// leaving a friendship after a confirmation. It changes nothing itself: the leave is a command to the
// store, and the list follows the store's snapshot. The page does not scroll by itself.
class FriendsPage : public QWidget {
    Q_OBJECT
public:
    // Receives a friend's "id" (empty when the entry has none), only after the profile sheet closed.
    using Arrange = std::function<void(const QString& friendID)>;

    FriendsPage(SharedSpace* space, Arrange arrange, QWidget* parent = nullptr);
    ~FriendsPage() override;

    SharedSpace* space() const { return m_space; }
    PraneButton* addFriendButton() const { return m_addFriend; }
    QPushButton* refreshButton() const { return m_refresh; }
    BottomModal* inviteSheet() const { return m_inviteSheet; }
    BottomModal* friendSheet() const;
    const std::optional<FriendItem>& openFriend() const;
    // The friend cards in list order.
    QList<QWidget*> cards() const;
    // The confirmation while a leave is being asked, else null.
    QMessageBox* leaveConfirmation() const { return m_confirmation; }

    // What a card's tap and its menu entry do.
    void showFriend(const FriendItem& item);
    void askToLeave(const FriendItem& item);

private:
    void updateContent();
    void followSnapshot();
    QWidget* makeCard(const FriendItem& item);
    QWidget* makeSheet(const FriendItem& item);
    void leave(const FriendItem& item);

    QPointer<SharedSpace> m_space;
    Arrange m_arrange;
    PraneButton* m_addFriend = nullptr;
    PraneText* m_message = nullptr;
    QPushButton* m_refresh = nullptr;
    QWidget* m_empty = nullptr;
    QBoxLayout* m_cardsLayout = nullptr;
    std::unique_ptr<KeyedRows> m_cards;
    BottomModal* m_inviteSheet = nullptr;
    std::unique_ptr<BottomModalItem<FriendItem, QString>> m_friendSheet;
    std::optional<QString> m_pendingFriend;
    QPointer<QMessageBox> m_confirmation;
};

}
