#pragma once

#include "ui-kit/timeline/TimelineEvent.h"
#include "wire/Date.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace prane {

class InputHold;

class AccountClient;
class ChoiceWheel;
class ComposerConnection;
class DisclosureSection;
class MinuteTimer;
class PlainButton;
class PraneButton;
class BottomModal;
class PraneText;
class SharedSpace;

// The sheet in which the user writes down one new thing for today or tomorrow: saved as the user's
// own item through the host, or proposed to a friend through the shared space.
class EventComposer : public QWidget {
    Q_OBJECT
public:
    // Saves a personal item (title, note, time, allowPast, isPrivate); none on success, else the text
    // to show.
    using SavePersonal = std::function<QCoro::Task<std::optional<QString>>(
        QString title, QString note, Date date, bool allowPast, bool isPrivate)>;
    // Called once a proposal has been confirmed by the service.
    using SharedSaved = std::function<void(SharedSpace* space)>;
    using Clock = std::function<Date()>;

    // `client` only while signed in; `space` when the host has one; `friendID` empty for a personal
    // item, else the friend chosen beforehand.
    EventComposer(AccountClient* client, SharedSpace* space, const QString& friendID,
        QList<TimelineEvent> planned, SavePersonal savePersonal, SharedSaved sharedSaved,
        QWidget* parent = nullptr);
    ~EventComposer() override;

    // The clock the composer reads for "now"; the system's by default. Setting it places the time
    // five minutes after its reading again.
    void setClock(Clock clock);
    // The clock given was read anew (the store's tick).
    void clockMoved();

    QCoro::Task<> save(bool andNext);
    void retryPending();
    void discardPending();

    // State, for the host and tests.
    const QString& title() const { return m_title; }
    const QString& note() const { return m_note; }
    Date date() const { return m_date; }
    void setDate(Date date);
    const QString& friendID() const { return m_friendID; }
    void setFriendID(const QString& friendID);
    BottomModal* friendsSheet() const { return m_friendsSheet; }
    bool allowPast() const { return m_allowPast; }
    bool isPrivate() const { return m_isPrivate; }
    bool saving() const { return m_saving; }
    const std::optional<QString>& error() const { return m_error; }
    const QString& savedMessage() const { return m_savedMessage; }
    const QList<TimelineEvent>& planned() const { return m_planned; }
    ComposerConnection* connection() const { return m_connection; }
    bool saveDisabled() const;

    // The controls, for the host and tests.
    QLineEdit* titleField() const { return m_titleField; }
    QPlainTextEdit* noteField() const { return m_noteField; }
    PraneButton* closeButton() const { return m_closeButton; }
    PraneButton* mainButton() const { return m_mainButton; }
    PraneButton* saveAndNextButton() const { return m_saveAndNextButton; }
    PlainButton* participantsButton() const { return m_participantsButton; }
    QCheckBox* pastToggle() const { return m_pastToggle; }
    QCheckBox* privateToggle() const { return m_privateToggle; }
    DisclosureSection* details() const { return m_details; }
    QScrollArea* formScroll() const { return m_scroll; }
    PraneText* messageLine() const { return m_messageLine; }

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildFriendsSheet();
    void buildHeader(QWidget* sheet);
    QWidget* buildForm();
    void buildFooter(QWidget* sheet);
    void setTitle(const QString& title);
    void rebuildParticipantChoices();
    void refresh();
    QCoro::Task<> refreshOnAppear();
    QCoro::Task<> retry();
    void dismiss();
    Date now() const;
    // After a refused save: the past-time confirmation the message asks for comes into view.
    void revealPastToggle();

    ComposerConnection* m_connection;
    QString m_title;
    QString m_note;
    Date m_date;
    QString m_friendID;
    bool m_allowPast = false;
    bool m_isPrivate = false;
    bool m_saving = false;
    // Set once a save has closed the sheet: it takes no further input.
    bool m_closed = false;
    std::optional<QString> m_error;
    bool m_showParticipants = false;
    QString m_savedMessage;
    SavePersonal m_savePersonal;
    QList<TimelineEvent> m_planned;
    SharedSaved m_sharedSaved;
    Clock m_clock;
    // Bumped when the sheet hides, so the refresh on appear stops.
    int m_appearance = 0;

    PraneButton* m_closeButton = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_form = nullptr;
    InputHold* m_formHold = nullptr;
    QLineEdit* m_titleField = nullptr;
    PlainButton* m_participantsButton = nullptr;
    PraneText* m_participantText = nullptr;
    PraneText* m_participantAction = nullptr;
    QWidget* m_participants = nullptr;
    ChoiceWheel* m_choiceWheel = nullptr;
    QList<std::pair<QString, QString>> m_choices;
    PraneButton* m_manageFriends = nullptr;
    // The friend-management sheet over the form.
    BottomModal* m_friendsSheet = nullptr;
    PraneText* m_signInHint = nullptr;
    PraneText* m_proposalHint = nullptr;
    DisclosureSection* m_details = nullptr;
    QPlainTextEdit* m_noteField = nullptr;
    QWidget* m_privateRow = nullptr;
    QCheckBox* m_privateToggle = nullptr;
    QCheckBox* m_pastToggle = nullptr;
    QWidget* m_pendingRows = nullptr;
    PraneText* m_pendingMessage = nullptr;
    QPushButton* m_retryButton = nullptr;
    QPushButton* m_discardButton = nullptr;
    PraneText* m_messageLine = nullptr;
    QWidget* m_progressRow = nullptr;
    PraneButton* m_mainButton = nullptr;
    PraneButton* m_saveAndNextButton = nullptr;
    MinuteTimer* m_clockTimer = nullptr;
};

}
