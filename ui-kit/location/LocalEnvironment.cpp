/*
 * Holds the place text, the weather text and the loading flag, and runs the coroutines that fill
 * them. A chosen city goes straight to loadWeather, a located position passes through resolvePlace
 * for a name first, and a reload repeats the last coordinates. All three start in startRequest,
 * which marks the previous request cancelled and makes the new one current. A cancelled coroutine
 * is not interrupted: it runs on, and after a wait checks whether it may still change the state.
 */
#include "ui-kit/location/LocalEnvironment.h"

#include "ui-kit/location/PositioningLocationProvider.h"

#include "platform/Bundle.h"
#include "wire/ObjectLifetime.h"

#include <QPointer>

#include <cmath>

namespace prane {

// Shared between m_task and the running coroutines, so it stays valid for a coroutine that
// outlives its turn or the store itself.
struct LocalEnvironment::Request {
    QUuid id;
    bool cancelled = false;
    bool finished = false;
};

// Both the provider and the geocoder are used without a null check, so both must be given. The
// first m_requestID is a fresh identifier that belongs to no request.
LocalEnvironment::LocalEnvironment(
    std::unique_ptr<LocationProvider> provider, std::unique_ptr<Geocoder> geocoder, QObject* parent)
    : QObject(parent)
    , m_place(QStringLiteral("尚未選擇地點"))
    , m_weather(QStringLiteral("天氣尚未載入"))
    , m_provider(std::move(provider))
    , m_geocoder(std::move(geocoder))
    , m_requestID(QUuid::createUuid())
{
    connect(m_provider.get(), &LocationProvider::authorizationChanged, this,
        &LocalEnvironment::handleAuthorizationChange);
    connect(m_provider.get(), &LocationProvider::locationsUpdated, this, &LocalEnvironment::handleLocations);
    connect(
        m_provider.get(), &LocationProvider::locationFailed, this, &LocalEnvironment::handleLocationFailure);
}

LocalEnvironment::~LocalEnvironment()
{
    // A running coroutine holds its own share of the request and goes on after the store is
    // destroyed. The flag, with the QPointer each coroutine keeps, tells it to stop at its next
    // check.
    if (m_task)
        m_task->cancelled = true;
}

LocalEnvironment& LocalEnvironment::shared()
{
    // Created on first use and never deleted, so its destructor does not run at process exit.
    static LocalEnvironment* environment = new LocalEnvironment(
        std::make_unique<PositioningLocationProvider>(), std::make_unique<NullGeocoder>());
    return *environment;
}

const QList<PresetCity>& LocalEnvironment::presetCities()
{
    static const QList<PresetCity> cities {
        { QStringLiteral("臺北"), 25.03, 121.56 },
        { QStringLiteral("臺中"), 24.15, 120.67 },
        { QStringLiteral("高雄"), 22.63, 120.3 },
    };
    return cities;
}

// Two decimals are steps of about 1.1 km in latitude: 25.0375 becomes 2503.75, rounds to 2504 and
// gives 25.04.
double LocalEnvironment::roundedCoordinate(double degrees) { return std::round(degrees * 100) / 100; }

// Only the first placemark counts. 臺北市 and 大安區 give 臺北市・大安區, one part alone stands without the
// separator, and with neither the result is empty, which resolvePlace replaces with a generic
// name.
QString LocalEnvironment::placeName(const QList<Placemark>& placemarks)
{
    if (placemarks.isEmpty())
        return {};
    QStringList parts;
    if (placemarks.first().locality)
        parts.append(*placemarks.first().locality);
    if (placemarks.first().subLocality)
        parts.append(*placemarks.first().subLocality);
    return parts.join(QStringLiteral("・"));
}

void LocalEnvironment::useCurrentLocation()
{
    const Bundle bundle = Bundle::main();
    // Either key is enough. With neither, the provider is not asked at all and the place text says
    // so.
    if (!bundle.object(QStringLiteral("NSLocationWhenInUseUsageDescription")).isValid()
        && !bundle.object(QStringLiteral("NSLocationUsageDescription")).isValid()) {
        setPlace(QStringLiteral("此版本未啟用定位"));
        return;
    }
    switch (m_provider->authorizationStatus()) {
    case LocationAuthorization::notDetermined:
        m_provider->requestWhenInUseAuthorization();
        return;
    case LocationAuthorization::denied:
    case LocationAuthorization::restricted:
        setPlace(QStringLiteral("定位未允許，請選擇城市"));
        return;
    default:
        // Set before the request, so that an answer arriving at once finds the flag already on and
        // can clear it.
        setLoading(true);
        m_provider->requestLocation();
    }
}

void LocalEnvironment::chooseCity(const QString& name, double latitude, double longitude)
{
    // The name shows before the weather is known, and it stays if the load fails.
    setPlace(name + QStringLiteral("（手動）"));
    startRequest([this, latitude, longitude](std::shared_ptr<Request> request) {
        return loadWeather(std::move(request), latitude, longitude);
    });
}

void LocalEnvironment::reloadWeather()
{
    // Without an earlier load there is nothing to repeat. The place text is left alone either way.
    if (!m_coordinates)
        return;
    const QGeoCoordinate coordinates = *m_coordinates;
    startRequest([this, coordinates](std::shared_ptr<Request> request) {
        return loadWeather(std::move(request), coordinates.latitude(), coordinates.longitude());
    });
}

void LocalEnvironment::handleAuthorizationChange()
{
    if (m_provider->authorizationStatus() != LocationAuthorization::authorizedAlways)
        return;
    setLoading(true);
    m_provider->requestLocation();
}

void LocalEnvironment::handleLocations(const QList<QGeoCoordinate>& locations)
{
    if (locations.isEmpty()) {
        // A weather load still under way owns the flag and clears it when it ends.
        if (!requestRunning())
            setLoading(false);
        return;
    }
    const QGeoCoordinate location = locations.last();
    startRequest([this, location](std::shared_ptr<Request> request) {
        return resolvePlace(std::move(request), location);
    });
}

// A load already under way is not cancelled here: it keeps the loading flag and may still set its
// weather text.
void LocalEnvironment::handleLocationFailure()
{
    if (!requestRunning())
        setLoading(false);
    setPlace(QStringLiteral("無法定位，請選擇城市"));
}

void LocalEnvironment::startRequest(RequestBody body)
{
    auto request = std::make_shared<Request>();
    request->id = QUuid::createUuid();
    // Must be set before the body starts, because the body runs at once. Without a loader,
    // loadWeather ends inside this call and clears the loading flag only if its request is already
    // the current one.
    m_requestID = request->id;
    if (m_task)
        m_task->cancelled = true;
    m_task = request;
    // The body starts at once and runs until its first wait; the task detaches and finishes on its own.
    [](RequestBody body, std::shared_ptr<Request> request) -> QCoro::Task<> {
        // The body is a parameter of the coroutine and so lives in its frame. A capture would die
        // with the temporary lambda while the coroutine still waits.
        co_await body(request);
        // Failures of the loader and the geocoder are caught inside the body, so this is reached
        // after them too. It touches only the request, not the store, which may be gone by now.
        request->finished = true;
    }(std::move(body), request);
}

bool LocalEnvironment::requestRunning() const { return m_task && !m_task->finished; }

bool LocalEnvironment::isCurrent(const Request& request) const { return m_requestID == request.id; }

QCoro::Task<> LocalEnvironment::resolvePlace(std::shared_ptr<Request> request, QGeoCoordinate location)
{
    QPointer<LocalEnvironment> self(this);
    QList<Placemark> placemarks;
    try {
        // An exception leaves the list empty, which then counts as a place without a name.
        placemarks = co_await m_geocoder->reverseGeocode(location);
    } catch (...) {
    }
    // The store is tested first, since isCurrent reads one of its members.
    if (!self || request->cancelled || !isCurrent(*request))
        co_return;
    const QString name = placeName(placemarks);
    setPlace(name.isEmpty() ? QStringLiteral("目前所在地") : name);
    // Awaited under the same request, so a newer one replaces name and weather together, and the
    // request counts as running until both are done.
    co_await loadWeather(request, location.latitude(), location.longitude());
}

QCoro::Task<> LocalEnvironment::loadWeather(
    std::shared_ptr<Request> request, double latitude, double longitude)
{
    QPointer<LocalEnvironment> self(this);
    // Kept before the loader is checked, so a place chosen without a loader can be reloaded once
    // there is one.
    m_coordinates = QGeoCoordinate(latitude, longitude);
    setLoading(true);
    setWeather(QStringLiteral("正在讀取天氣…"));
    if (!m_loader) {
        setWeather(QStringLiteral("登入後可讀取天氣"));
        // Slots connected directly run during the setters above and could start a newer request,
        // to which the flag would then belong.
        if (isCurrent(*request))
            setLoading(false);
        co_return;
    }
    // The frame keeps its own copy: replacing the store's loader must not free a running one.
    const WeatherLoader loader = m_loader;
    // Stays unset when the loader throws, which keeps a failure apart from a loader that returns
    // an empty text.
    std::optional<QString> text;
    try {
        text = co_await loader(roundedCoordinate(latitude), roundedCoordinate(longitude));
    } catch (...) {
    }
    // Has to come before isCurrent, which reads a member of the store.
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    // If 臺北 is chosen and then 高雄 before the first answer, the answer for 臺北 carries an old
    // identifier: its text is dropped and the flag stays on for 高雄.
    const bool current = isCurrent(*request);
    if (current && !request->cancelled)
        setWeather(text ? *text : QStringLiteral("天氣暫時無法取得，點此重試"));
    if (current)
        setLoading(false);
}

// Here and in the two setters below, an equal value sends no signal, and the member is assigned
// before the signal because slots read it back.
void LocalEnvironment::setPlace(const QString& place)
{
    if (m_place == place)
        return;
    m_place = place;
    Q_EMIT placeChanged();
}

void LocalEnvironment::setWeather(const QString& weather)
{
    if (m_weather == weather)
        return;
    m_weather = weather;
    Q_EMIT weatherChanged();
}

void LocalEnvironment::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

}
