#pragma once

#include "wire/Error.h"

namespace prane {

// A conversation request that was refused; carries the sentence of the check that failed.
class ConversationError : public Error {
public:
    static ConversationError invalid(QString message) { return ConversationError(std::move(message)); }
    QString description() const override { return m_message; }
    QString errorDescription() const { return m_message; }
    const QString& message() const { return m_message; }

private:
    explicit ConversationError(QString message)
        : m_message(std::move(message))
    {
    }
    QString m_message;
};

}
