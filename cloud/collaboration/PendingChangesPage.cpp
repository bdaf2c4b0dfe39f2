/*
 * Shows the shared change that is waiting and lets the user retry or discard it. The space holds
 * the state: PendingChangesState::of turns its flags into what is shown, the buttons just call the
 * space, and its changed signal makes page and content read it again. The page creates the content
 * while a change is pending and removes it afterwards, leaving the settled line. Both keep the
 * space in a QPointer, as it can be destroyed while the sheet is open.
 */
#include "cloud/collaboration/PendingChangesPage.h"

#include "cloud/collaboration/SharedSpace.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/TimelineWidgets.h"

#include <QBoxLayout>

#include <qcoro/qcorotask.h>

namespace prane {

using TimelineWidgets::column;
using TimelineWidgets::row;
using TimelineWidgets::text;

PendingChangesState PendingChangesState::of(bool pending, bool rejected, bool busy, bool retryable)
{
    // Without a pending change the other three flags have no effect.
    if (!pending)
        return {};
    // Retry stays visible but disabled during a request: retryable and busy together give
    // offersRetry true and retryEnabled false. Discard depends on the rejection alone, so a change
    // still waiting for its answer is not offered for discarding.
    return { true, rejected ? QStringLiteral("這次變更未被接受") : QStringLiteral("這次變更仍待確認"),
        retryable, retryable && !busy, rejected };
}

PendingChangesContent::PendingChangesContent(SharedSpace* space, QWidget* parent)
    : QWidget(parent)
    , m_space(space)
{
    auto* layout = column(12);
    setLayout(layout);
    m_state = text({}, PraneFont::size17(), PraneStyle::ink);
    m_message = text({}, PraneFont::size12(), PraneStyle::ink);
    m_retry = new PraneButton(ButtonLook::Primary, QStringLiteral("重試原操作"));
    m_discard = new PraneButton(ButtonLook::Quiet, QStringLiteral("捨棄未接受的變更"));
    layout->addWidget(m_state);
    layout->addWidget(m_message);
    layout->addWidget(m_retry, 0, Qt::AlignLeft);
    layout->addWidget(m_discard, 0, Qt::AlignLeft);
    connect(m_retry, &PraneButton::clicked, this, &PendingChangesContent::retry);
    connect(m_discard, &PraneButton::clicked, this, &PendingChangesContent::discard);
    connect(space, &SharedSpace::changed, this, &PendingChangesContent::update);
    update();
}

// This name hides QWidget::update(), so a plain update() in this class reads the space again; a
// repaint needs the qualified name.
void PendingChangesContent::update()
{
    if (!m_space)
        return;
    const auto state
        = PendingChangesState::of(m_space->pending().has_value(), m_space->rejected(), m_space->busy(),
            m_space->retryable());
    m_state->setText(state.stateLine);
    m_message->setText(m_space->message());
    m_retry->setVisible(state.offersRetry);
    m_retry->setEnabled(state.retryEnabled);
    m_discard->setVisible(state.offersDiscard);
}

void PendingChangesContent::retry()
{
    if (!m_space)
        return;
    // The store posts the stored command as it stands, with its operation identifier.
    [](QPointer<SharedSpace> space) -> QCoro::Task<> {
        // The space comes in as a parameter because parameters are copied into the coroutine's
        // frame, while a capture would die with the temporary lambda. The coroutine does not touch
        // the widget, so the sheet may close before the retry ends.
        if (space)
            co_await space->retry();
    }(m_space);
}

void PendingChangesContent::discard()
{
    if (!m_space)
        return;
    // The order matters: the reload starts from a space that has already been told to drop the
    // change.
    m_space->discard();
    [](QPointer<SharedSpace> space) -> QCoro::Task<> {
        if (space)
            co_await space->refresh();
    }(m_space);
}

PendingChangesPage::PendingChangesPage(SharedSpace* space, QWidget* parent)
    : QWidget(parent)
    , m_space(space)
{
    setAutoFillBackground(true);
    PraneStyle::followTheme(this);
    auto* layout = column(20);
    layout->setContentsMargins(24, 24, 24, 24);
    setLayout(layout);

    auto* header = row(8);
    header->addWidget(
        text(QStringLiteral("共用同步"), PraneFont::size22(), PraneStyle::ink), 1, Qt::AlignVCenter);
    m_done = new PraneButton(ButtonLook::Quiet, QStringLiteral("完成"));
    // The dismiss action is made on the click and not here, since the page may not sit in its
    // sheet yet during construction.
    connect(m_done, &PraneButton::clicked, this, [this] { PraneDismiss(this)(); });
    header->addWidget(m_done, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    m_settled = text(QStringLiteral("共用變更已處理完成。"), PraneFont::size15(), PraneStyle::ink);
    layout->addWidget(m_settled);
    layout->addStretch(1);
    connect(space, &SharedSpace::changed, this, &PendingChangesPage::update);
    update();
}

void PendingChangesPage::update()
{
    const bool pending = m_space && m_space->pending().has_value();
    // Acts just when the pending state flips; further signals during the same state keep the
    // existing content, which updates itself.
    if (pending && !m_content) {
        m_content = new PendingChangesContent(m_space);
        // Index 1 lies between the header and the settled line. The cast is unchecked and relies
        // on the constructor having set a box layout.
        static_cast<QBoxLayout*>(layout())->insertWidget(1, m_content);
    } else if (!pending && m_content) {
        // If changed is emitted from within the content's own discard(), that method is still
        // running, so the widget must outlive this call; deleteLater() waits for the event loop.
        // Clearing the pointer now lets the next pending change build new content.
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
    }
    m_settled->setVisible(!pending);
}

}
