#pragma once

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace prane {

// Where the sheet panel stands in a host area of the given size: at most 640 wide, 300 to 740 high
// (0.94 of the host), bottom-centred; it may reach above a very low host.
QRectF sheetPanelGeometry(const QSizeF& host);

// Reduce motion: no sheet animation at all. Off unless PRANE_REDUCE_MOTION=1 or set here.
namespace ReduceMotion {
    bool enabled();
    void setEnabled(bool enabled);
}

// Marks the widget whose whole area every bottom sheet presented inside it covers: the window's
// content. A sheet without a marked ancestor covers its top-level window.
void setSheetArea(QWidget* area);
// The area a sheet presented from view covers.
QWidget* sheetArea(QWidget* view);

// A view inside a sheet reports that it is working; a tap on the backdrop then leaves the sheet up.
// Reports outside any sheet's content are never read.
void modalBusy(QWidget* view, bool busy);

class SheetPanel;

// A bottom sheet presented from its host view, drawn in the same window: a dimmed backdrop over the
// whole sheet area (wherever the host sits in it) and a panel rising from its bottom edge. While it is
// up, everything beneath it in the area is disabled. The owner shows and hides it with setPresented;
// the sheet closes itself through PraneDismiss, by a backdrop tap or Escape unless busy, or by the
// owner. onDismiss runs once on every close. Stacking: a BottomModal whose host is another BottomModal
// lies above it; otherwise the sheet shown last lies on top.
class BottomModal : public QWidget {
    Q_OBJECT
public:
    using SheetFactory = std::function<QWidget*()>;

    BottomModal(QWidget* host, SheetFactory sheet, QWidget* parent = nullptr);
    ~BottomModal() override;

    QWidget* host() const { return m_host; }
    // The content built for the current presentation; null while hidden.
    QWidget* content() const;
    SheetPanel* panel() const { return m_panel; }

    bool isPresented() const { return m_presented; }
    void setPresented(bool presented);
    void setOnDismiss(std::function<void()> onDismiss) { m_onDismiss = std::move(onDismiss); }

    // The combined busy report of the content shown.
    bool isBusy() const;
    // Drops the content and builds it anew while shown (another item identity).
    void rebuildContent();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

Q_SIGNALS:
    // Emitted on every change of the shown state, whoever caused it.
    void presentedChanged(bool presented);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class SheetOverlay;
    friend class SheetStack;
    friend class SheetKeyboard;
    friend class SheetPanel;
    void backdropTapped();
    void layoutOverlay();
    void setProgress(double progress);
    void finishHiding();
    void enterArea();
    void leaveArea();
    void placeBody();

    QWidget* m_host;
    SheetFactory m_factory;
    std::function<void()> m_onDismiss;
    QPointer<QWidget> m_overlay;
    QPointer<SheetPanel> m_panel;
    // The panel's paper below its rounded corners as an opaque widget of the area, just beneath the
    // overlay, while the panel stands still: what lies beneath it in the area is not painted when
    // the panel's content or anything under it changes. Qt leaves out only what an opaque sibling
    // covers, and the overlay's dimming is not opaque.
    QPointer<QWidget> m_body;
    QPointer<QVariantAnimation> m_animation;
    // The area the overlay covers while it is shown or hiding; the overlay is this modal's child otherwise.
    QPointer<QWidget> m_area;
    // Where the focus was when the sheet came up; it goes back there when the sheet closes.
    QPointer<QWidget> m_focusBefore;
    bool m_presented = false;
    double m_progress = 0;
};

// The panel: paper with rounded top corners, a grab handle and the sheet content.
class SheetPanel : public QWidget {
    Q_OBJECT
public:
    explicit SheetPanel(BottomModal* modal, QWidget* parent);
    QWidget* content() const { return m_content; }
    void setContent(QWidget* content);
    // This sheet's own close: never refused, also while busy.
    void close();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Escape that no view inside took closes the sheet as a backdrop tap does.
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Backtab go round the panel's own controls: past the last, the first, whatever the
    // content gives the focus to when it takes it.
    bool focusNextPrevChild(bool next) override;

private:
    BottomModal* m_modal;
    QPointer<QWidget> m_content;
};

// The close action of a view: the innermost bottom sheet around it, else the dialog that holds it,
// else nothing. Resolved when called, so it follows where the view stands at that moment.
class PraneDismiss {
public:
    explicit PraneDismiss(QWidget* view)
        : m_view(view)
    {
    }
    void operator()() const;

private:
    QPointer<QWidget> m_view;
};

// The item form of a sheet: shown while an item is present, rebuilt when the item's identity changes,
// updated in place for the same identity; closing the sheet clears the item.
template <typename Item, typename Id> class BottomModalItem {
public:
    struct Callbacks {
        std::function<Id(const Item&)> id;
        std::function<QWidget*(const Item&)> build;
        std::function<void(QWidget*, const Item&)> update; // may be empty
        std::function<void()> itemCleared; // the owner's item became none through a close
    };

    BottomModalItem(QWidget* host, Callbacks callbacks, QWidget* parent = nullptr)
        : m_callbacks(std::move(callbacks))
        , m_modal(new BottomModal(
              host, [this]() -> QWidget* { return m_item ? m_callbacks.build(*m_item) : new QWidget; },
              parent))
    {
        QObject::connect(m_modal, &BottomModal::presentedChanged, m_modal, [this](bool presented) {
            if (!presented && m_item) {
                m_item.reset();
                if (m_callbacks.itemCleared)
                    m_callbacks.itemCleared();
            }
        });
    }

    BottomModal* modal() const { return m_modal; }
    const std::optional<Item>& item() const { return m_item; }

    void setItem(const std::optional<Item>& item)
    {
        if (!item) {
            m_item.reset();
            m_modal->setPresented(false);
            return;
        }
        const bool sameIdentity = m_item && m_callbacks.id(*m_item) == m_callbacks.id(*item);
        m_item = item;
        if (!m_modal->isPresented())
            m_modal->setPresented(true);
        else if (!sameIdentity)
            m_modal->rebuildContent();
        else if (m_callbacks.update)
            m_callbacks.update(m_modal->content(), *item);
    }

private:
    Callbacks m_callbacks;
    std::optional<Item> m_item;
    BottomModal* m_modal;
};

}
