/*
 * Shows the time, date, place and weather on a tappable ticket and opens a sheet in which the
 * place is chosen. Neither widget keeps its own copy of the place or weather: both read the
 * LocalEnvironment again when one of its signals fires. The sheet's buttons call into that same
 * store, so a choice made there reaches the ticket through the store and not through the sheet. A
 * minute timer is one more trigger for the ticket's redraw.
 */
#include "ui-kit/location/EnvironmentTicket.h"

#include "ui-kit/time/MinuteTimer.h"
#include "ui-kit/time/TimelineClock.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/TimelineWidgets.h"

#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SectionTicket.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

namespace prane {

using namespace TimelineWidgets;

// A null environment means the shared store. The pointer is not owned, so a store passed in has to
// outlive the ticket. Until setClock is called, the time is the real one in the system's zone.
EnvironmentTicket::EnvironmentTicket(
    WeatherLoader weatherLoader, LocalEnvironment* environment, QWidget* parent)
    : QWidget(parent)
    , m_loader(std::move(weatherLoader))
    , m_environment(environment ? environment : &LocalEnvironment::shared())
    , m_now(&Date::now)
    , m_zone(QTimeZone::systemTimeZone())
{
    auto* button = new PlainButton;
    button->setObjectName(QStringLiteral("environmentTicket"));
    auto* buttonLayout = column(0);
    button->setLayout(buttonLayout);
    m_ticket = new SectionTicket(PraneSection::Home, {}, {}, {});
    buttonLayout->addWidget(m_ticket);
    button->makeChildrenTransparent();

    // The factory reads m_environment when it runs, so the sheet works on the same store as the
    // ticket.
    m_sheet = new BottomModal(button, [this] { return new EnvironmentSettingsSheet(*m_environment); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_sheet);
    connect(button, &PlainButton::clicked, this, &EnvironmentTicket::openSettings);

    // One closure serves the store's two signals and the timer. It can, because tick() rereads
    // everything and needs no word of what changed.
    auto update = [this] { tick(); };
    connect(m_environment, &LocalEnvironment::placeChanged, this, update);
    connect(m_environment, &LocalEnvironment::weatherChanged, this, update);
    // The texts change on the minute at most.
    m_clock = new MinuteTimer(this, update);
    // The ticket was created with empty texts and the signals report only later changes, so the
    // first fill happens here.
    tick();
}

QString EnvironmentTicket::titleText(Date now, const QTimeZone& zone)
{
    return TimelineClock::timeText(now, zone);
}

QString EnvironmentTicket::subtitleText(Date now, const QTimeZone& zone)
{
    // The locale is fixed, so the month and weekday names are Chinese whatever language the system
    // uses.
    const QLocale taiwan(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
    // The conversion to the zone comes before the formatting, because the zone decides the day: 31
    // December 20:00 UTC is 04:00 on 1 January in Taipei, and the text starts with 1月1日.
    return taiwan.toString(now.toDateTime().toTimeZone(zone), QStringLiteral("MMMd日 dddd"));
}

QString EnvironmentTicket::detailText(const QString& place, const QString& weather)
{
    // Gives three lines when place and weather have one each: the place, the weather, and the
    // invitation to set the place.
    return place + QLatin1Char('\n') + weather + QStringLiteral("\n設定地點 ↗");
}

// The new clock and zone show at once, without waiting for the next minute.
void EnvironmentTicket::setClock(std::function<Date()> now, QTimeZone zone)
{
    m_now = std::move(now);
    m_zone = std::move(zone);
    // The timer gets a copy of the member, since the parameter was moved from two lines above.
    // Ticket and timer thus read the same clock.
    m_clock->setClock(m_now);
    tick();
}

void EnvironmentTicket::clockMoved() { m_clock->clockMoved(); }

void EnvironmentTicket::openSettings() { m_sheet->setPresented(true); }

void EnvironmentTicket::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A copy is passed, so m_loader is still there for the next show. This only stores the loader:
    // no load starts until a city is chosen, a location arrives or a reload is asked for.
    m_environment->setLoader(m_loader);
}

void EnvironmentTicket::tick()
{
    // Read once for both texts. Two readings around midnight could pair 23:59 with the next day's
    // date.
    const Date now = m_now();
    m_ticket->setTitle(titleText(now, m_zone));
    m_ticket->setSubtitle(subtitleText(now, m_zone));
    m_ticket->setDetail(detailText(m_environment->place(), m_environment->weather()));
}

QString EnvironmentSettingsSheet::licenceAddress()
{
    return QStringLiteral("https://api.met.no/doc/License");
}

QString EnvironmentSettingsSheet::statusText(const QString& place, const QString& weather)
{
    return place + QStringLiteral(" · ") + weather;
}

// The store is held by reference in the connections below, so it must exist when the sheet is
// built. Its answers come back only through refresh.
EnvironmentSettingsSheet::EnvironmentSettingsSheet(LocalEnvironment& environment, QWidget* parent)
    : QWidget(parent)
{
    usePaper(this);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(18);

    auto* header = row();
    header->addWidget(text(QStringLiteral("所在地與天氣"), PraneFont::size22(), PraneStyle::ink), 1);
    auto* close = new QPushButton(QStringLiteral("關閉"));
    // The dismiss object is made at the click, because the ticket's factory builds the sheet
    // without a parent.
    connect(close, &QPushButton::clicked, this, [this] { PraneDismiss(this)(); });
    header->addWidget(close, 0, Qt::AlignVCenter);
    stack->addLayout(header);

    stack->addWidget(text(QStringLiteral("定位只用於此頁，不分享給好友。天氣由 DivavOzaz 後端向 MET Norway "
                                         "查詢，僅轉送約略座標，不轉送你的帳號或行程。"),
        PraneFont::size16(), PraneStyle::ink));
    auto* locate = new PraneButton(ButtonLook::Primary, QStringLiteral("使用目前位置"));
    connect(locate, &PraneButton::clicked, &environment, &LocalEnvironment::useCurrentLocation);
    stack->addWidget(locate, 0, Qt::AlignLeft);
    stack->addWidget(text(QStringLiteral("或手動選擇城市"), PraneFont::size17(), PraneStyle::ink));
    for (const PresetCity& city : LocalEnvironment::presetCities()) {
        auto* button = new PraneButton(ButtonLook::Quiet);
        button->setLabelText(city.name);
        button->setObjectName(city.name);
        // The city is captured by value. With the store as context object, the connection ends
        // when either the button or the store is destroyed.
        connect(button, &PraneButton::clicked, &environment,
            [&environment, city] { environment.chooseCity(city.name, city.latitude, city.longitude); });
        stack->addWidget(button, 0, Qt::AlignLeft);
    }
    auto* progress = new QProgressBar;
    // An empty range turns the bar into a busy indicator, as a load reports no progress.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(160);
    stack->addWidget(progress);
    auto* status = text({}, PraneFont::size12(), PraneStyle::ink);
    status->setObjectName(QStringLiteral("environmentStatus"));
    stack->addWidget(status);
    auto* reload = new QPushButton(QStringLiteral("重新讀取天氣"));
    reload->setObjectName(QStringLiteral("reloadWeather"));
    connect(reload, &QPushButton::clicked, &environment, &LocalEnvironment::reloadWeather);
    stack->addWidget(reload, 0, Qt::AlignLeft);
    auto* credit = new QPushButton(QStringLiteral("預報資料：MET Norway · CC BY 4.0"));
    credit->setFlat(true);
    credit->setFont(PraneFont::size12());
    credit->setCursor(Qt::PointingHandCursor);
    connect(credit, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(QUrl(licenceAddress())); });
    stack->addWidget(credit, 0, Qt::AlignLeft);
    stack->addWidget(text(QStringLiteral("天氣描述已翻譯為中文；來源提供預報，並非現場觀測。"),
        PraneFont::size12(), PraneStyle::ink));
    stack->addStretch(1);

    // The captured widgets are children of the sheet, and the sheet is the context of the
    // connections below, so the pointers are not used after it is gone. Reload is disabled during
    // a load, but the city buttons stay enabled, so a newer choice can still replace a running
    // one.
    auto refresh = [&environment, progress, status, reload] {
        progress->setVisible(environment.loading());
        reload->setEnabled(!environment.loading());
        status->setText(statusText(environment.place(), environment.weather()));
    };
    connect(&environment, &LocalEnvironment::placeChanged, this, refresh);
    connect(&environment, &LocalEnvironment::weatherChanged, this, refresh);
    connect(&environment, &LocalEnvironment::loadingChanged, this, refresh);
    // A sheet opened in the middle of a load gets no signal for it, so the present state is read
    // once here.
    refresh();
}

}
