#pragma once

#include "ui-kit/widgets/Binding.h"
#include "ui-kit/widgets/PraneSection.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

namespace prane {

// One tab of the section bar; it reads the selection from the binding at every paint.
class PraneTabButton : public QAbstractButton {
    Q_OBJECT
public:
    PraneTabButton(PraneSection section, Binding<PraneSection> selection, QWidget* parent = nullptr);
    PraneSection section() const { return m_section; }
    bool isSelectedTab() const;
    // "已選擇" for the selected tab, empty otherwise.
    QString accessibleValue() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    PraneSection m_section;
    Binding<PraneSection> m_selection;
};

// The section tab bar along the bottom of the window. It keeps no selection of its own: taps write
// the binding, and refresh() repaints after the owner changed it elsewhere.
class PraneNavigation : public QWidget {
    Q_OBJECT
public:
    explicit PraneNavigation(Binding<PraneSection> selection, QWidget* parent = nullptr);
    const QList<PraneTabButton*>& tabs() const { return m_tabs; }
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<PraneTabButton*> m_tabs;
};

}
