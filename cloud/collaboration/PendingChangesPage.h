#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace prane {

class PraneButton;
class PraneText;
class SharedSpace;

// What the pending-change content shows for the store's state.
struct PendingChangesState {
    // The content exists only while a command is pending.
    bool showsContent = false;
    QString stateLine;
    // A stored command that could not be read is never posted again: only the discard is offered.
    bool offersRetry = false;
    bool retryEnabled = false;
    // Offered only once the service has refused the command; never disabled, the store decides.
    bool offersDiscard = false;

    static PendingChangesState of(bool pending, bool rejected, bool busy, bool retryable);
    bool operator==(const PendingChangesState&) const = default;
};

// The part of the pending-changes sheet that exists while a command is pending: its state, the
// store's message, and the ways to post it again or, once refused, to drop it.
class PendingChangesContent : public QWidget {
    Q_OBJECT
public:
    explicit PendingChangesContent(SharedSpace* space, QWidget* parent = nullptr);

    PraneButton* retryButton() const { return m_retry; }
    PraneButton* discardButton() const { return m_discard; }

private:
    void update();
    void retry();
    void discard();

    QPointer<SharedSpace> m_space;
    PraneText* m_state;
    PraneText* m_message;
    PraneButton* m_retry;
    PraneButton* m_discard;
};

// The sheet in which the user sees whether the one unconfirmed collaboration command was refused,
// and posts it again or drops it. It follows the store and stays open when the command is settled.
class PendingChangesPage : public QWidget {
    Q_OBJECT
public:
    explicit PendingChangesPage(SharedSpace* space, QWidget* parent = nullptr);

    // Null while nothing is pending.
    PendingChangesContent* content() const { return m_content; }
    PraneButton* doneButton() const { return m_done; }
    QSize sizeHint() const override { return { 420, 300 }; }

private:
    void update();

    QPointer<SharedSpace> m_space;
    PraneButton* m_done;
    QWidget* m_settled;
    QPointer<PendingChangesContent> m_content;
};

}
