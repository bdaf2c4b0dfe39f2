#pragma once

#include "ui-kit/location/LocalEnvironment.h"

#include "wire/Date.h"

#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <optional>

namespace prane {

class BottomModal;
class MinuteTimer;
class SectionTicket;

// The home page's ticket: a live clock with the date, the place and the weather of the shared
// LocalEnvironment. A tap opens the settings sheet where the place is chosen.
class EnvironmentTicket : public QWidget {
    Q_OBJECT
public:
    // The loader is handed to the store each time the ticket comes on screen, absent included.
    explicit EnvironmentTicket(
        WeatherLoader weatherLoader, LocalEnvironment* environment = nullptr, QWidget* parent = nullptr);

    static QString titleText(Date now, const QTimeZone& zone);
    // Abbreviated month, day and full weekday in zh_TW, e.g. 12月13日 星期日.
    static QString subtitleText(Date now, const QTimeZone& zone);
    static QString detailText(const QString& place, const QString& weather);

    void setClock(std::function<Date()> now, QTimeZone zone);
    // The clock given was read anew (the store's tick): the texts turn with its minute.
    void clockMoved();
    SectionTicket* ticket() const { return m_ticket; }
    BottomModal* settingsSheet() const { return m_sheet; }
    void openSettings();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void tick();

    WeatherLoader m_loader;
    LocalEnvironment* m_environment;
    std::function<Date()> m_now;
    QTimeZone m_zone;
    SectionTicket* m_ticket;
    BottomModal* m_sheet;
    MinuteTimer* m_clock = nullptr;
};

// The ticket's settings sheet: current location or a built-in city, reload, privacy note and credit.
class EnvironmentSettingsSheet : public QWidget {
    Q_OBJECT
public:
    static QString licenceAddress();
    static QString statusText(const QString& place, const QString& weather);

    explicit EnvironmentSettingsSheet(LocalEnvironment& environment, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(440, 550); }
};

}
