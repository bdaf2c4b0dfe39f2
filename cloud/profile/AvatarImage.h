#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace prane {

class ProfileServices;

// One user's avatar as a 44-pixel circle: the picture the profile services hold for the user, or
// the first character of the name on the card colour. While shown it asks for the user's current
// picture at once and then 15 seconds after each answer.
//
// The service's bytes are decoded on a thread of their own, once per picture and size, and the
// decoded picture is painted; until it arrives the letter shows.
class AvatarImage : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 44;
    static constexpr int refreshMilliseconds = 15000;
    // A picture declaring a larger side is not decoded: no avatar needs one, and decoding it would
    // cost seconds.
    static constexpr int largestSide = 4096;

    AvatarImage(ProfileServices* service, QString userID, QString name, QWidget* parent = nullptr);

    QString userID() const { return m_userID; }
    void setUserID(const QString& userID);
    QString name() const { return m_name; }
    // The name the letter and the accessible name come from.
    void setName(const QString& name);

    // "我" for an empty name, else its first user-perceived character.
    static QString fallbackLetter(const QString& name);
    // What a screen reader reads: "<name>的頭像", "我的頭像" for an empty name.
    static QString spokenName(const QString& name);
    // Stored avatar bytes decoded at `pixels` for the shorter side, never at their declared size;
    // null when they are no readable picture, declare no size or a side beyond largestSide.
    static QImage decode(const QByteArray& bytes, int pixels);
    // The decoded picture being painted; null while the letter shows.
    QImage picture() const { return m_picture; }
    bool isDecoding() const { return m_decoding; }

    QSize sizeHint() const override { return { side, side }; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startRefresh();
    // Starts decoding `bytes` at `pixels` unless that is what the picture or a running decode holds.
    void requestPicture(const QByteArray& bytes, int pixels);

    QPointer<ProfileServices> m_service;
    QString m_userID;
    QString m_name;
    // Bumped whenever the running refresh must stop (hidden, another user).
    quint64 m_refreshGeneration = 0;
    // What the view wants decoded; m_picture holds it once no decode runs.
    QByteArray m_wantedBytes;
    int m_wantedPixels = 0;
    QImage m_picture;
    bool m_decoding = false;
};

}
