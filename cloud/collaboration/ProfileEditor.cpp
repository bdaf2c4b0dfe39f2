/*
 * Lays out the profile sheet and keeps its controls in step with the shared space. Typing a name
 * and the store's change signal both lead to refresh(), which asks ProfileRules what may be shown
 * or pressed. save() and retry() wait for the store and close the sheet only on success, so a
 * failure leaves the typed text in place. present() keeps one modal per host and fills it through
 * a factory that constructs the editor. The space is held weakly throughout and may be null.
 */
#include "cloud/collaboration/ProfileEditor.h"

#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/collaboration/ProfileRules.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/profile/AvatarEditor.h"
#include "cloud/profile/ProfileServices.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/TimelineWidgets.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace prane {

using namespace TimelineWidgets;

namespace {

    // The biography grows with its text from three to five lines, then scrolls.
    void fitBioHeight(QPlainTextEdit* bio)
    {
        // The layout of a plain text edit reports the document height in lines, not pixels, so
        // this is a line count: 1 becomes 3, 4 stays 4 and 9 becomes 5.
        const int lines = std::clamp(int(bio->document()->size().height()), 3, 5);
        const QMargins margins = bio->contentsMargins();
        // The line count is turned into pixels here; the document margin counts twice, for top and
        // bottom.
        bio->setFixedHeight(lines * bio->fontMetrics().lineSpacing() + margins.top() + margins.bottom()
            + 2 * int(bio->document()->documentMargin()) + 4);
    }

}

ProfileEditor::ProfileEditor(SharedSpace* space, QWidget* parent)
    : QWidget(parent)
    , m_space(space)
{
    PraneStyle::followTheme(this);
    QWidget* page = scrollingPage(this);
    auto* column = TimelineWidgets::column(18);
    column->setContentsMargins(24, 24, 24, 24);
    page->setLayout(column);

    auto* header = row(8);
    header->addWidget(
        text(QStringLiteral("個人檔案"), PraneFont::size22(), PraneStyle::ink), 1, Qt::AlignVCenter);
    m_done = new PraneButton(ButtonLook::Quiet, QStringLiteral("完成"));
    m_done->setCompact(true);
    connect(m_done, &PraneButton::clicked, this, &ProfileEditor::dismiss);
    header->addWidget(m_done, 0, Qt::AlignVCenter);
    column->addLayout(header);

    ProfileServices* services = m_space ? m_space->profileServices() : nullptr;
    // Without a space, or while the snapshot has no user ID, the avatar editor is built with an
    // empty ID.
    m_avatar = new AvatarEditor(
        services, m_space ? CollaborationWire::userID(m_space->snapshot()).value_or(QString()) : QString());
    column->addWidget(m_avatar);

    m_name = new QLineEdit;
    m_name->setFont(PraneFont::size16());
    m_name->setPlaceholderText(QStringLiteral("顯示名稱"));
    m_name->setAccessibleName(QStringLiteral("顯示名稱"));
    column->addWidget(m_name);
    // Saving depends on the typed name, so each edit re-evaluates the buttons. refresh() uses
    // widgets created further down; this is sound because the name is first set by load(), at the
    // end of the constructor.
    connect(m_name, &QLineEdit::textChanged, this, &ProfileEditor::refresh);
    // A missing picture shows the first character of the name being edited, as the hint says.
    connect(m_name, &QLineEdit::textChanged, m_avatar, &AvatarEditor::setName);

    m_bio = new QPlainTextEdit;
    m_bio->setFont(PraneFont::size16());
    m_bio->setPlaceholderText(QStringLiteral("簡介（選填）"));
    m_bio->setAccessibleName(QStringLiteral("簡介"));
    // Tab moves on to the next control instead of putting a tab character into the biography.
    m_bio->setTabChangesFocus(true);
    fitBioHeight(m_bio);
    connect(m_bio, &QPlainTextEdit::textChanged, this, [this] { fitBioHeight(m_bio); });
    column->addWidget(m_bio);

    column->addWidget(
        text(QString::fromUtf8(ProfileRules::editorHint), PraneFont::size12(), PraneStyle::secondaryInk));
    m_message = text({}, PraneFont::size12(), PraneStyle::ink);
    column->addWidget(m_message);

    m_retry = new QPushButton(QStringLiteral("重試原操作"));
    m_retry->setFlat(true);
    m_retry->setCursor(Qt::PointingHandCursor);
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    // The lambda exists only to discard that result.
    connect(m_retry, &QPushButton::clicked, this, [this] { retry(); });
    m_discard = new QPushButton(QStringLiteral("捨棄未接受的修改"));
    m_discard->setFlat(true);
    m_discard->setCursor(Qt::PointingHandCursor);
    connect(m_discard, &QPushButton::clicked, this, &ProfileEditor::discard);
    column->addWidget(m_retry, 0, Qt::AlignLeft);
    column->addWidget(m_discard, 0, Qt::AlignLeft);

    m_save = new PraneButton(ButtonLook::Primary, QStringLiteral("儲存個人檔案"));
    connect(m_save, &PraneButton::clicked, this, [this] { save(); });
    column->addWidget(m_save);
    column->addStretch(1);

    if (m_space) {
        // The store emits this signal after each of its specific ones, so one connection covers
        // busy, ready, pending, rejected, message and snapshot.
        connect(m_space, &SharedSpace::changed, this, &ProfileEditor::refresh);
        if (services)
            connect(services, &ProfileServices::busyChanged, this, &ProfileEditor::refresh);
    }
    // Must stay last, since it runs refresh(), which touches the message line and all three action
    // buttons.
    load();
}

BottomModal* ProfileEditor::present(QWidget* host, SharedSpace* space)
{
    // One sheet per host, kept for the next opening; a new space gets a new sheet.
    auto* modal
        = host->findChild<BottomModal*>(QStringLiteral("profileEditorSheet"), Qt::FindDirectChildrenOnly);
    // The space is remembered as a plain QObject pointer and only compared, not dereferenced. The
    // old modal is deleted at once rather than later, so that two children never share the object
    // name the lookup uses.
    if (modal && modal->property("prane.space").value<QObject*>() != space) {
        delete modal;
        modal = nullptr;
    }
    if (!modal) {
        // The factory may run long after this call; the weak pointer then yields null instead of a
        // dangling space, and the constructor accepts null.
        QPointer<SharedSpace> target(space);
        // The sheet needs a presenting view of its own: an empty one in the host's corner.
        auto* anchor = new QWidget;
        modal = new BottomModal(
            anchor, [target] { return new ProfileEditor(target); }, host);
        modal->setObjectName(QStringLiteral("profileEditorSheet"));
        modal->setProperty("prane.space", QVariant::fromValue<QObject*>(space));
        // A later space may take the same address: the sheet goes with its own.
        if (space)
            QObject::connect(space, &QObject::destroyed, modal, [modal] { delete modal; });
        // The modal is a child of the host but takes no room in it.
        modal->setGeometry(0, 0, 0, 0);
        modal->show();
    }
    // Reached for a new modal and for one that was found, so a second call for the same host and
    // space presents the existing one again.
    modal->setPresented(true);
    return modal;
}

QString ProfileEditor::name() const { return m_name->text(); }

QString ProfileEditor::bio() const { return m_bio->toPlainText(); }

// Overwrites whatever was typed with the snapshot's values. Setting an unchanged name emits no
// signal, so refresh() is called explicitly; otherwise an empty name loaded into an empty field
// would leave the buttons as they were.
void ProfileEditor::load()
{
    const ProfileRules::Fields fields
        = ProfileRules::editorFields(m_space ? m_space->snapshot() : AccountJSON());
    m_name->setText(fields.name);
    m_bio->setPlainText(fields.bio);
    refresh();
}

QCoro::Task<> ProfileEditor::save()
{
    // Both pointers live in the coroutine's frame, because the editor may be destroyed while the
    // command is under way and m_space with it.
    QPointer<ProfileEditor> self(this);
    QPointer<SharedSpace> space = m_space;
    if (!space)
        co_return;
    // Name and biography are read before the first suspension, so later typing does not alter the
    // command. The result is true only if the command was confirmed and the following refresh
    // succeeded.
    const bool saved = co_await space->send(CollaborationWire::updateProfile(name(), bio()));
    if (self && saved)
        dismiss();
}

QCoro::Task<> ProfileEditor::retry()
{
    QPointer<ProfileEditor> self(this);
    QPointer<SharedSpace> space = m_space;
    if (!space)
        co_return;
    co_await space->retry();
    // The store's retry returns no result, so the outcome is read from its state. If the command
    // was confirmed but the refresh after it failed, nothing is pending yet the store is not
    // ready, and the sheet stays open with the message.
    if (self && space && ProfileRules::retryCloses(space->pending().has_value(), space->ready()))
        dismiss();
}

// The store drops the command only if it was refused. The refresh comes second so that it sees
// nothing pending and can replace the refusal's message; the sheet stays open.
void ProfileEditor::discard()
{
    if (!m_space)
        return;
    m_space->discard();
    m_space->refresh();
}

void ProfileEditor::refresh()
{
    const bool busy = m_space && m_space->busy();
    const bool pending = m_space && m_space->pending().has_value();
    const ProfileRules::EditorState state = ProfileRules::editorState(
        busy, pending, m_space && m_space->rejected(), m_space && m_space->retryable(), name());
    m_message->setText(m_space ? m_space->actionMessage() : QString());
    m_retry->setVisible(state.retryShown);
    m_discard->setVisible(state.discardShown);
    m_save->setEnabled(state.saveEnabled);
    ProfileServices* services = m_space ? m_space->profileServices() : nullptr;
    // The modal counts as busy during avatar work too, although the save button follows only the
    // store's own busy state.
    modalBusy(this, busy || (services && services->isBusy()));
}

void ProfileEditor::dismiss() { PraneDismiss(this)(); }

}
