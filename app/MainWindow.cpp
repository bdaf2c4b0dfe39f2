#include "app/MainWindow.h"

#include "app/WindowPlacement.h"

#include "platform/UserDefaults.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PageScroll.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace prane {

MainWindow::MainWindow(UserDefaults& defaults, QWidget* parent)
    : QMainWindow(parent)
    , m_defaults(defaults)
    , m_clientPlaces(!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
{
    resize(contentSize);
    setMinimumSize(minimumContentSize);
    setMaximumSize(maximumContentSize);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor::fromRgbF(0.96f, 0.96f, 0.93f));
    setPalette(background);
    setAutoFillBackground(true);
    // The menu bar sits in the window here, beside the content: it follows the colour theme as the
    // content does.
    PraneStyle::followTheme(menuBar());
}

QString MainWindow::titleFor(bool qa, bool staging)
{
    if (staging)
        return QStringLiteral("普蘭 Staging");
    if (qa)
        return QStringLiteral("普蘭測試");
    return QStringLiteral("普蘭");
}

void MainWindow::setPinned(bool pinned)
{
    if (isPinned() == pinned)
        return;
    const bool visible = isVisible();
    // Changing window flags re-creates the native window, which hides it.
    setWindowFlag(Qt::WindowStaysOnTopHint, pinned);
    if (visible)
        show();
}

bool MainWindow::isPinned() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

void MainWindow::place()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame(WindowPlacement::firstCorner(screen->availableGeometry()), size());
    const std::optional<QString> saved = m_defaults.stringValue(QString::fromLatin1(frameAutosaveName));
    if (const std::optional<QRect> kept = saved ? frameFromText(*saved) : std::nullopt) {
        // Its size, at the first place, unless a screen still shows where it was (and the client
        // may place it).
        frame.setSize(kept->size());
        for (const QScreen* candidate : QGuiApplication::screens()) {
            if (m_clientPlaces && candidate->availableGeometry().intersects(*kept)) {
                frame = *kept;
                screen = candidate;
                break;
            }
        }
    } else if (saved && restoreGeometry(QByteArray::fromBase64(saved->toLatin1()))) {
        // A frame kept by an earlier version, in Qt's own encoding.
        frame = QRect(pos(), size());
        if (const QScreen* at = QGuiApplication::screenAt(frame.center()))
            screen = at;
    }
    if (m_clientPlaces)
        m_placedIn = screen->availableGeometry();
    fitInto(frame, screen->availableGeometry(), decoration());
}

void MainWindow::setContent(QWidget* content)
{
    QScrollArea* scroll = PageScroll::around(content);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(scroll);
    // Scrolled, the window still shows where the keyboard is.
    connect(qApp, &QApplication::focusChanged, scroll, [scroll](QWidget*, QWidget* now) {
        if (now && scroll->widget()->isAncestorOf(now) && scroll->verticalScrollBar()->maximum() > 0)
            scroll->ensureWidgetVisible(now, 0, 0);
    });
}

void MainWindow::fitInto(const QRect& frame, const QRect& available, const QMargins& decoration)
{
    const QRect fitted = WindowPlacement::fit(frame, available, minimumContentSize, decoration);
    setMinimumSize(minimumContentSize.boundedTo(fitted.size()));
    if (!m_clientPlaces) {
        // The compositor places the window: only its size is ours.
        resize(fitted.size());
        return;
    }
    setFrame(fitted);
}

QMargins MainWindow::decoration() const
{
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    return { inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
        outer.bottom() - inner.bottom() };
}

void MainWindow::setFrame(const QRect& frame)
{
    // Placed by its outer corner, as the window manager places a window it decorates, so the
    // content comes back exactly where it was.
    move(frame.topLeft());
    resize(frame.size());
}

void MainWindow::fitOnceDecorated()
{
    if (!m_placedIn || !isVisible() || isMinimized() || isMaximized() || isFullScreen())
        return;
    const QMargins around = decoration();
    if (around.isNull())
        return;
    const QRect area = *m_placedIn;
    m_placedIn.reset();
    const QRect frame(frameGeometry().topLeft(), size());
    if (WindowPlacement::fit(frame, area, minimumContentSize, around) != frame)
        fitInto(frame, area, around);
}

QString MainWindow::frameText(const QRect& frame)
{
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::optional<QRect> MainWindow::frameFromText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() != 4)
        return std::nullopt;
    int values[4];
    for (int index = 0; index < 4; ++index) {
        bool ok = false;
        values[index] = parts.at(index).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

void MainWindow::saveFrame()
{
    // Minimised or maximised, the rectangle to come back to is the normal one.
    const QRect content = isMinimized() || isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    // The outer corner and the content's size: the decoration's size is the window manager's.
    const QPoint decoration = geometry().topLeft() - frameGeometry().topLeft();
    if (!content.isValid())
        return;
    const QString key = QString::fromLatin1(frameAutosaveName);
    const std::optional<QString> saved = m_clientPlaces ? std::nullopt : m_defaults.stringValue(key);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect frame = frameToKeep(QRect(content.topLeft() - decoration, content.size()),
        saved ? frameFromText(*saved) : std::nullopt,
        screen ? WindowPlacement::firstCorner(screen->availableGeometry()) : QPoint(), m_clientPlaces);
    m_defaults.setValue(key, frameText(frame));
}

QRect MainWindow::frameToKeep(
    const QRect& frame, const std::optional<QRect>& kept, const QPoint& firstCorner, bool clientPlaces)
{
    if (clientPlaces)
        return frame;
    return QRect(kept ? kept->topLeft() : firstCorner, frame.size());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Only the user's close goes to the handler: quitting closes every window and must not be refused.
    if (!m_closeHandler || !event->spontaneous()) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    m_closeHandler();
}

void MainWindow::hideEvent(QHideEvent* event)
{
    saveFrame();
    QMainWindow::hideEvent(event);
}

// The frame is kept as soon as the user moves or resizes the window, not only when it hides.
void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    fitOnceDecorated();
    if (isVisible())
        saveFrame();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    fitOnceDecorated();
    if (isVisible())
        saveFrame();
}

}
