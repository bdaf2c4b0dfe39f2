#pragma once

#include <QGeoCoordinate>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace prane {

// Authorisation of the location service, with the integer values the store's rules are written in.
enum class LocationAuthorization {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorizedAlways = 3,
    authorizedWhenInUse = 4,
};

// A one-shot location service. requestLocation() answers exactly once, with locationsUpdated (possibly
// an empty list) or with locationFailed.
class LocationProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual LocationAuthorization authorizationStatus() const = 0;
    virtual void requestWhenInUseAuthorization() = 0;
    virtual void requestLocation() = 0;

Q_SIGNALS:
    void authorizationChanged();
    void locationsUpdated(const QList<QGeoCoordinate>& locations);
    void locationFailed();
};

struct Placemark {
    std::optional<QString> locality;
    std::optional<QString> subLocality;
};

// Reverse geocoding. Failures answer with an empty list: the store treats both alike.
class Geocoder {
public:
    virtual ~Geocoder() = default;
    virtual QCoro::Task<QList<Placemark>> reverseGeocode(QGeoCoordinate location) = 0;
};

}
