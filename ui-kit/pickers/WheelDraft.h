#pragma once

#include "ui-kit/widgets/Binding.h"

#include <utility>

namespace prane {

// The draft of a wheel picker: every opening through the field restarts it from the bound value, the
// wheels change only the draft, "取消" closes and keeps the bound value, and confirming writes the
// draft (when the picker accepts it) and closes.
template <typename T> class WheelDraft {
public:
    WheelDraft(Binding<T> bound, T draft)
        : m_bound(std::move(bound))
        , m_draft(std::move(draft))
    {
    }

    const Binding<T>& bound() const { return m_bound; }
    bool expanded() const { return m_expanded; }
    const T& draft() const { return m_draft; }
    void setDraft(T draft) { m_draft = std::move(draft); }

    // A tap on the field: opens with the bound value as the draft, or closes without writing.
    void toggle()
    {
        m_draft = m_bound.get();
        m_expanded = !m_expanded;
    }
    void cancel() { m_expanded = false; }
    void confirm(bool accepted = true)
    {
        if (accepted)
            m_bound.set(m_draft);
        m_expanded = false;
    }

private:
    Binding<T> m_bound;
    T m_draft;
    bool m_expanded = false;
};

}
