/*
 * Builds and runs the form that arranges one item, either the user's own or a proposal to a
 * friend. Input handlers store what is entered in members, and refresh() rewrites the widgets from
 * those members and the connection's state. save() branches on the friend identifier: empty goes
 * to the host's callback, anything else becomes a command sent through the connection. While
 * m_saving is set a second save is turned away, and m_closed keeps the form disabled after a
 * successful one. Coroutines that touch the composer after a wait hold a QPointer to it, because
 * the sheet may be destroyed meanwhile.
 */
#include "cloud/composer/EventComposer.h"

#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/composer/ComposerConnection.h"
#include "cloud/composer/ComposerRules.h"
#include "cloud/environment/CloudActions.h"
#include "cloud/environment/CloudInputError.h"
#include "cloud/friends/FriendsPage.h"
#include "ui-kit/lists/FirstFitLayout.h"
#include "ui-kit/pickers/ChoiceWheel.h"
#include "ui-kit/pickers/EventPresets.h"
#include "ui-kit/pickers/PlanningTimePicker.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/time/MinuteTimer.h"
#include "ui-kit/widgets/Announcement.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/InputHold.h"
#include "ui-kit/widgets/PageScroll.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/TimelineWidgets.h"
#include "wire/Calendar.h"
#include "wire/ObjectLifetime.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

namespace prane {

using namespace TimelineWidgets;

namespace {

    QCheckBox* toggle(const QString& text, const QFont& font)
    {
        auto* box = new QCheckBox(text);
        box->setFont(font);
        box->setCursor(Qt::PointingHandCursor);
        return box;
    }

    // The note grows with its text from three to five lines, then scrolls.
    void fitNoteHeight(QPlainTextEdit* note)
    {
        const int line = note->fontMetrics().lineSpacing();
        // A plain text edit's document layout gives its height in lines, not pixels, so the value
        // can be clamped as a line count: 1 line gives 3, 4 stays 4 and 9 gives 5.
        const int lines = std::clamp(int(note->document()->size().height()), 3, 5);
        // What the fixed height needs beyond the text: the widget's own margins, the document
        // margin above and below, and 4 pixels more.
        const int chrome = note->contentsMargins().top() + note->contentsMargins().bottom()
            + 2 * int(note->document()->documentMargin()) + 4;
        note->setFixedHeight(lines * line + chrome);
    }

}

EventComposer::EventComposer(AccountClient* client, SharedSpace* space, const QString& friendID,
    QList<TimelineEvent> planned, SavePersonal savePersonal, SharedSaved sharedSaved, QWidget* parent)
    : QWidget(parent)
    , m_connection(new ComposerConnection(client, space, this))
    , m_friendID(friendID)
    , m_savePersonal(std::move(savePersonal))
    , m_planned(std::move(planned))
    , m_sharedSaved(std::move(sharedSaved))
    , m_clock(&Date::now)
{
    // Starts five minutes ahead, so at 12:00 the form proposes 12:05. It is set before the form is
    // built because the time picker reads it through its binding.
    m_date = now().addingSeconds(300);
    setAutoFillBackground(true);
    PraneStyle::followTheme(this);

    // The form lies under the friend-management sheet, which covers it while open.
    auto* body = new QWidget;
    auto* sheet = new QVBoxLayout(body);
    sheet->setContentsMargins(0, 0, 0, 0);
    sheet->setSpacing(0);
    // The header and footer append themselves to this layout, so the order of the calls here is
    // the order on screen.
    buildHeader(body);
    sheet->addWidget(new TicketPerforation);

    m_scroll = PageScroll::around(buildForm());
    sheet->addWidget(m_scroll, 1);

    sheet->addWidget(new TicketPerforation);
    buildFooter(body);
    m_friendsSheet = new BottomModal(body, [this]() -> QWidget* { return buildFriendsSheet(); });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_friendsSheet);

    // A sheet that focuses its content puts the cursor in the title, ready for typing.
    setFocusProxy(m_titleField);
    connect(m_connection, &ComposerConnection::changed, this, &EventComposer::refresh);
    // Whether the chosen time has passed changes with the clock alone, when it reaches the chosen time.
    m_clockTimer = new MinuteTimer(
        this, [this] { refresh(); }, [this] { return QList<Date> { m_date }; });
    // Fills in everything the builders left blank, such as the participant texts and the main
    // button's label, and hides the rows that do not apply.
    refresh();
}

EventComposer::~EventComposer() = default;

QWidget* EventComposer::buildFriendsSheet()
{
    SharedSpace* space = m_connection->space();
    // The friends page needs a space to work on. Without one the sheet is an empty widget, and
    // refresh() hides the button that would open it.
    if (!space)
        return new QWidget;
    auto* sheet = new QWidget;
    usePaper(sheet);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = row(8);
    header->setContentsMargins(22, 14, 22, 14);
    header->addWidget(
        text(QStringLiteral("好友"), PraneFont::size22(), PraneStyle::ink), 1, Qt::AlignVCenter);
    auto* close = new PraneButton(ButtonLook::Quiet, QStringLiteral("關閉"));
    connect(close, &PraneButton::clicked, this, [this] { m_friendsSheet->setPresented(false); });
    header->addWidget(close, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    // The callback holds a guarded pointer instead of a bare one, so a friend chosen after the
    // composer has gone is ignored. Choosing a friend also closes this sheet and returns to the
    // form.
    auto* page = new FriendsPage(space, [composer = QPointer<EventComposer>(this)](const QString& friendID) {
        if (!composer)
            return;
        composer->setFriendID(friendID);
        composer->m_friendsSheet->setPresented(false);
    });
    // The page does not scroll by itself and the sheet's height is fixed: many cards scroll here.
    layout->addWidget(PageScroll::around(page, PageScroll::Indicator::Always), 1);
    return sheet;
}

void EventComposer::buildHeader(QWidget* sheet)
{
    auto* header = new QWidget;
    auto* layout = row(8);
    layout->setContentsMargins(22, 14, 22, 14);
    header->setLayout(layout);
    layout->addWidget(
        text(QStringLiteral("安排一件事"), PraneFont::size22(), PraneStyle::ink), 1, Qt::AlignVCenter);
    m_closeButton = new PraneButton(ButtonLook::Quiet, QStringLiteral("關閉"));
    connect(m_closeButton, &PraneButton::clicked, this, &EventComposer::dismiss);
    layout->addWidget(m_closeButton, 0, Qt::AlignVCenter);
    sheet->layout()->addWidget(header);
}

QWidget* EventComposer::buildForm()
{
    m_form = new QWidget;
    m_formHold = new InputHold(m_form);
    usePaper(m_form);
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(22, 16, 22, 16);
    form->setSpacing(16);

    auto* titleBlock = column(7);
    titleBlock->addWidget(text(QStringLiteral("要做什麼？"), PraneFont::size12(), PraneStyle::secondaryInk));
    m_titleField = new QLineEdit;
    m_titleField->setFont(PraneFont::iansui(20));
    m_titleField->setPlaceholderText(QStringLiteral("例如：出門吃飯、洗澡"));
    m_titleField->setAccessibleName(QStringLiteral("行程名稱"));
    SketchCardFrame* card = sketchField(m_titleField, 95);
    card->setMinimumHeight(48);
    titleBlock->addWidget(card);
    form->addLayout(titleBlock);
    connect(m_titleField, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Ends the echo of setTitle(), which stores the title before it writes the field. Without
        // this check that write would run refresh() a second time.
        if (text == m_title)
            return;
        m_title = text;
        refresh();
    });

    // The picker reads and writes the time through the binding, so a pick goes through setDate()
    // and restarts the clock timer. It also gets the composer's clock, so both agree on what has
    // passed.
    form->addWidget(new PlanningTimePicker(
        Binding<Date> { [this] { return m_date; }, [this](const Date& date) { setDate(date); } },
        std::nullopt, nullptr, [this] { return now(); }));
    // A preset replaces the title through setTitle(), which updates the text field as well.
    form->addWidget(new EventPresets(
        Binding<QString> { [this] { return m_title; }, [this](const QString& title) { setTitle(title); } }));
    form->addWidget(new TicketPerforation);

    m_participantsButton = new PlainButton;
    m_participantsButton->setMinimumHeight(44);
    m_participantsButton->setCursor(Qt::PointingHandCursor);
    auto* participantRow = row(8);
    participantRow->addWidget(
        new SymbolGlyph(QStringLiteral("person.2"), 17, PraneStyle::ink), 0, Qt::AlignVCenter);
    m_participantText = text({}, PraneFont::size16(), PraneStyle::ink);
    m_participantText->setWrap(false);
    participantRow->addWidget(m_participantText, 1, Qt::AlignLeft | Qt::AlignVCenter);
    m_participantAction = text({}, PraneFont::size15(), PraneStyle::accentText);
    m_participantAction->setWrap(false);
    participantRow->addWidget(m_participantAction, 0, Qt::AlignVCenter);
    m_participantsButton->setLayout(participantRow);
    m_participantsButton->makeChildrenTransparent();
    connect(m_participantsButton, &PlainButton::clicked, this, [this] {
        m_showParticipants = !m_showParticipants;
        refresh();
        // The choices open below the button: scrolled into view once the form has laid them out, so
        // that they never open out of sight.
        if (m_showParticipants)
            QTimer::singleShot(0, this, [this] { m_scroll->ensureWidgetVisible(m_participants, 0, 16); });
    });
    form->addWidget(m_participantsButton);

    m_participants = new QWidget;
    auto* participants = column(10);
    m_participants->setLayout(participants);
    m_manageFriends = new PraneButton(ButtonLook::Quiet, QStringLiteral("加入／管理好友"));
    m_manageFriends->setCompact(true);
    m_signInHint = text(
        QStringLiteral("登入後即可邀請好友，自己的安排仍可保存。"), PraneFont::size12(), PraneStyle::ink);
    participants->addWidget(m_manageFriends, 0, Qt::AlignLeft);
    connect(m_manageFriends, &PraneButton::clicked, this, [this] { m_friendsSheet->setPresented(true); });
    participants->addWidget(m_signInHint);
    form->addWidget(m_participants);
    // Called after the friends button and the hint are in the layout, because the wheel is
    // inserted at index 0, above them. It reads the connection's state, so the connection must
    // exist before the form is built.
    rebuildParticipantChoices();

    m_proposalHint = text(QStringLiteral("對方接受後成立共同安排；共同鬧鐘尚未啟用。"), PraneFont::size12(),
        PraneStyle::secondaryInk);
    form->addWidget(m_proposalHint);

    m_details = new DisclosureSection(QStringLiteral("備註與可見範圍（選填）"));
    m_details->setTitleFont(PraneFont::size15());
    auto* details = m_details->contentLayout();
    details->setContentsMargins(0, 12, 0, 0);
    details->setSpacing(12);
    m_noteField = new QPlainTextEdit;
    m_noteField->setFont(PraneFont::size15());
    m_noteField->setPlaceholderText(QStringLiteral("要帶的東西、集合地點或其他細節"));
    m_noteField->setAccessibleName(QStringLiteral("備註"));
    m_noteField->setTabChangesFocus(true);
    fitNoteHeight(m_noteField);
    details->addWidget(m_noteField);
    // The text is copied to m_note at each edit, so save() reads the member and not the field.
    // Clearing the field also passes through here and brings the height back to three lines.
    connect(m_noteField, &QPlainTextEdit::textChanged, this, [this] {
        m_note = m_noteField->toPlainText();
        fitNoteHeight(m_noteField);
    });
    m_privateRow = new QWidget;
    auto* privateLayout = column(4);
    m_privateRow->setLayout(privateLayout);
    m_privateToggle = toggle(QStringLiteral("這件事設為私人"), PraneFont::size15());
    privateLayout->addWidget(m_privateToggle);
    privateLayout->addWidget(text(
        QStringLiteral("即使好友有行程分享權限，也看不到這件事。"), PraneFont::size12(), PraneStyle::ink));
    details->addWidget(m_privateRow);
    connect(m_privateToggle, &QCheckBox::toggled, this, [this](bool on) { m_isPrivate = on; });
    form->addWidget(m_details);

    m_pastToggle = toggle(QStringLiteral("確認保留已過時間的安排"), PraneFont::size12());
    connect(m_pastToggle, &QCheckBox::toggled, this, [this](bool on) { m_allowPast = on; });
    form->addWidget(m_pastToggle);

    m_pendingRows = new QWidget;
    auto* pending = column(8);
    m_pendingRows->setLayout(pending);
    m_pendingMessage = text({}, PraneFont::size12(), PraneStyle::ink);
    m_retryButton = new QPushButton(QStringLiteral("重試待確認的共用操作"));
    m_discardButton = new QPushButton(QStringLiteral("捨棄未接受的共用操作"));
    connect(m_retryButton, &QPushButton::clicked, this, &EventComposer::retryPending);
    connect(m_discardButton, &QPushButton::clicked, this, &EventComposer::discardPending);
    pending->addWidget(m_pendingMessage);
    pending->addWidget(m_retryButton, 0, Qt::AlignLeft);
    pending->addWidget(m_discardButton, 0, Qt::AlignLeft);
    form->addWidget(m_pendingRows);

    form->addStretch(1);
    return m_form;
}

void EventComposer::buildFooter(QWidget* sheet)
{
    auto* footer = new QWidget;
    auto* layout = column(8);
    layout->setContentsMargins(22, 14, 22, 14);
    footer->setLayout(layout);

    m_messageLine = text({}, PraneFont::size12(), PraneStyle::ink);
    layout->addWidget(m_messageLine);

    m_progressRow = new QWidget;
    auto* progress = row(8);
    m_progressRow->setLayout(progress);
    auto* bar = new QProgressBar;
    // A range of 0 to 0 makes Qt show a busy bar without a percentage, as the length of a save is
    // unknown.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 6);
    bar->setAccessibleName(QStringLiteral("正在保存…"));
    progress->addWidget(bar, 0, Qt::AlignVCenter);
    progress->addWidget(text(QStringLiteral("正在保存…"), PraneFont::size12(), PraneStyle::ink), 1);
    layout->addWidget(m_progressRow);

    auto* buttons = new QWidget;
    auto* fit = new FirstFitLayout(buttons);
    fit->setSpacing(12);
    fit->setStackSpacing(8);
    m_mainButton = new PraneButton(ButtonLook::Primary);
    m_saveAndNextButton = new PraneButton(ButtonLook::Quiet, QStringLiteral("儲存並新增下一件"));
    fit->addWidget(m_mainButton);
    fit->addWidget(m_saveAndNextButton);
    // The returned task is dropped. A QCoro task starts at once and runs on by itself, so the
    // outcome reaches the user through refresh() and not through a return value.
    connect(m_mainButton, &PraneButton::clicked, this, [this] { save(false); });
    connect(m_saveAndNextButton, &PraneButton::clicked, this, [this] { save(true); });
    layout->addWidget(buttons);

    sheet->layout()->addWidget(footer);
}

void EventComposer::setClock(Clock clock)
{
    // An empty clock falls back to the system's, so now() can call m_clock without a check.
    m_clock = clock ? std::move(clock) : Clock(&Date::now);
    m_clockTimer->setClock(m_clock);
    // A time chosen under the old clock may mean nothing under the new one, so it is replaced by
    // five minutes after the new now.
    setDate(now().addingSeconds(300));
}

void EventComposer::clockMoved() { m_clockTimer->clockMoved(); }

Date EventComposer::now() const { return m_clock(); }

void EventComposer::setDate(Date date)
{
    m_date = date;
    // The timer watches m_date, so it must start again when that changes. The date has to be
    // stored first, or the timer would still aim at the old one.
    if (m_clockTimer)
        m_clockTimer->restart();
    // The form keeps no member for the picker, so it is looked up among the children. It needs
    // telling when the time was set from outside it.
    if (auto* picker = m_form ? m_form->findChild<PlanningTimePicker*>() : nullptr)
        picker->refresh();
    refresh();
}

void EventComposer::setTitle(const QString& title)
{
    m_title = title;
    // The field is written only when it differs: setText() moves the cursor to the end, which
    // would disturb typing.
    if (m_titleField && m_titleField->text() != title)
        m_titleField->setText(title);
    refresh();
}

void EventComposer::setFriendID(const QString& friendID)
{
    m_friendID = friendID;
    // The wheel reads m_friendID through its binding, so it is refreshed after the member is set,
    // for choices made elsewhere such as in the friends sheet.
    if (m_choiceWheel)
        m_choiceWheel->refresh();
    refresh();
}

bool EventComposer::saveDisabled() const
{
    // Reads the connection's state afresh, so the answer fits the space as it is now and not as it
    // was at the last refresh.
    return ComposerRules::saveDisabled(m_saving, m_title, m_friendID, m_connection->state());
}

void EventComposer::rebuildParticipantChoices()
{
    const QList<Choice> choices = ComposerRules::participantChoices(m_connection->state());
    QList<std::pair<QString, QString>> pairs;
    for (const Choice& choice : choices)
        pairs.append({ choice.label, choice.value });
    // Unchanged choices keep the wheel. This matters because picking a choice calls setFriendID(),
    // which ends in refresh() and comes back here: rebuilding each time would delete the wheel in
    // the middle of its own call.
    if (m_choiceWheel && pairs == m_choices)
        return;
    m_choices = pairs;
    // Deleting the old wheel also takes it out of the layout, so the new one can go in at the top.
    // On the first call there is none, and deleting null does nothing.
    delete m_choiceWheel;
    m_choiceWheel = new ChoiceWheel(QStringLiteral("選擇參與者"), choices,
        Binding<QString> { [this] { return m_friendID; }, [this](const QString& id) { setFriendID(id); } });
    static_cast<QVBoxLayout*>(m_participants->layout())->insertWidget(0, m_choiceWheel);
}

void EventComposer::refresh()
{
    // The main button is made with the footer, after the form. Until then the widgets used below
    // do not all exist.
    if (!m_mainButton)
        return;
    using namespace ComposerRules;
    const std::optional<ComposerSpace> space = m_connection->state();
    const bool disabled = saveDisabled();

    // A save that closed the sheet leaves it disabled while it slides away.
    m_closeButton->setEnabled(!m_saving && !m_closed);
    // Held rather than disabled while saving, so that a screen reader hears the outcome, not every
    // field's state going and coming back.
    m_formHold->setHolding(m_saving);
    m_form->setEnabled(!m_closed);

    m_participantText->setText(participantText(m_friendID, space));
    m_participantAction->setText(participantActionText(m_friendID));
    rebuildParticipantChoices();
    m_participants->setVisible(m_showParticipants);
    m_manageFriends->setVisible(space.has_value());
    m_signInHint->setVisible(!space);
    m_proposalHint->setVisible(!m_friendID.isEmpty());

    m_privateRow->setVisible(showsPrivateToggle(m_friendID, space));
    // A check box emits toggled only when its state changes, so writing the stored value back here
    // cannot set off a loop.
    m_privateToggle->setChecked(m_isPrivate);
    m_pastToggle->setVisible(showsPastToggle(m_friendID, m_date, now()));
    m_pastToggle->setChecked(m_allowPast);

    m_pendingRows->setVisible(showsPendingRows(space));
    // Without a space the rows are hidden, so their texts and buttons may keep what they last
    // showed.
    if (space) {
        m_pendingMessage->setText(space->message);
        m_retryButton->setVisible(showsRetry(space));
        m_retryButton->setEnabled(!space->busy);
        m_discardButton->setVisible(showsDiscard(space));
    }

    // An error takes the line ahead of the last saved message, which stays stored.
    const QString message = m_error ? *m_error : m_savedMessage;
    m_messageLine->setText(message);
    m_messageLine->setAccessibleName(m_error ? QString() : m_savedMessage);
    m_messageLine->setVisible(m_error || !m_savedMessage.isEmpty());
    m_progressRow->setVisible(m_saving);

    m_mainButton->setLabelText(mainButtonText(m_friendID));
    m_mainButton->setEnabled(!disabled && !m_closed);
    m_saveAndNextButton->setVisible(offersSaveAndNext(m_friendID));
    m_saveAndNextButton->setEnabled(!disabled && !m_closed);

    modalBusy(this, m_saving);
}

QCoro::Task<> EventComposer::save(bool andNext)
{
    // m_saving is set before the first wait, so a second press while a save is running ends here
    // and cannot store the item twice.
    if (m_saving || m_closed)
        co_return;
    QPointer<EventComposer> self(this);
    m_saving = true;
    m_error.reset();
    // Shows the progress row, holds the form and removes the last error before the wait begins.
    refresh();

    if (m_friendID.isEmpty()) {
        // The frame keeps its own copy: the host may replace nothing while this waits.
        const SavePersonal savePersonal = m_savePersonal;
        // Stays empty when the host stored the item; otherwise it holds the text to show.
        // Exceptions become such a text too, so every failure takes the same path below.
        std::optional<QString> refusal;
        try {
            refusal = co_await savePersonal(m_title, m_note, m_date, m_allowPast, m_isPrivate);
        } catch (const Error& error) {
            refusal = error.description();
        } catch (...) {
            refusal = QStringLiteral("無法保存安排，請重試。");
        }
        // The composer may have been destroyed during the wait, so this comes before any member is
        // touched. The handlers above write only to a local for the same reason.
        PRANE_CO_RETURN_UNLESS_ALIVE(self);
        m_error = refusal;
        m_saving = false;
        if (!refusal && !andNext) {
            m_closed = true;
            refresh();
            // Said once the sheet has given the keyboard back: a screen reader drops a notice that
            // a focus move follows.
            QWidget* window = this->window();
            const QString sentence = ComposerRules::savedAnnouncement(m_title);
            dismiss();
            // The window serves as the timer's context and is captured in place of the composer,
            // which may be gone by then. If the window goes first, Qt drops the call.
            QTimer::singleShot(0, window, [window, sentence] { announce(window, sentence); });
            co_return;
        }
        // Prepares the form for the next item. The title, the note and the past-time confirmation
        // are cleared, so an earlier confirmation does not carry over, while the chosen time and
        // the private setting stay.
        if (!refusal) {
            m_savedMessage = ComposerRules::savedMessage(m_title);
            announce(this, m_savedMessage);
            m_note.clear();
            m_noteField->clear();
            m_allowPast = false;
            setTitle(QString());
        }
        refresh();
        // After a save the cursor returns to the title for the next item. After a refusal the
        // past-time toggle is brought forward, if it could be the answer.
        if (!refusal)
            m_titleField->setFocus(Qt::OtherFocusReason);
        else
            revealPastToggle();
        co_return;
    }

    SharedSpace* space = m_connection->space();
    // The space can go away while the sheet is open. The form is then released again with nothing
    // sent.
    if (!space) {
        m_saving = false;
        refresh();
        co_return;
    }
    // The payload is built for its checks alone and its result dropped. A CloudInputError ends the
    // save before anything is sent, with its text in the message line.
    try {
        // A proposal always needs a time still ahead, whatever the personal toggles hold.
        CloudActions::eventPayload(nullptr, m_title, m_note, m_date, false, now(), Calendar::system(), false);
    } catch (const CloudInputError& error) {
        m_error = error.description();
        m_saving = false;
        refresh();
        co_return;
    }
    const bool confirmed = co_await m_connection->send(CollaborationWire::proposeEvent(
        m_friendID, m_title, m_note, m_date, ComposerRules::currentTimeZoneID()));
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    // Reset before the outcome is handled, so that each refresh() below shows the form as no
    // longer saving.
    m_saving = false;
    if (confirmed) {
        m_closed = true;
        refresh();
        // The handler is copied because the host may destroy the composer, and the member with it,
        // during the call. That is also why self is checked again before dismissing.
        const SharedSaved sharedSaved = m_sharedSaved;
        if (sharedSaved)
            sharedSaved(space);
        if (self)
            dismiss();
        co_return;
    }
    // An unconfirmed send leaves the sheet open with the entries in place and shows the space's
    // own message. The state is read again because the send changed it.
    const std::optional<ComposerSpace> state = m_connection->state();
    m_error = state ? state->message : QString();
    refresh();
}

void EventComposer::revealPastToggle()
{
    // Hidden means that the chosen time is still ahead, and checked means that keeping a past time
    // was already confirmed. In both cases the refusal had another cause, and moving the focus
    // would mislead. save() calls refresh() first, so the visibility is up to date.
    if (m_pastToggle->isHidden() || m_pastToggle->isChecked())
        return;
    m_pastToggle->setFocus(Qt::OtherFocusReason);
    // Once the form's layout has settled with the message line shown.
    QTimer::singleShot(0, this, [this] { m_scroll->ensureWidgetVisible(m_pastToggle, 0, 16); });
}

// A plain slot for the button; the task is dropped and the coroutine runs on by itself.
void EventComposer::retryPending() { retry(); }

QCoro::Task<> EventComposer::retry()
{
    QPointer<EventComposer> self(this);
    // Taken before the retry, because a confirmed command is no longer pending afterwards and its
    // kind could not be read then.
    const std::optional<ComposerSpace> before = m_connection->state();
    const bool wasProposal = ComposerRules::isProposal(before ? before->pending : std::nullopt);
    // Confirmed counts even when the refresh after it failed, so the sheet never invites a second
    // proposal of the same thing.
    const bool confirmed = co_await m_connection->retry();
    // The pending command may be of another kind than a proposal. Retrying such a one leaves the
    // composer open, since the item being typed has not been sent.
    if (!self || !wasProposal)
        co_return;
    const std::optional<ComposerSpace> after = m_connection->state();
    // An unconfirmed retry keeps the sheet open while the command is still pending or the space is
    // not ready. With nothing pending and a ready space it goes on to close, as a confirmed one
    // does.
    if (!confirmed && (!after || after->pending || !after->ready))
        co_return;
    const SharedSaved sharedSaved = m_sharedSaved;
    if (sharedSaved)
        sharedSaved(m_connection->space());
    if (self)
        dismiss();
}

void EventComposer::discardPending()
{
    m_connection->discard();
    // The pointer is passed as a parameter and not captured. Parameters are copied into the
    // coroutine's frame, while captures would live in the temporary lambda, which is gone at the
    // end of this statement although the refresh may still be waiting.
    [](QPointer<ComposerConnection> connection) -> QCoro::Task<> {
        if (connection)
            co_await connection->refresh();
    }(m_connection);
}

void EventComposer::dismiss() { PraneDismiss(this)(); }

QSize EventComposer::sizeHint() const { return QSize(460, 670); }

void EventComposer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The clock and the space may have moved on while the sheet was hidden, so the widgets are
    // brought up to date before the focus is set.
    refresh();
    // The focus proxy passes this on to the title field.
    setFocus(Qt::OtherFocusReason);
    refreshOnAppear();
}

void EventComposer::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // While a save runs, Escape does nothing here, yet the event is still accepted so that it
        // does not travel on to the window.
        if (!m_saving)
            dismiss();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return in the title field saves nothing and must not reach the window either.
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void EventComposer::hideEvent(QHideEvent* event)
{
    // Marks the current showing as over. A refreshOnAppear() begun at count 4 finds 5 when it
    // resumes and stops, so hiding and showing the sheet quickly leaves only the latest run to
    // load the profile services.
    ++m_appearance;
    QWidget::hideEvent(event);
}

QCoro::Task<> EventComposer::refreshOnAppear()
{
    QPointer<EventComposer> self(this);
    QPointer<ComposerConnection> connection = m_connection;
    const int appearance = m_appearance;
    // Without a space there is nothing to refresh, and the composer works for personal items
    // alone.
    if (!connection->space())
        co_return;
    co_await connection->refresh();
    // The composer, the connection or the space may have gone during the wait, or the sheet may
    // have been hidden. The order of the tests matters: self must be checked before m_appearance
    // is read.
    if (!self || !connection || appearance != m_appearance || !connection->space())
        co_return;
    co_await connection->loadProfileServices();
}

}
