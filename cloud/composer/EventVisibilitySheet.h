#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QCheckBox;
class QPushButton;

namespace prane {

class PraneButton;
class PraneText;
class ProfileServices;

// The small sheet in which the user marks one of their own events as private, or public again.
// The service holds the truth: the sheet reads the event's privacy record when it is shown and
// edits only its toggle until "儲存可見範圍" writes it.
class EventVisibilitySheet : public QWidget {
    Q_OBJECT
public:
    // `eventID` is the event's identifier as the service writes it (its "event_id").
    EventVisibilitySheet(ProfileServices* service, QString eventID, QWidget* parent = nullptr);

    const QString& eventID() const { return m_eventID; }
    bool isPrivate() const { return m_isPrivate; }

    // Reads the configuration again, then takes the stored privacy into the toggle.
    QCoro::Task<> load();
    // Writes the toggle; closes the sheet once the service confirmed it.
    QCoro::Task<> save();

    // The controls, for tests.
    QCheckBox* privateToggle() const { return m_toggle; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    PraneButton* saveButton() const { return m_saveButton; }
    PraneText* messageLine() const { return m_messageLine; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // The read on showing has finished and the toggle shows the stored privacy.
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    QPointer<ProfileServices> m_service;
    QString m_eventID;
    bool m_isPrivate = false;

    QCheckBox* m_toggle = nullptr;
    QPushButton* m_cancelButton = nullptr;
    PraneText* m_messageLine = nullptr;
    PraneButton* m_saveButton = nullptr;
};

}
