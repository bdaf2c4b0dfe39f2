#pragma once

#include "planner-core/CloudEvent.h"
#include "planner-core/ReplicaState.h"

#include "wire/AccountJSON.h"
#include "wire/Date.h"

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <utility>

// Replica states written as JSON text, for the tests of what is built on them.
namespace prane::testing {

inline AccountJSON json(const char* text) { return AccountJSON::parse(QByteArray(text)); }

// Time text as the service writes it.
inline QString timestamp(Date date) { return CloudEvent::formatTimestamp(date); }
inline Date dateOf(const char* text) { return *CloudEvent::parseTimestamp(QString::fromLatin1(text)); }

// `events` is one JSON object from event identifier to event; each batch is a state and the JSON
// array of its operations (or, for a body without an array, any JSON text prefixed by "body:").
inline ReplicaState replica(
    const char* events, std::initializer_list<std::pair<const char*, const char*>> outbox = {})
{
    ReplicaState state;
    state.userID = QStringLiteral("user-1");
    state.deviceID = QStringLiteral("device-1");
    state.generation = QStringLiteral("generation-1");
    state.events = json(events).objectValue().value();
    int number = 0;
    for (const auto& [batchState, operations] : outbox) {
        const QByteArray text(operations);
        AccountJSON body = text.startsWith("body:")
            ? json(text.mid(5).constData())
            : AccountJSON(AccountJSON::Object { { QStringLiteral("operations"), json(operations) } });
        state.outbox.append({ QStringLiteral("batch-%1").arg(++number), body, QString::fromLatin1(batchState),
            std::nullopt });
    }
    return state;
}

}
