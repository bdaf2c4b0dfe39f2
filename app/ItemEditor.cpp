/*
 * Builds the editing form for one planner item and sends the result through the store. The chosen
 * time lives in the editor itself: the time picker reads and writes it through callbacks, and each
 * change renews the derived day and text, clears the last refusal and refreshes the hint. Saving,
 * from the button or the keyboard, passes the field contents to the store's save routine as an
 * edit; success closes the sheet, while a refusal keeps it open with the reason shown below the
 * note. The store's clock and calendar signals keep the hint and the displayed time current while
 * the sheet is open.
 */
#include "app/ItemEditor.h"

#include "ui-kit/pickers/EventPresets.h"
#include "ui-kit/pickers/PlanningTimePicker.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/time/TimelineClock.h"
#include "ui-kit/widgets/PageScroll.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "wire/ClientNames.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace prane {

namespace {

    PraneText* line(const QString& text, double size, std::function<QColor()> color, QWidget* parent)
    {
        auto* label = new PraneText(text, PraneFont::iansui(size), std::move(color), parent);
        return label;
    }

}

// The item is copied, so its id and original time stay fixed while the form is open. m_preciseTime
// must stay declared before m_timeField: members are initialised in declaration order, and the
// picker's getter reads it.
ItemEditor::ItemEditor(DeskStore* store, const PlanItem& item, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_item(item)
    , m_preciseTime(item.scheduledAt)
    , m_titleField(new QLineEdit(item.title))
    , m_noteField(new QPlainTextEdit)
    // The store's current time read at each use (not frozen at opening), so the labels and quick
    // offsets follow the planner's clock, the scenario clock in isolated mode.
    , m_timeField(new PlanningTimePicker(
          { [this] { return m_preciseTime; }, [this](const Date& date) { setTime(date); } }, std::nullopt,
          nullptr, [store = QPointer<DeskStore>(store)] { return store ? store->now() : Date(); },
          [store = QPointer<DeskStore>(store)] { return store ? store->calendar() : Calendar::system(); }))
{
    showTime();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* scroll = PageScroll::around(body, PageScroll::Indicator::AsNeeded, this);
    scroll->setMinimumWidth(390);
    outer->addWidget(scroll);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(26, 26, 26, 26);
    layout->setSpacing(18);

    layout->addWidget(line(QStringLiteral("調整這件行程。"), 21, PraneStyle::ink, body));
    layout->addWidget(line(QStringLiteral("可以安排今天或明天。"), 12, PraneStyle::secondaryInk, body));

    m_titleField->setPlaceholderText(QStringLiteral("想做什麼？"));
    m_titleField->setAccessibleName(QStringLiteral("行程名稱"));
    m_titleField->setFont(PraneFont::iansui(15));
    // On a sketched card as the composer's title field, so it reads on every theme.
    layout->addWidget(sketchField(m_titleField, 96, 10));

    layout->addWidget(new EventPresets({ [this] { return m_titleField->text(); },
                                           [this](const QString& title) { m_titleField->setText(title); } },
        body));

    layout->addWidget(m_timeField);

    m_noteField->setPlainText(item.note);
    m_noteField->setPlaceholderText(QStringLiteral("備註（選填）"));
    m_noteField->setAccessibleName(QStringLiteral("備註"));
    m_noteField->setFont(PraneFont::iansui(14));
    m_noteField->setTabChangesFocus(true);
    // Measured after the font is set, since the height limits come from its line spacing: three to
    // five lines plus 12 pixels, so a spacing of 20 gives 72 to 112.
    const int lineHeight = QFontMetrics(m_noteField->font()).lineSpacing();
    m_noteField->setMinimumHeight(lineHeight * 3 + 12);
    m_noteField->setMaximumHeight(lineHeight * 5 + 12);
    // The text edit would take Return for a new line before the shortcuts below could act on it,
    // so eventFilter sees its keys first.
    m_noteField->installEventFilter(this);
    layout->addWidget(m_noteField);

    m_hint = line(QString(), 11, PraneStyle::ink, body);
    m_validationLine = line(QString(), 11, PraneStyle::ink, body);
    layout->addWidget(m_hint);
    layout->addWidget(m_validationLine);

    layout->addStretch();

    // Below the scrolling form, so that a short window never cuts them off.
    auto* footer = new QWidget;
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(26, 10, 26, 18);
    auto* cancelButton = new PraneButton(ButtonLook::Quiet, QStringLiteral("取消"), footer);
    cancelButton->setCompact(true);
    auto* saveButton = new PraneButton(ButtonLook::Primary, QStringLiteral("儲存變更"), footer);
    saveButton->setCompact(true);
    connect(cancelButton, &QAbstractButton::clicked, this, &ItemEditor::cancel);
    connect(saveButton, &QAbstractButton::clicked, this, &ItemEditor::save);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    buttons->addWidget(saveButton);
    outer->addWidget(footer);

    // Key_Return is the main key and Key_Enter the keypad's; each needs its own shortcut. The
    // context lets them work with the focus in any child of the editor.
    for (const auto key : { Qt::Key_Return, Qt::Key_Enter }) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &ItemEditor::save);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &ItemEditor::cancel);

    // Time passing alone can bring up the hint, when the chosen time slips into the past while the
    // sheet is open.
    connect(store, &DeskStore::nowChanged, this, &ItemEditor::refreshLines);
    // The chosen instant stays the same, but its day and text may not: 23:30 in one zone is 00:30
    // of the next day one zone further east.
    connect(store, &DeskStore::calendarChanged, this, [this] {
        showTime();
        m_timeField->refresh();
    });
    setAutoFillBackground(true);
    refreshLines();
}

// Captures the texts and times by value, so later typing cannot alter an edit already made. The
// store is held as a plain pointer and must outlive the edit.
DeskStore::Edit ItemEditor::saveItemClosure(
    const DeskStore* store, std::optional<QUuid> id, QString title, QString note, Date at, Date now)
{
    return [store, id = std::move(id), title = std::move(title), note = std::move(note), at, now](
               Planner& planner) { store->saveItem(planner, id, title, note, at, now); };
}

// With now at 10:00 and the item scheduled for 09:30, choosing 09:30 gives the first hint, 09:45
// the second, and 10:00 or later none. The match with the scheduled time is exact, so a difference
// of seconds counts as a new time.
std::optional<QString> ItemEditor::timeHint(Date chosen, Date scheduledAt, Date now)
{
    if (!(chosen < now))
        return std::nullopt;
    if (chosen == scheduledAt)
        return QStringLiteral("原安排已到點；只改內容不會再次響鈴。");
    return QStringLiteral("這個時間已經過了，儲存後會立即提醒。");
}

std::optional<QString> ItemEditor::timeHint() const
{
    return timeHint(m_preciseTime, m_item.scheduledAt, m_store->now());
}

// The stored time changes first, because the picker and the lines read it back when refreshed. An
// earlier refusal is dropped, as it was given for the previous time.
void ItemEditor::setTime(Date date)
{
    m_preciseTime = date;
    showTime();
    m_validation.reset();
    m_timeField->refresh();
    refreshLines();
}

void ItemEditor::showTime()
{
    const Calendar calendar = m_store->calendar();
    m_day = calendar.startOfDay(m_preciseTime);
    m_timeText = TimelineClock::timeText(m_preciseTime, calendar.timeZone());
}

void ItemEditor::save()
{
    // Read from the clock directly, since now() only moves with the tick. The one reading is used
    // for the whole edit.
    const Date now = m_store->clock();
    const bool saved = m_store->mutate(ClientNames::application, SyncRecording::on,
        saveItemClosure(m_store, m_item.id, title(), note(), m_preciseTime, now));
    if (saved) {
        // Ticks at once, so that the store need not wait for its one-second timer to take up the
        // new time.
        m_store->tick();
        PraneDismiss(this)();
        return;
    }
    // Copied before the store's error is cleared; the refusal then shows in this sheet only and
    // does not stay published.
    m_validation = m_store->error();
    m_store->setError(std::nullopt);
    refreshLines();
}

void ItemEditor::cancel() { PraneDismiss(this)(); }

QString ItemEditor::title() const { return m_titleField->text(); }
void ItemEditor::setTitle(const QString& title) { m_titleField->setText(title); }
QString ItemEditor::note() const { return m_noteField->toPlainText(); }
void ItemEditor::setNote(const QString& note) { m_noteField->setPlainText(note); }

// The title field is the timer's context object, so the delayed call is dropped if the field is
// destroyed first.
void ItemEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // After the sheet has settled, so the sheet's own focus handling cannot take it back.
    QTimer::singleShot(0, m_titleField, [field = m_titleField] { field->setFocus(Qt::OtherFocusReason); });
}

bool ItemEditor::eventFilter(QObject* watched, QEvent* event)
{
    // Return saves from the note too; Shift+Return starts a new line.
    if (watched == m_noteField && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only Shift is tested, so the keypad's Enter, which carries its own modifier, saves as
        // well. Returning true keeps the key from the text edit; everything else goes on to it.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && !(key->modifiers() & Qt::ShiftModifier)) {
            save();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            cancel();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ItemEditor::refreshLines()
{
    // The lines are created late in the constructor, so a call before that has nothing to update.
    if (!m_hint)
        return;
    const std::optional<QString> hint = timeHint();
    m_hint->setText(hint.value_or(QString()));
    m_hint->setVisible(hint.has_value());
    m_validationLine->setText(m_validation.value_or(QString()));
    m_validationLine->setVisible(m_validation.has_value());
}

}
