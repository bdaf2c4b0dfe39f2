#pragma once

#include "ui-kit/location/LocationProvider.h"

class QGeoPositionInfoSource;

namespace prane {

// The desktop's location service through QtPositioning (geoclue on Linux). The service asks the user
// through its own agent, so there is no prompt of ours: a present source counts as authorised when in
// use, which means a fix is only ever requested after the user asks for one. A refused access turns
// the status to denied for the rest of the run.
class PositioningLocationProvider : public LocationProvider {
    Q_OBJECT
public:
    explicit PositioningLocationProvider(QObject* parent = nullptr);

    LocationAuthorization authorizationStatus() const override;
    void requestWhenInUseAuthorization() override;
    void requestLocation() override;

private:
    QGeoPositionInfoSource* m_source = nullptr;
    bool m_denied = false;
};

// No reverse geocoder is packaged for this Qt, so every lookup finds nothing and the store falls back
// to its generic place name. Coordinates are not sent to any outside service.
class NullGeocoder : public Geocoder {
public:
    QCoro::Task<QList<Placemark>> reverseGeocode(QGeoCoordinate location) override;
};

}
