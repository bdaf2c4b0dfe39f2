/*
 * Answers location requests through Qt's default position source. A position becomes a list of one
 * entry and an error becomes locationFailed, while a refused access also turns the status to
 * denied.
 */
#include "ui-kit/location/PositioningLocationProvider.h"

#include <QGeoPositionInfoSource>
#include <QTimer>
#include <QVariantMap>

namespace prane {

namespace {

    // The desktop entry's id, by which geoclue identifies the application.
    const QString desktopId = QStringLiteral("divavozaz");
    // When the time runs out, the source reports an error, so the request ends in locationFailed.
    constexpr int fixTimeoutMilliseconds = 30'000;

}

PositioningLocationProvider::PositioningLocationProvider(QObject* parent)
    : LocationProvider(parent)
    , m_source(
          QGeoPositionInfoSource::createDefaultSource({ { QStringLiteral("desktopId"), desktopId } }, this))
{
    if (!m_source)
        return;
    // One kilometre is enough for a city's weather; the least precise methods answer fastest.
    m_source->setPreferredPositioningMethods(QGeoPositionInfoSource::NonSatellitePositioningMethods);
    connect(m_source, &QGeoPositionInfoSource::positionUpdated, this,
        [this](const QGeoPositionInfo& info) { Q_EMIT locationsUpdated({ info.coordinate() }); });
    connect(
        m_source, &QGeoPositionInfoSource::errorOccurred, this, [this](QGeoPositionInfoSource::Error error) {
            if (error == QGeoPositionInfoSource::AccessError && !m_denied) {
                // Set before the signal, so that a slot asking for the status already sees denied.
                // Later refusals send only locationFailed.
                m_denied = true;
                Q_EMIT authorizationChanged();
            }
            Q_EMIT locationFailed();
        });
}

LocationAuthorization PositioningLocationProvider::authorizationStatus() const
{
    if (!m_source)
        return LocationAuthorization::restricted;
    return m_denied ? LocationAuthorization::denied : LocationAuthorization::authorizedWhenInUse;
}

// The status is never notDetermined here, so the store has no occasion to call this.
void PositioningLocationProvider::requestWhenInUseAuthorization() { }

void PositioningLocationProvider::requestLocation()
{
    if (!m_source) {
        // Deferred to the event loop, so the failure arrives after this call has returned.
        QTimer::singleShot(0, this, &LocationProvider::locationFailed);
        return;
    }
    m_source->requestUpdate(fixTimeoutMilliseconds);
}

QCoro::Task<QList<Placemark>> NullGeocoder::reverseGeocode(QGeoCoordinate) { co_return {}; }

}
