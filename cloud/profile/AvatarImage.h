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
class AvatarImage : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 44;
    static constexpr int refreshMilliseconds = 15000;

    AvatarImage(ProfileServices* service, QString userID, QString name, QWidget* parent = nullptr);

    QString userID() const { return m_userID; }
    void setUserID(const QString& userID);
    QString name() const { return m_name; }

    // "我" for an empty name, else its first user-perceived character.
    static QString fallbackLetter(const QString& name);
    // Stored avatar bytes decoded at `pixels` for the shorter side, never at their declared size;
    // null when they are no readable picture.
    static QImage decode(const QByteArray& bytes, int pixels);

    QSize sizeHint() const override { return { side, side }; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startRefresh();

    QPointer<ProfileServices> m_service;
    QString m_userID;
    QString m_name;
    // Bumped whenever the running refresh must stop (hidden, another user).
    quint64 m_refreshGeneration = 0;
};

}
