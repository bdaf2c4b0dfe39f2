#include "ui-kit/sheets/BottomModal.h"

#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/AccessibleFactory.h"
#include "ui-kit/widgets/PraneText.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVariantAnimation>

#include <cmath>

namespace prane {

namespace {

    constexpr double handleTop = 10;
    constexpr double handleHeight = 4;
    constexpr double handleBottom = 4;
    constexpr double cornerRadius = 22;
    constexpr auto busyProperty = "praneModalBusy";
    constexpr auto areaProperty = "praneSheetArea";
    constexpr int transitionMilliseconds = 220;

    std::optional<bool>& reduceMotionOverride()
    {
        static std::optional<bool> value;
        return value;
    }

    QPainterPath panelShape(const QRectF& rect)
    {
        QPainterPath path;
        const double r = std::min(cornerRadius, std::min(rect.width(), rect.height()) / 2);
        path.moveTo(rect.left(), rect.bottom());
        path.lineTo(rect.left(), rect.top() + r);
        path.cubicTo(rect.left(), rect.top() + r * 0.25, rect.left() + r * 0.25, rect.top(), rect.left() + r,
            rect.top());
        path.lineTo(rect.right() - r, rect.top());
        path.cubicTo(rect.right() - r * 0.25, rect.top(), rect.right(), rect.top() + r * 0.25, rect.right(),
            rect.top() + r);
        path.lineTo(rect.right(), rect.bottom());
        path.closeSubpath();
        return path;
    }

    // Paper, edge to edge: the same pixels the panel paints there, promised opaque to the painter.
    class PanelBody final : public QWidget {
    public:
        explicit PanelBody(QWidget* parent)
            : QWidget(parent)
        {
            setAttribute(Qt::WA_OpaquePaintEvent);
            setAttribute(Qt::WA_TransparentForMouseEvents);
            setFocusPolicy(Qt::NoFocus);
        }

    protected:
        void paintEvent(QPaintEvent* event) override
        {
            QPainter painter(this);
            painter.fillRect(event->rect(), PraneStyle::paper());
        }
    };

    // What `unheard` keeps from assistive technology now, and the update handler it found installed.
    struct Unheard {
        std::function<bool(const QAccessibleEvent&)> drop;
        QAccessible::UpdateHandler outer = nullptr;
    };
    Unheard& unheardNow()
    {
        static Unheard value;
        return value;
    }

    // Drops what the scope picks out; every other event goes on where it went without this handler.
    void passAllButUnheard(QAccessibleEvent* event)
    {
        const Unheard& now = unheardNow();
        if (now.drop && now.drop(*event))
            return;
        if (now.outer) {
            now.outer(event);
            return;
        }
        QAccessible::installUpdateHandler(nullptr);
        QAccessible::updateAccessibility(event);
        QAccessible::installUpdateHandler(passAllButUnheard);
    }

    // Runs `work`, telling assistive technology none of the events that `drop` picks out. Screen
    // readers handle each event in turn, asking the application about it: a burst of events about
    // widgets they cannot reach held a sheet's opening back by most of a second.
    void unheard(std::function<bool(const QAccessibleEvent&)> drop, const std::function<void()>& work)
    {
        Unheard& now = unheardNow();
        if (now.drop) {
            // Nested: both scopes' events are dropped.
            auto outerDrop = std::move(now.drop);
            now.drop = [&outerDrop, &drop](const QAccessibleEvent& event) {
                return outerDrop(event) || drop(event);
            };
            work();
            now.drop = std::move(outerDrop);
            return;
        }
        now.drop = std::move(drop);
        now.outer = QAccessible::installUpdateHandler(passAllButUnheard);
        work();
        QAccessible::installUpdateHandler(now.outer);
        now = {};
    }

    bool inside(const QObject* object, const QWidget* subtree)
    {
        return object && object->isWidgetType()
            && (object == subtree || subtree->isAncestorOf(static_cast<const QWidget*>(object)));
    }

    // Picks out the changes of enabled state of `widget` and all it holds.
    std::function<bool(const QAccessibleEvent&)> enabledChangesIn(const QWidget* widget)
    {
        return [widget](const QAccessibleEvent& event) {
            return event.type() == QAccessible::StateChanged
                && static_cast<const QAccessibleStateChangeEvent&>(event).changedStates().disabled
                && inside(event.object(), widget);
        };
    }

    // Enables or disables `widget` and all it holds without an event for each: a covered widget is
    // out of the sheet area's children, and the area's reorder tells screen readers to read it
    // again. Other events of the moment (the focus leaving a disabled child) are sent.
    void setEnabledUnheard(QWidget* widget, bool enabled)
    {
        unheard(enabledChangesIn(widget), [&] { widget->setEnabled(enabled); });
    }

    // A sheet's new content, built without an event for any of its widgets: no screen reader has
    // seen them yet (their top widget was never shown), and each reads the sheet whole when it shows.
    QWidget* builtUnheard(const std::function<QWidget*()>& factory)
    {
        QWidget* content = nullptr;
        unheard(
            [](const QAccessibleEvent& event) {
                const QObject* object = event.object();
                if (!object || !object->isWidgetType())
                    return false;
                const QWidget* top = static_cast<const QWidget*>(object)->window();
                return !top->isVisible() && !top->testAttribute(Qt::WA_WState_ExplicitShowHide);
            },
            [&] { content = factory(); });
        return content;
    }

    // A panel for assistive technology: a dialog, named by its content, or else by the first text it
    // shows (the sheet's title).
    class SheetPanelAccessible final : public QAccessibleWidget {
    public:
        explicit SheetPanelAccessible(SheetPanel* panel)
            : QAccessibleWidget(panel, QAccessible::Dialog)
        {
        }

        QString text(QAccessible::Text type) const override
        {
            QString text = QAccessibleWidget::text(type);
            const QWidget* content = static_cast<SheetPanel*>(widget())->content();
            if (type != QAccessible::Name || !text.isEmpty() || !content)
                return text;
            if (!content->accessibleName().isEmpty())
                return content->accessibleName();
            for (const PraneText* shown : content->findChildren<PraneText*>()) {
                if (shown->isVisibleTo(content) && !shown->text().isEmpty())
                    return shown->text();
            }
            return text;
        }
        QAccessible::State state() const override
        {
            QAccessible::State state = QAccessibleWidget::state();
            state.modal = true;
            return state;
        }
    };
}

QRectF sheetPanelGeometry(const QSizeF& host)
{
    const double width = std::min(640.0, host.width());
    const double height = std::max(300.0, std::min(740.0, 0.94 * host.height()));
    return { (host.width() - width) / 2, host.height() - height, width, height };
}

bool ReduceMotion::enabled()
{
    if (reduceMotionOverride())
        return *reduceMotionOverride();
    return qEnvironmentVariableIntValue("PRANE_REDUCE_MOTION") == 1;
}

void ReduceMotion::setEnabled(bool enabled) { reduceMotionOverride() = enabled; }

void modalBusy(QWidget* view, bool busy) { view->setProperty(busyProperty, busy); }

// A sheet area for assistive technology: what a shown sheet covers is out of its children, as it is
// out of the reach of the pointer and the keyboard.
class SheetAreaAccessible : public QAccessibleWidget {
public:
    explicit SheetAreaAccessible(QWidget* area);
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    QList<QWidget*> shownChildren() const;
};

void setSheetArea(QWidget* area)
{
    static const bool installed = [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            if (!object || !object->isWidgetType() || !object->property(areaProperty).toBool())
                return nullptr;
            return new SheetAreaAccessible(static_cast<QWidget*>(object));
        });
        return true;
    }();
    Q_UNUSED(installed);
    area->setProperty(areaProperty, true);
    // An interface Qt built before goes: the next request builds the area's.
    if (QAccessible::isActive()) {
        QAccessibleInterface* built = QAccessible::queryAccessibleInterface(area);
        if (built && !dynamic_cast<SheetAreaAccessible*>(built))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(built));
    }
}

QWidget* sheetArea(QWidget* view)
{
    for (QWidget* widget = view; widget; widget = widget->parentWidget()) {
        if (widget->isWindow() || widget->property(areaProperty).toBool())
            return widget;
    }
    return view;
}

// The sheets shown over one area, bottom to top. Only the top one takes input: every other child of
// the area (the content with the hosts, and the sheets below) is disabled until it closes, and only
// what the stack disabled itself is enabled again.
class SheetStack : public QObject {
public:
    // The area's stack, made on first use.
    static SheetStack* of(QWidget* area)
    {
        SheetStack* stack = existing(area);
        return stack ? stack : new SheetStack(area);
    }

    // The area's stack, or null when it has none.
    static SheetStack* existing(QWidget* area)
    {
        for (QObject* child : area->children()) {
            if (auto* stack = dynamic_cast<SheetStack*>(child))
                return stack;
        }
        return nullptr;
    }

    void add(BottomModal* modal)
    {
        m_shown.removeAll(modal);
        // A sheet whose host holds another sheet's modal lies below that sheet.
        qsizetype at = m_shown.size();
        for (qsizetype index = 0; index < m_shown.size(); ++index) {
            if (m_shown[index] && m_shown[index]->isAncestorOf(modal)) {
                at = index;
                break;
            }
        }
        m_shown.insert(at, modal);
        apply();
    }

    void remove(BottomModal* modal)
    {
        m_shown.removeAll(modal);
        apply();
    }

    // Whether a shown sheet lies over `widget`, a child of the area: it is out of the reach of
    // assistive technology as it is of the pointer and the keyboard.
    bool covers(const QWidget* widget) const { return m_top && widget != m_top; }

    // A view of the area going away: nothing is done to it any more.
    void forget(QWidget* view) { m_disabled.removeAll(view); }

    // The overlay leaves the area: whatever the stack did to it is undone.
    void release(QWidget* overlay)
    {
        if (m_disabled.removeAll(overlay) > 0)
            setEnabledUnheard(overlay, true);
    }

private:
    explicit SheetStack(QWidget* area)
        : QObject(area)
        , m_area(area)
    {
    }

    void apply()
    {
        m_shown.removeAll(nullptr);
        m_disabled.removeAll(nullptr);
        QWidget* top = nullptr;
        for (const QPointer<BottomModal>& modal : std::as_const(m_shown)) {
            if (modal->m_overlay) {
                modal->m_overlay->raise();
                if (modal->m_body)
                    modal->m_body->stackUnder(modal->m_overlay);
                top = modal->m_overlay;
            }
        }
        if (m_top != top) {
            m_top = top;
            // Screen readers read the area's children again.
            if (QAccessible::isActive()) {
                QAccessibleEvent reordered(m_area, QAccessible::ObjectReorder);
                QAccessible::updateAccessibility(&reordered);
            }
        }
        for (QObject* child : m_area->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (!widget || widget->isWindow())
                continue;
            const bool blocked = top && widget != top;
            const bool ours = m_disabled.contains(widget);
            if (blocked && !ours && !widget->testAttribute(Qt::WA_ForceDisabled)) {
                m_disabled << widget;
                setEnabledUnheard(widget, false);
            } else if (!blocked && ours) {
                m_disabled.removeAll(widget);
                setEnabledUnheard(widget, true);
            }
        }
    }

    QWidget* m_area;
    QPointer<QWidget> m_top;
    QList<QPointer<BottomModal>> m_shown;
    QList<QPointer<QWidget>> m_disabled;
};

SheetAreaAccessible::SheetAreaAccessible(QWidget* area)
    : QAccessibleWidget(area)
{
}

QList<QWidget*> SheetAreaAccessible::shownChildren() const
{
    const SheetStack* stack = SheetStack::existing(widget());
    QList<QWidget*> shown;
    for (QObject* child : widget()->children()) {
        auto* view = qobject_cast<QWidget*>(child);
        if (view && !view->isWindow() && !(stack && stack->covers(view)))
            shown << view;
    }
    return shown;
}

int SheetAreaAccessible::childCount() const { return int(shownChildren().size()); }

QAccessibleInterface* SheetAreaAccessible::child(int index) const
{
    const QList<QWidget*> shown = shownChildren();
    return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown[index]) : nullptr;
}

int SheetAreaAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    return child ? int(shownChildren().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
}

// Keeps the keyboard with the sheet on top of each window, wherever the focus went: Escape from
// outside its panel (the focus hidden with a widget, or on nothing at all) closes it as Escape inside
// does, and a focus that leaves the panel for nothing or for what lies beneath comes back to it.
class SheetKeyboard : public QObject {
public:
    static void track(BottomModal* modal)
    {
        static SheetKeyboard* keyboard = nullptr;
        if (!keyboard) {
            keyboard = new SheetKeyboard(qApp);
            qApp->installEventFilter(keyboard);
            connect(qApp, &QApplication::focusChanged, keyboard, &SheetKeyboard::focusChanged);
        }
        keyboard->m_presented.removeAll(modal);
        keyboard->m_presented.removeAll(nullptr);
        if (modal->isPresented())
            keyboard->m_presented.append(modal);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_presented.isEmpty() || !watched->isWidgetType())
            return false;
        if (event->type() == QEvent::Hide) {
            // Qt leaves the focus on a hidden widget when no other takes it.
            auto* hidden = static_cast<QWidget*>(watched);
            QWidget* focus = QApplication::focusWidget();
            if (focus && (focus == hidden || hidden->isAncestorOf(focus)))
                focusChanged(focus, nullptr);
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
            return false;
        auto* receiver = static_cast<QWidget*>(watched);
        BottomModal* sheet = top(receiver->window());
        // Inside the panel the key goes its usual way: the content may answer it first.
        if (!sheet || sheet->m_panel->isAncestorOf(receiver) || sheet->m_panel == receiver)
            return false;
        sheet->backdropTapped();
        return true;
    }

private:
    explicit SheetKeyboard(QObject* parent)
        : QObject(parent)
    {
    }

    // The sheet that lies above every other shown in `window`: the last shown of those that hold no
    // other in their own panel.
    BottomModal* top(const QWidget* window) const
    {
        QList<BottomModal*> shown;
        for (const QPointer<BottomModal>& modal : m_presented) {
            if (modal && modal->m_overlay && modal->m_panel && modal->m_panel->isEnabled()
                && modal->m_overlay->window() == window && modal->m_overlay->isVisible())
                shown << modal;
        }
        for (qsizetype index = shown.size() - 1; index >= 0; --index) {
            const bool holdsAnother = std::any_of(shown.begin(), shown.end(), [&](const BottomModal* other) {
                return other != shown[index] && shown[index]->m_panel->isAncestorOf(other);
            });
            if (!holdsAnother)
                return shown[index];
        }
        return nullptr;
    }

    void focusChanged(QWidget* old, QWidget* now)
    {
        if (!old || m_presented.isEmpty())
            return;
        QWidget* window = old->window();
        BottomModal* sheet = top(window);
        if (!sheet || !sheet->m_panel->isAncestorOf(old) || QApplication::activeWindow() != window)
            return;
        if (now && (sheet->m_overlay->isAncestorOf(now) || now->window() != window))
            return;
        // Queued: the widget that lost the focus may still be on its way out.
        QMetaObject::invokeMethod(
            this,
            [sheet = QPointer<BottomModal>(sheet)] {
                if (!sheet || !sheet->isPresented() || !sheet->m_panel || !sheet->m_panel->content())
                    return;
                const QWidget* focus = QApplication::focusWidget();
                if (focus && focus->isVisible() && sheet->m_overlay->isAncestorOf(focus))
                    return;
                sheet->m_panel->content()->setFocus(Qt::OtherFocusReason);
                // A content disabled while busy takes none: the panel holds it meanwhile.
                if (!sheet->m_panel->content()->hasFocus()
                    && !sheet->m_panel->isAncestorOf(QApplication::focusWidget()))
                    sheet->m_panel->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
    }

    QList<QPointer<BottomModal>> m_presented;
};

// The backdrop and the layer that holds the panel; it paints the dimming and the panel's shadow.
class SheetOverlay : public QWidget {
public:
    explicit SheetOverlay(BottomModal* modal)
        : QWidget(modal)
        , m_modal(modal)
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Where the panel's opaque paper lies beneath, the panel paints over all of it.
        QRegion shown = event->region();
        if (const QWidget* body = m_modal->m_body;
            body && body->isVisible() && body->parentWidget() == parentWidget())
            shown -= body->geometry().translated(-pos());
        if (shown.isEmpty())
            return;
        QPainter painter(this);
        painter.setClipRegion(shown);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(0.3 * m_modal->m_progress)));
        const QRectF panel = QRectF(m_modal->m_panel->geometry());
        for (int ring = 6; ring >= 1; --ring) {
            const double spread = 18.0 * ring / 6;
            painter.fillPath(panelShape(panel.adjusted(-spread / 2, -6 - spread / 2, spread / 2, 0)),
                QColor::fromRgbF(0, 0, 0, float(0.16 * m_modal->m_progress / 6)));
        }
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (!m_modal->m_panel->geometry().contains(event->position().toPoint()))
            m_modal->backdropTapped();
        event->accept();
    }

private:
    BottomModal* m_modal;
};

BottomModal::BottomModal(QWidget* host, SheetFactory sheet, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
    , m_factory(std::move(sheet))
    , m_overlay(new SheetOverlay(this))
    , m_panel(new SheetPanel(this, m_overlay))
    , m_body(new PanelBody(this))
{
    m_body->hide();
    m_host->setParent(this);
    m_host->installEventFilter(this);
    m_host->show();
    m_overlay->hide();
    m_overlay->raise();
}

BottomModal::~BottomModal()
{
    if (m_animation)
        m_animation->stop();
    // Gone with its host (a page or ticket replaced while its sheet was up): the area takes input
    // again; the owner is not told.
    m_presented = false;
    if (m_area) {
        if (auto* stack = SheetStack::existing(m_area))
            stack->forget(this);
    }
    leaveArea();
    if (m_overlay && m_overlay->parentWidget() != this)
        delete m_overlay;
    if (m_body && m_body->parentWidget() != this)
        delete m_body;
}

QWidget* BottomModal::content() const { return m_presented && m_panel ? m_panel->content() : nullptr; }

QSize BottomModal::sizeHint() const { return m_host->sizeHint(); }

QSize BottomModal::minimumSizeHint() const { return m_host->minimumSizeHint(); }

bool BottomModal::hasHeightForWidth() const { return m_host->hasHeightForWidth(); }

int BottomModal::heightForWidth(int width) const
{
    return m_host->layout() ? m_host->layout()->totalHeightForWidth(width) : m_host->heightForWidth(width);
}

bool BottomModal::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    if (watched == m_area && m_area != this && event->type() == QEvent::Resize)
        layoutOverlay();
    return QWidget::eventFilter(watched, event);
}

void BottomModal::resizeEvent(QResizeEvent*)
{
    m_host->setGeometry(rect());
    layoutOverlay();
}

void BottomModal::layoutOverlay()
{
    if (!m_overlay || !m_panel)
        return;
    const QSize area = m_area ? m_area->size() : size();
    m_overlay->setGeometry(QRect(QPoint(0, 0), area));
    QRectF panel = sheetPanelGeometry(QSizeF(area));
    panel.translate(0, (1.0 - m_progress) * panel.height());
    m_panel->setGeometry(panel.toAlignedRect());
    m_overlay->update();
    placeBody();
}

void BottomModal::placeBody()
{
    if (!m_body || !m_overlay || !m_panel)
        return;
    QWidget* parent = m_overlay->parentWidget();
    // The body only paints: leaving the sheet, which the area may have disabled, enables it, and
    // that is told to nobody.
    if (m_body->parentWidget() != parent)
        unheard(enabledChangesIn(m_body), [&] { m_body->setParent(parent); });
    // Moving or fading, the panel does not cover it.
    if (m_overlay->isHidden() || m_progress < 1.0) {
        m_body->hide();
        return;
    }
    const QRect panel = m_panel->geometry().translated(m_overlay->pos());
    m_body->setGeometry(panel.adjusted(0, int(cornerRadius), 0, 0));
    m_body->stackUnder(m_overlay);
    m_body->show();
}

void BottomModal::enterArea()
{
    QWidget* area = sheetArea(this);
    if (m_area != area) {
        leaveArea();
        m_area = area;
        if (m_overlay->parentWidget() != area)
            m_overlay->setParent(area);
        if (area != this)
            area->installEventFilter(this);
    }
    QWidget* focus = QApplication::focusWidget();
    if (!m_focusBefore && focus && area->isAncestorOf(focus) && !m_overlay->isAncestorOf(focus))
        m_focusBefore = focus;
    // The sheet shows and takes the focus before what it covers is disabled: a focused widget
    // disabled gives the focus up, and Qt announces it focused once more on the way.
    // The content is new: screen readers read it whole from the dialog's own showing, and hear none
    // for each of its widgets.
    QWidget* content = m_panel->content();
    unheard(
        [content](const QAccessibleEvent& event) {
            return content && event.type() == QAccessible::ObjectShow && event.object() != content
                && inside(event.object(), content);
        },
        [&] { m_overlay->show(); });
    if (content)
        content->setFocus();
    SheetStack::of(area)->add(this);
    layoutOverlay();
}

void BottomModal::leaveArea()
{
    if (!m_area)
        return;
    QWidget* area = m_area;
    m_area = nullptr;
    if (area != this)
        area->removeEventFilter(this);
    if (auto* stack = SheetStack::existing(area)) {
        stack->remove(this);
        if (m_overlay)
            stack->release(m_overlay);
        if (m_body)
            stack->release(m_body);
    }
    if (m_overlay && m_overlay->parentWidget() != this) {
        m_overlay->hide();
        m_overlay->setParent(this);
    }
    placeBody();
}

void BottomModal::setProgress(double progress)
{
    m_progress = progress;
    if (!m_panel)
        return;
    // The panel fades as it moves; fully shown it paints without the effect.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_panel->graphicsEffect());
    if (progress >= 1.0) {
        if (fade)
            m_panel->setGraphicsEffect(nullptr);
    } else {
        if (!fade) {
            fade = new QGraphicsOpacityEffect(m_panel);
            m_panel->setGraphicsEffect(fade);
        }
        fade->setOpacity(std::max(0.0, progress));
    }
    layoutOverlay();
}

void BottomModal::setPresented(bool presented)
{
    if (presented == m_presented)
        return;
    m_presented = presented;
    if (m_animation) {
        m_animation->stop();
        delete m_animation;
    }
    // A sheet on its way out takes no input: clicks reach what lies beneath, keys stay out of it.
    if (m_panel)
        m_panel->setEnabled(presented);
    if (m_overlay)
        m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents, !presented);
    if (presented) {
        m_panel->setContent(builtUnheard(m_factory));
        enterArea();
        placeBody();
    } else if (m_area) {
        if (auto* stack = SheetStack::existing(m_area))
            stack->remove(this);
        if (m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled())
            m_focusBefore->setFocus();
        m_focusBefore = nullptr;
    }
    const double target = presented ? 1.0 : 0.0;
    if (ReduceMotion::enabled() || !isVisible()) {
        setProgress(target);
        if (!presented)
            finishHiding();
    } else {
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(transitionMilliseconds);
        QEasingCurve easeOut(QEasingCurve::BezierSpline);
        easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        animation->setEasingCurve(easeOut);
        animation->setStartValue(m_progress);
        animation->setEndValue(target);
        connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setProgress(value.toDouble()); });
        if (!presented)
            connect(animation, &QVariantAnimation::finished, this, &BottomModal::finishHiding);
        m_animation = animation;
        // The first frame at once: a rising panel starts transparent at the bottom edge.
        setProgress(m_progress);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    if (presented && m_panel->content())
        m_panel->content()->setFocus();
    SheetKeyboard::track(this);
    Q_EMIT presentedChanged(presented);
    if (!presented && m_onDismiss)
        m_onDismiss();
}

void BottomModal::finishHiding()
{
    if (m_presented || !m_overlay)
        return;
    m_overlay->hide();
    m_panel->setContent(nullptr);
    leaveArea();
}

void BottomModal::rebuildContent()
{
    if (!m_presented || !m_panel)
        return;
    m_panel->setContent(builtUnheard(m_factory));
    // The focus went with the old content: the new one takes it, so Escape still closes the sheet.
    if (m_panel->content())
        m_panel->content()->setFocus();
}

bool BottomModal::isBusy() const
{
    if (!m_panel)
        return false;
    const QWidget* content = m_panel->content();
    if (!content || !m_presented)
        return false;
    if (content->property(busyProperty).toBool())
        return true;
    const auto descendants = content->findChildren<QWidget*>();
    return std::any_of(descendants.begin(), descendants.end(),
        [](const QWidget* widget) { return widget->property(busyProperty).toBool(); });
}

void BottomModal::backdropTapped()
{
    if (!m_presented || isBusy())
        return;
    setPresented(false);
}

SheetPanel::SheetPanel(BottomModal* modal, QWidget* parent)
    : QWidget(parent)
    , m_modal(modal)
{
    installAccessibleInterface<SheetPanel, SheetPanelAccessible>();
}

void SheetPanel::setContent(QWidget* content)
{
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        content->setParent(this);
        content->show();
        resizeEvent(nullptr);
    }
}

void SheetPanel::close() { m_modal->setPresented(false); }

void SheetPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        m_modal->backdropTapped();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SheetPanel::focusNextPrevChild(bool next)
{
    QList<QWidget*> stops;
    for (QWidget* widget = nextInFocusChain(); widget && widget != this;
         widget = widget->nextInFocusChain()) {
        if (isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisible()
            && widget->isEnabled())
            stops << widget;
    }
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    if (stops.isEmpty() || at < 0)
        return QWidget::focusNextPrevChild(next);
    QWidget* target = stops.at((at + (next ? 1 : stops.size() - 1)) % stops.size());
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // A scroll area brings into view only what Tab reaches from inside it; coming from outside (the
    // header's "關閉", say), the stop is scrolled into view here, in every area around it.
    for (QWidget* above = target->parentWidget(); above && above != this; above = above->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(above))
            area->ensureWidgetVisible(target);
    return true;
}

void SheetPanel::resizeEvent(QResizeEvent*)
{
    if (m_content) {
        const int top = int(handleTop + handleHeight + handleBottom);
        m_content->setGeometry(0, top, width(), std::max(0, height() - top));
    }
}

void SheetPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(panelShape(QRectF(rect())), PraneStyle::paper());
    const QRectF handle((width() - 32) / 2.0, handleTop, 32, handleHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(PraneStyle::secondaryInk(), 0.6));
    painter.drawRoundedRect(handle, 2, 2);
}

void PraneDismiss::operator()() const
{
    for (QWidget* widget = m_view; widget; widget = widget->parentWidget()) {
        if (auto* panel = qobject_cast<SheetPanel*>(widget)) {
            panel->close();
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(widget)) {
            dialog->reject();
            return;
        }
    }
}

}
