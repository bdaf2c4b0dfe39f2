/*
 * Pairs a tool button with a content widget and a vertical layout, and hands out all three as the
 * section's own pointers. Callers fill it through contentLayout(); the content has a getter but no
 * setter to replace it.
 */
#pragma once

#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace prane {

// A titled group whose content the user opens and closes; collapsed when first shown.
class DisclosureSection : public QWidget {
    Q_OBJECT
public:
    explicit DisclosureSection(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setTitleFont(const QFont& font);
    bool isExpanded() const;
    void setExpanded(bool expanded);
    QWidget* content() const { return m_content; }
    QVBoxLayout* contentLayout() const { return m_contentLayout; }
    QToolButton* toggle() const { return m_toggle; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    QToolButton* m_toggle;
    QWidget* m_content;
    QVBoxLayout* m_contentLayout;
};

}
