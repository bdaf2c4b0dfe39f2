/*
 * Runs a LocalEnvironment against a fake location provider, a fake geocoder and weather loads that
 * stay open until the test answers them, which puts the order of answers under the test's control.
 * The fixture hands both fakes to the environment and keeps plain pointers to them; a test sets
 * their state, emits the provider's signals and reads the result from the environment. Weather
 * calls are recorded in call order. After an answer the event loop has to turn before the result
 * is checked, because the load resumes as a coroutine.
 */
#include "ui-kit/location/LocalEnvironment.h"

#include "platform/Bundle.h"

#include "testing/TestEnvironment.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace prane;

namespace {

// Counts requests and never answers one by itself: a test plays the answer by emitting the
// provider's signals on it. Setting status emits nothing, so a change that should be noticed needs
// authorizationChanged as well.
class FakeProvider : public LocationProvider {
public:
    LocationAuthorization status = LocationAuthorization::authorizedWhenInUse;
    int authorizationRequests = 0;
    int locationRequests = 0;

    LocationAuthorization authorizationStatus() const override { return status; }
    void requestWhenInUseAuthorization() override { ++authorizationRequests; }
    void requestLocation() override { ++locationRequests; }
};

// Finishes without suspending. The default answer is an empty list, for which the environment
// shows 目前所在地 instead of a place name.
class FakeGeocoder : public Geocoder {
public:
    QList<Placemark> answer;
    QCoro::Task<QList<Placemark>> reverseGeocode(QGeoCoordinate) override { co_return answer; }
};

// One weather load held open until the test answers it.
class PendingAnswer : public QObject {
    Q_OBJECT
public:
    double latitude = 0;
    double longitude = 0;
    // Still empty when answered() is emitted means that the load failed.
    std::optional<QString> text;
    void succeed(const QString& value)
    {
        // Stored before the signal, since the waiting coroutine reads text once it resumes.
        text = value;
        Q_EMIT answered();
    }
    void fail() { Q_EMIT answered(); }
Q_SIGNALS:
    void answered();
};

class PendingWeather {
public:
    // Held by pointer so that a record keeps its address when the vector grows: a suspended load
    // still refers to its own while later ones are added.
    std::vector<std::unique_ptr<PendingAnswer>> calls;
    WeatherLoader loader()
    {
        // The record is added before the coroutine suspends, so a test finds it as soon as the
        // environment's call returns. After the wait only the local pointer is used, not the
        // captured this.
        return [this](double latitude, double longitude) -> QCoro::Task<QString> {
            calls.push_back(std::make_unique<PendingAnswer>());
            PendingAnswer* answer = calls.back().get();
            answer->latitude = latitude;
            answer->longitude = longitude;
            co_await qCoro(answer, &PendingAnswer::answered);
            if (!answer->text)
                throw std::runtime_error("offline");
            co_return *answer->text;
        };
    }
};

class LocalEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useManifest(R"({"NSLocationUsageDescription": "weather"})");
        auto provider = std::make_unique<FakeProvider>();
        auto geocoder = std::make_unique<FakeGeocoder>();
        // Taken before the moves below, which leave the local pointers null. The locals hide the
        // members of the same name, hence this->. The environment owns the fakes, so these
        // pointers hold only while it lives.
        this->provider = provider.get();
        this->geocoder = geocoder.get();
        environment = std::make_unique<LocalEnvironment>(std::move(provider), std::move(geocoder));
        environment->setLoader(weather.loader());
    }
    void TearDown() override { Bundle::resetMain(); }

    // May be called again within a test to change which usage keys the environment finds, as
    // AuthorizationRules does.
    static void useManifest(const QByteArray& manifest)
    {
        const QString folder = prane::testing::makeTemporaryFolder();
        prane::testing::writeFile(folder + "/Info.json", manifest);
        Bundle::setMain(Bundle(folder));
    }

    // Declared before environment and so destroyed after it, because the loader given to the
    // environment points back here.
    PendingWeather weather;
    FakeProvider* provider = nullptr;
    FakeGeocoder* geocoder = nullptr;
    std::unique_ptr<LocalEnvironment> environment;
};

TEST_F(LocalEnvironmentTest, FreshStoreHasNothingToReload)
{
    EXPECT_EQ(environment->place(), "尚未選擇地點");
    EXPECT_EQ(environment->weather(), "天氣尚未載入");
    EXPECT_FALSE(environment->loading());
    // An unchanged ID shows that reloading without coordinates starts no request at all, not
    // merely one that ends early.
    const QUuid before = environment->requestID();
    environment->reloadWeather();
    EXPECT_EQ(environment->requestID(), before);
    EXPECT_TRUE(weather.calls.empty());
    EXPECT_FALSE(environment->coordinates());
}

TEST_F(LocalEnvironmentTest, ChosenCityLoadsItsWeather)
{
    environment->chooseCity("高雄", 22.63, 120.3);
    EXPECT_EQ(environment->place(), "高雄（手動）");
    EXPECT_EQ(environment->weather(), "正在讀取天氣…");
    EXPECT_TRUE(environment->loading());
    ASSERT_EQ(weather.calls.size(), 1u);
    EXPECT_EQ(weather.calls[0]->latitude, 22.63);
    EXPECT_EQ(weather.calls[0]->longitude, 120.3);

    weather.calls[0]->succeed("晴\n28°C");
    prane::testing::turnEventLoop(5);
    EXPECT_EQ(environment->weather(), "晴\n28°C");
    EXPECT_FALSE(environment->loading());
    EXPECT_EQ(environment->coordinates(), QGeoCoordinate(22.63, 120.3));

    environment->reloadWeather();
    ASSERT_EQ(weather.calls.size(), 2u);
    EXPECT_EQ(weather.calls[1]->latitude, 22.63);
}

TEST_F(LocalEnvironmentTest, NewestRequestWins)
{
    environment->chooseCity("臺北", 25.03, 121.56);
    environment->chooseCity("臺中", 24.15, 120.67);
    ASSERT_EQ(weather.calls.size(), 2u);

    weather.calls[1]->succeed("臺中的天氣");
    prane::testing::turnEventLoop(5);
    EXPECT_EQ(environment->weather(), "臺中的天氣");
    EXPECT_FALSE(environment->loading());

    weather.calls[0]->succeed("臺北的天氣");
    prane::testing::turnEventLoop(5);
    EXPECT_EQ(environment->weather(), "臺中的天氣");
    EXPECT_EQ(environment->place(), "臺中（手動）");

    // The slower first load neither clears the flag of the second nor shows its failure.
    environment->chooseCity("臺北", 25.03, 121.56);
    environment->chooseCity("高雄", 22.63, 120.3);
    // Indexes run on through the test: 0 and 1 were answered above, 2 is 臺北 again and 3 is 高雄.
    weather.calls[2]->fail();
    prane::testing::turnEventLoop(5);
    EXPECT_TRUE(environment->loading());
    EXPECT_EQ(environment->weather(), "正在讀取天氣…");
    weather.calls[3]->fail();
    prane::testing::turnEventLoop(5);
    EXPECT_FALSE(environment->loading());
    EXPECT_EQ(environment->weather(), "天氣暫時無法取得，點此重試");
}

TEST_F(LocalEnvironmentTest, FixReplacesChosenCityAndRoundsOnlyWhatTheLoaderSees)
{
    environment->chooseCity("臺北", 25.03, 121.56);
    environment->useCurrentLocation();
    EXPECT_EQ(provider->locationRequests, 1);
    // Of several positions the last one counts; (1, 1) is dropped.
    Q_EMIT provider->locationsUpdated({ QGeoCoordinate(1, 1), QGeoCoordinate(25.0349, 121.5654) });
    prane::testing::turnEventLoop(5);
    EXPECT_EQ(environment->place(), "目前所在地");
    ASSERT_EQ(weather.calls.size(), 2u);
    // The loader gets 25.0349 as 25.03 and 121.5654 as 121.57, while coordinates() keeps the
    // position unrounded.
    EXPECT_EQ(weather.calls[1]->latitude, 25.03);
    EXPECT_EQ(weather.calls[1]->longitude, 121.57);
    EXPECT_EQ(environment->coordinates(), QGeoCoordinate(25.0349, 121.5654));

    // The position superseded the city's load, so this late answer changes nothing.
    weather.calls[0]->succeed("城市的天氣");
    prane::testing::turnEventLoop(5);
    EXPECT_EQ(environment->weather(), "正在讀取天氣…");
    weather.calls[1]->succeed("此地的天氣");
    prane::testing::turnEventLoop(5);
    EXPECT_EQ(environment->weather(), "此地的天氣");
    EXPECT_FALSE(environment->loading());
}

TEST_F(LocalEnvironmentTest, LoadingStaysWhileAWeatherLoadRuns)
{
    // An empty fix or a failed one ends the loading state only when no load is under way.
    environment->chooseCity("臺中", 24.15, 120.67);
    environment->useCurrentLocation();
    Q_EMIT provider->locationsUpdated({});
    EXPECT_TRUE(environment->loading());
    environment->useCurrentLocation();
    Q_EMIT provider->locationFailed();
    EXPECT_TRUE(environment->loading());
    // The failed position changes the place text but leaves the city's request current, which is
    // why its answer below is still shown.
    EXPECT_EQ(environment->place(), "無法定位，請選擇城市");
    weather.calls[0]->succeed("臺中的天氣");
    prane::testing::turnEventLoop(5);
    EXPECT_FALSE(environment->loading());
    EXPECT_EQ(environment->weather(), "臺中的天氣");

    // With no weather load open, the wait for a position alone sets loading, and both an empty
    // list and a failure clear it.
    environment->useCurrentLocation();
    EXPECT_TRUE(environment->loading());
    Q_EMIT provider->locationsUpdated({});
    EXPECT_FALSE(environment->loading());
    environment->useCurrentLocation();
    Q_EMIT provider->locationFailed();
    EXPECT_FALSE(environment->loading());
}

TEST_F(LocalEnvironmentTest, NoLoaderAsksToSignIn)
{
    environment->setLoader({});
    environment->chooseCity("高雄", 22.63, 120.3);
    EXPECT_EQ(environment->weather(), "登入後可讀取天氣");
    EXPECT_FALSE(environment->loading());
}

TEST_F(LocalEnvironmentTest, AuthorizationRules)
{
    provider->status = LocationAuthorization::notDetermined;
    // While permission is undecided the environment asks for it and requests no position. Of the
    // two changes announced below, the one to authorizedWhenInUse starts no request and the one to
    // authorizedAlways starts the first.
    environment->useCurrentLocation();
    EXPECT_EQ(provider->authorizationRequests, 1);
    EXPECT_EQ(provider->locationRequests, 0);
    EXPECT_FALSE(environment->loading());

    provider->status = LocationAuthorization::authorizedWhenInUse;
    Q_EMIT provider->authorizationChanged();
    EXPECT_EQ(provider->locationRequests, 0);
    provider->status = LocationAuthorization::authorizedAlways;
    Q_EMIT provider->authorizationChanged();
    EXPECT_EQ(provider->locationRequests, 1);
    EXPECT_TRUE(environment->loading());

    for (auto refused : { LocationAuthorization::denied, LocationAuthorization::restricted }) {
        provider->status = refused;
        environment->useCurrentLocation();
        EXPECT_EQ(environment->place(), "定位未允許，請選擇城市");
    }
    EXPECT_EQ(provider->locationRequests, 1);

    // This usage key is enough as well; SetUp uses the other one. With neither key, as in the
    // manifest after it, no request is made although the status is still authorized.
    useManifest(R"({"NSLocationWhenInUseUsageDescription": ""})");
    provider->status = LocationAuthorization::authorizedWhenInUse;
    environment->useCurrentLocation();
    EXPECT_EQ(provider->locationRequests, 2);

    useManifest(R"({"CFBundleIdentifier": "app.divavozaz.desk"})");
    environment->useCurrentLocation();
    EXPECT_EQ(environment->place(), "此版本未啟用定位");
    EXPECT_EQ(provider->locationRequests, 2);
}

TEST(LocalEnvironmentRules, PlaceNamesAndRounding)
{
    const struct {
        QList<Placemark> placemarks;
        QString place;
    } places[] = {
        { {}, "" },
        { { { QString("高雄市"), std::nullopt } }, "高雄市" },
        { { { QString("高雄市"), QString("前鎮區") } }, "高雄市・前鎮區" },
        { { { QString(""), QString("前鎮區") } }, "・前鎮區" },
        { { { std::nullopt, std::nullopt } }, "" },
    };
    for (const auto& row : places)
        EXPECT_EQ(LocalEnvironment::placeName(row.placemarks), row.place);

    // 22.625 and -33.875 are exact in binary and so are true ties: 2262.5 goes to 2263 and -3387.5
    // to -3388, away from zero.
    EXPECT_EQ(LocalEnvironment::roundedCoordinate(22.625), 22.63);
    EXPECT_EQ(LocalEnvironment::roundedCoordinate(-33.875), -33.88);
    EXPECT_EQ(LocalEnvironment::roundedCoordinate(121.5654), 121.57);
}

TEST_F(LocalEnvironmentTest, GeocodedPlaceIsShown)
{
    // With a placemark the geocoded name is shown instead of 目前所在地, and looking it up starts no
    // second weather load.
    geocoder->answer = { { QString("臺南市"), QString("中西區") } };
    environment->useCurrentLocation();
    Q_EMIT provider->locationsUpdated({ QGeoCoordinate(22.99, 120.2) });
    prane::testing::turnEventLoop(5);
    EXPECT_EQ(environment->place(), "臺南市・中西區");
    EXPECT_EQ(weather.calls.size(), 1u);
}

}

#include "LocalEnvironmentTest.moc"
