/*
 * Supplies what both record pages are made of: the pickers, the row type with its identity, the
 * lazily built list, and helpers for text and dates. A row tells what it stands for through
 * sameKey() and key(), apart from what it displays, so that a list can match old rows with new
 * ones. The helpers turn a picked date into an instant and back in a given zone. Programmatic
 * changes in showScope() are kept silent, so the pickers' handlers answer to the user alone.
 */
#include "app/sheets/RecordsParts.h"

#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/AccessibleFactory.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SelectableText.h"
#include "ui-kit/widgets/SymbolImage.h"
#include "wire/UuidText.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSignalBlocker>

namespace prane {

namespace {

    // Read as its text and the current choice of the picker it names: "行程狀態，已略過".
    class ChoiceLabelAccessible final : public QAccessibleWidget {
    public:
        explicit ChoiceLabelAccessible(QLabel* label)
            : QAccessibleWidget(label, QAccessible::StaticText)
        {
        }
        QString text(QAccessible::Text type) const override
        {
            const auto* label = static_cast<const QLabel*>(widget());
            // Other kinds of text, such as the description, stay as Qt gives them.
            if (type != QAccessible::Name)
                return QAccessibleWidget::text(type);
            // Without a combo box as its buddy, the label is read by its own text.
            const auto* picker = qobject_cast<const QComboBox*>(label->buddy());
            return picker ? label->text() + QStringLiteral("，") + picker->currentText() : label->text();
        }
    };

    // The hidden label that names a filter picker; a class of its own, so that it is read through
    // the interface below rather than Qt's own for labels.
    class ChoiceLabel final : public QLabel {
        Q_OBJECT
    public:
        ChoiceLabel(const QString& text, QWidget* parent)
            : QLabel(text, parent)
        {
            // Q_OBJECT gives this class a name of its own in Qt's meta-object system; without it
            // the class would report itself as QLabel.
            installAccessibleInterface<ChoiceLabel, ChoiceLabelAccessible>();
        }
    };

    // A filter picker in the kit's quiet sketch, the list it opens on the kit's palette, so it
    // reads as the buttons beside it in both themes.
    class SketchComboBox final : public QComboBox {
    public:
        SketchComboBox() { setCursor(Qt::PointingHandCursor); }

        QSize sizeHint() const override
        {
            const QSize natural = QComboBox::sizeHint();
            // Adds the side insets that paintEvent() uses and keeps the height at 32 or more: a
            // natural size of 90 by 26 becomes 110 by 32.
            return { natural.width() + 2 * inset, std::max(natural.height(), 32) };
        }
        QSize minimumSizeHint() const override { return sizeHint(); }

        void showPopup() override
        {
            // Set at each opening rather than once, so the list has the palette of the moment. The
            // view sits in a popup window of its own, which needs the palette too.
            view()->setPalette(PraneStyle::palette());
            view()->window()->setPalette(PraneStyle::palette());
            QComboBox::showPopup();
        }

    protected:
        bool event(QEvent* event) override
        {
            // The label has to be a sibling, so it is placed whenever the picker gets a parent.
            // The accessible name must be set before that: one set later has no label until the
            // parent changes again.
            if (event->type() == QEvent::ParentChange)
                placeLabel();
            return QComboBox::event(event);
        }
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF bounds = QRectF(rect()).adjusted(2, 2, -2, -2);
            const ButtonPaintSpec spec = ButtonPaintSpec::make(ButtonLook::Quiet, true, view()->isVisible());
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(spec.fill, spec.fillOpacity));
            painter.drawPath(SketchShape::sketchPath(bounds, spec.fillSeed, 10, spec.fillWobble));
            painter.setBrush(Qt::NoBrush);
            painter.setPen(sketchPen(hasFocus() ? PraneStyle::accentInk() : spec.stroke,
                hasFocus() ? 1.6 : 1.3, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(SketchShape::sketchPath(bounds, spec.strokeSeed, 10, 1.2));

            const QColor ink = isEnabled() ? PraneStyle::ink() : withOpacity(PraneStyle::ink(), 0.4);
            // Qt gives a pixel size of -1 for a font sized in points, so 12 stands in for it.
            const double chevron = font().pixelSize() > 0 ? font().pixelSize() : 12;
            // Leaves the inset on the left, and on the right the inset, the chevron and a gap of
            // 4. With a 12 pixel font in a widget 110 wide, bounds is 106 wide and the text gets
            // 106 - 10 - 26 = 70; longer text is elided.
            const QRectF label = bounds.adjusted(inset, 0, -(inset + chevron + 4), 0);
            painter.setPen(ink);
            painter.setFont(font());
            painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                fontMetrics().elidedText(currentText(), Qt::ElideRight, int(label.width())));
            SymbolImage::paint(painter,
                QRectF(bounds.right() - inset - chevron, bounds.center().y() - chevron / 2, chevron, chevron),
                QStringLiteral("chevron.down"), chevron, ink);
        }

    private:
        // Qt reads a combo box on Linux by its current choice and names it by the label that has it
        // for buddy, a sibling: the accessible name set on the picker becomes that label, hidden,
        // since the choice shown says enough on screen. The label is read with the current choice,
        // so that a screen reader that takes the label for the name hears the value with it.
        void placeLabel()
        {
            QWidget* parent = parentWidget();
            // Without a parent there is nowhere to put a sibling, and without a name nothing for
            // it to say.
            if (!parent || accessibleName().isEmpty())
                return;
            // The parent owns the label and may delete it while the picker moves elsewhere; the
            // QPointer is then null and a new label is made. A surviving one is moved along.
            if (!m_label) {
                m_label = new ChoiceLabel(accessibleName(), parent);
                m_label->setBuddy(this);
            }
            m_label->setParent(parent);
            // Hidden explicitly, since Qt would otherwise show a child together with its parent.
            m_label->hide();
        }

        static constexpr int inset = 10;
        QPointer<QLabel> m_label;
    };

}

bool RecordsRow::sameKey(const RecordsRow& other) const
{
    if (kind != other.kind)
        return false;
    // Compares what the rows stand for, not what they show: an item with a new title or time still
    // has the same key. Two Empty rows match whatever their text says.
    switch (kind) {
    case Kind::Empty:
        return true;
    case Kind::Day:
        return day == other.day;
    case Kind::Item:
        return item().id == other.item().id;
    case Kind::Entry:
        // By the identifiers kept beside the entries: comparing never decodes them.
        return std::get<EntryAt>(value) == std::get<EntryAt>(other.value);
    }
    return false;
}

QString RecordsRow::key() const
{
    // The same identity as in sameKey(), as a string; the prefix keeps a day, an item and an entry
    // from ever sharing a key.
    switch (kind) {
    case Kind::Empty:
        return QStringLiteral("empty");
    case Kind::Day:
        // Written in full, without an exponent. In the default format of six digits, 812345600
        // would become 8.12346e+08, and neighbouring days could get the same key.
        return QStringLiteral("day/") + QString::number(day.secondsSinceReferenceDate(), 'f', 0);
    case Kind::Item:
        return QStringLiteral("item/") + UuidText::upper(item().id);
    case Kind::Entry: {
        return QStringLiteral("entry/") + UuidText::upper(std::get<EntryAt>(value).entry->id());
    }
    }
    return {};
}

QString RecordsRow::accessibleText() const
{
    switch (kind) {
    case Kind::Empty:
    case Kind::Day:
        return text;
    case Kind::Item:
        return item().title;
    case Kind::Entry:
        // Goes through entry(), unlike key(), which gets by with the identifier, so this is the
        // dearer call for an operation.
        return entry().title + QStringLiteral(" · ") + entry().action;
    }
    return {};
}

RecordsList::RecordsList(std::function<QWidget*(const RecordsRow&)> build, QWidget* parent)
    : LazyColumn(parent)
    , m_model(new RecordsModel(this))
{
    setSpacing(16);
    setContentMargins(QMargins(24, 0, 24, 14));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setModel(m_model);
    // The row is looked up in the model when its widget is built, so the page's builder gets the
    // row as it is then. The model is a child of the list and lives as long as the callback needs
    // it.
    setBuild([this, build = std::move(build)](
                 const QModelIndex& index) { return build(m_model->row(index.row())); });
}

namespace RecordsParts {

    PraneText* text(const QString& value, double size, std::function<QColor()> color)
    {
        // An empty colour function means the normal ink. The function is passed on, not a colour
        // taken from it now.
        return new PraneText(value, PraneFont::iansui(size), color ? std::move(color) : PraneStyle::ink);
    }

    SelectableText* selectable(const QString& value, double size, std::function<QColor()> color)
    {
        return new SelectableText(value, PraneFont::iansui(size), color ? std::move(color) : PraneStyle::ink);
    }

    QWidget* divider() { return new TicketPerforation; }

    QComboBox* filterPicker() { return new SketchComboBox; }

    QComboBox* scopePicker(const QString& title, int scope)
    {
        auto* picker = filterPicker();
        picker->setAccessibleName(title);
        // The data of each choice equals its index. The handlers pass the index on as the scope
        // and showScope() tests for 2, so the order must not change.
        picker->addItem(QStringLiteral("全部日期"), 0);
        picker->addItem(QStringLiteral("今天"), 1);
        picker->addItem(QStringLiteral("指定日期"), 2);
        // A scope out of range is brought to the nearest choice: -1 selects 全部日期 and 5 selects
        // 指定日期.
        picker->setCurrentIndex(qBound(0, scope, 2));
        picker->setFont(PraneFont::iansui(12));
        return picker;
    }

    QDateEdit* dayPicker(Date day, const QTimeZone& zone)
    {
        // The instant is moved to the zone before its date is taken: 20:00 UTC on the 1st is
        // already the 2nd in UTC+8.
        auto* picker = new QDateEdit(day.toDateTime().toTimeZone(zone).date());
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
        picker->setFont(PraneFont::iansui(11));
        // Typing a date filters once it is committed, not on every digit.
        picker->setKeyboardTracking(false);
        return picker;
    }

    QWidget* dayRow(const QString& label, QDateEdit* picker, std::function<Calendar()> calendar,
        std::function<void(Date)> chosen)
    {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(24, 0, 24, 0);
        if (!label.isEmpty())
            layout->addWidget(text(label, 11), 0, Qt::AlignVCenter);
        layout->addWidget(picker);
        layout->addStretch();
        // Connected after the picker got its first date, so that one isn't reported. The calendar
        // is asked for at each change, and the row as context ends the connection with it.
        QObject::connect(picker, &QDateEdit::dateChanged, row,
            [calendar = std::move(calendar), chosen = std::move(chosen)](
                QDate day) { chosen(noonOf(day, calendar())); });
        return row;
    }

    void showScope(
        QComboBox* scope, QWidget* dayRow, QDateEdit* picker, int value, Date day, const QTimeZone& zone)
    {
        {
            // Both pickers are brought in line with the state, which would otherwise set off their
            // handlers, and with them a new round of filtering and an announcement. The blockers
            // end with this inner scope.
            const QSignalBlocker scopeBlocker(scope);
            const QSignalBlocker dayBlocker(picker);
            scope->setCurrentIndex(qBound(0, value, 2));
            picker->setDate(day.toDateTime().toTimeZone(zone).date());
        }
        // The day picker matters for 指定日期 alone, which is scope 2.
        dayRow->setVisible(value == 2);
    }

    Date noonOf(QDate day, const Calendar& calendar)
    {
        // Noon keeps away from both ends of the day, so the date survives being read in a nearby
        // zone: noon in UTC+8 is 13:00 in UTC+9 and 04:00 in UTC. On a day when the clocks change,
        // twelve hours after its start may be 11:00 or 13:00, still the same date.
        return calendar.startOfDay(day).addingSeconds(12 * 3600);
    }

    QWidget* emptyText(const QString& value)
    {
        auto* empty = text(value, 12, PraneStyle::secondaryInk);
        empty->setContentsMargins(0, 20, 0, 20);
        return empty;
    }

}

}

#include "RecordsParts.moc"
