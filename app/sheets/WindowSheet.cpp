/*
 * Keeps a field of the window's state and a modal in step: follow() carries the flag to the modal,
 * and a close the window did not ask for clears the field.
 */
#include "app/sheets/WindowSheet.h"

#include "app/ContentView.h"

namespace prane {

WindowSheet::~WindowSheet() = default;

QWidget* WindowSheet::window() const { return &m_view; }

void WindowSheet::closedByUser(const std::function<void(ContentViewState&)>& clear)
{
    // Cleared before the signal, so listeners read the new state.
    clear(m_view.m_state);
    Q_EMIT m_view.stateChanged();
}

FlagSheet::FlagSheet(ContentView& view, QWidget* host, bool ContentViewState::*flag)
    : WindowSheet(view)
    , m_flag(flag)
{
    m_modal = new BottomModal(
        host, [this] { return build(); }, &view);
    m_closed = QObject::connect(m_modal, &BottomModal::presentedChanged, m_modal, [this](bool presented) {
        // When the window itself cleared the flag, it is already false here and nothing is
        // reported back.
        if (!presented && m_view.state().*m_flag)
            closedByUser([flag = m_flag](ContentViewState& state) { state.*flag = false; });
    });
}

FlagSheet::~FlagSheet() { QObject::disconnect(m_closed); }

void FlagSheet::follow(const ContentViewState& state) { m_modal->setPresented(state.*m_flag); }

}
