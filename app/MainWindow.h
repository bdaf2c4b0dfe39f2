#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QRect>

#include <functional>
#include <optional>

class QScreen;

namespace prane {

class UserDefaults;

// The one main window. Closing only hides it (or minimises it, as its close handler decides); its frame is
// kept in the user defaults under frameAutosaveName and restored at the next launch. The frame kept is the
// window's outer corner with the content's size, "x y width height": a restore moves the window by its outer
// corner, as the window manager places what it decorates, so the content comes back exactly where it was.
// Where the compositor places windows itself (Wayland), only the size is restored and the corner kept stays.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr auto frameAutosaveName = "DivavOzaz.main";
    static constexpr QSize contentSize { 440, 800 };
    static constexpr QSize minimumContentSize { 410, 620 };
    static constexpr QSize maximumContentSize { 540, 1100 };

    explicit MainWindow(UserDefaults& defaults, QWidget* parent = nullptr);

    // The window's content, in a scroll area that scrolls only where the screen leaves the window
    // smaller than the content's minimum size.
    void setContent(QWidget* content);

    // The title of the build: staging wins over QA.
    static QString titleFor(bool qa, bool staging);

    // Above other windows while pinned.
    void setPinned(bool pinned);
    bool isPinned() const;

    // The saved frame when there is one; otherwise the right edge of the available area, at its top.
    // Either way the window fits the screen's available area, down to its minimum size, or below it
    // on a screen too small for it: once the window manager's decoration is known, the window is
    // fitted again with it.
    void place();

    // Places the window at `frame` fitted into `available`; on a screen too small for the minimum
    // size, the minimum becomes what the screen has room for.
    void fitInto(const QRect& frame, const QRect& available, const QMargins& decoration);

    void saveFrame();
    // The frame to keep for a window now at `frame`. Where the client cannot place its windows the
    // window's corner means nothing: the one kept before stays, else the first placement's.
    static QRect frameToKeep(
        const QRect& frame, const std::optional<QRect>& kept, const QPoint& firstCorner, bool clientPlaces);
    // The kept frame's text, "x y width height", and its reading; none for any other text.
    static QString frameText(const QRect& frame);
    static std::optional<QRect> frameFromText(const QString& text);

    // Runs in place of a close the user asks for, which then leaves the window to the handler.
    void setCloseHandler(std::function<void()> handler) { m_closeHandler = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What the window manager draws around the content; none before it has decorated the window.
    QMargins decoration() const;
    void setFrame(const QRect& frame);
    void fitOnceDecorated();

    UserDefaults& m_defaults;
    // False on Wayland, where a client can neither place its window nor learn where it is.
    const bool m_clientPlaces;
    std::function<void()> m_closeHandler;
    // The available area the window was placed in, until it has been fitted with its decoration.
    std::optional<QRect> m_placedIn;
};

}
