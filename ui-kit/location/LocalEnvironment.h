#pragma once

#include "ui-kit/location/LocationProvider.h"

#include <QGeoCoordinate>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace prane {

// Turns coordinates, already rounded to two decimals, into the weather text; throws when it cannot.
using WeatherLoader = std::function<QCoro::Task<QString>(double latitude, double longitude)>;

struct PresetCity {
    QString name;
    double latitude;
    double longitude;
};

// The place and weather behind the environment ticket. Requests may overlap (a fix arriving while a
// chosen city loads, repeated taps): each carries its identifier, and only the latest one changes the
// texts or ends the loading state.
class LocalEnvironment : public QObject {
    Q_OBJECT
public:
    LocalEnvironment(std::unique_ptr<LocationProvider> provider, std::unique_ptr<Geocoder> geocoder,
        QObject* parent = nullptr);
    ~LocalEnvironment() override;

    // The one store of the process, on the desktop's location service.
    static LocalEnvironment& shared();
    static const QList<PresetCity>& presetCities();

    QString place() const { return m_place; }
    QString weather() const { return m_weather; }
    bool loading() const { return m_loading; }
    const WeatherLoader& loader() const { return m_loader; }
    void setLoader(WeatherLoader loader) { m_loader = std::move(loader); }
    // Unrounded coordinates of the latest weather load.
    std::optional<QGeoCoordinate> coordinates() const { return m_coordinates; }
    QUuid requestID() const { return m_requestID; }

    void useCurrentLocation();
    void chooseCity(const QString& name, double latitude, double longitude);
    void reloadWeather();

    // Half away from zero: 22.625 gives 22.63, -33.875 gives -33.88.
    static double roundedCoordinate(double degrees);
    static QString placeName(const QList<Placemark>& placemarks);

Q_SIGNALS:
    void placeChanged();
    void weatherChanged();
    void loadingChanged();

private:
    struct Request;
    using RequestBody = std::function<QCoro::Task<>(std::shared_ptr<Request>)>;

    void startRequest(RequestBody body);
    bool requestRunning() const;
    bool isCurrent(const Request& request) const;
    QCoro::Task<> resolvePlace(std::shared_ptr<Request> request, QGeoCoordinate location);
    QCoro::Task<> loadWeather(std::shared_ptr<Request> request, double latitude, double longitude);

    void handleAuthorizationChange();
    void handleLocations(const QList<QGeoCoordinate>& locations);
    void handleLocationFailure();

    void setPlace(const QString& place);
    void setWeather(const QString& weather);
    void setLoading(bool loading);

    QString m_place;
    QString m_weather;
    bool m_loading = false;
    WeatherLoader m_loader;
    std::optional<QGeoCoordinate> m_coordinates;
    std::unique_ptr<LocationProvider> m_provider;
    std::unique_ptr<Geocoder> m_geocoder;
    std::shared_ptr<Request> m_task;
    QUuid m_requestID;
};

}
