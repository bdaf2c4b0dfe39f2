#pragma once

#include "wire/Error.h"

namespace prane {

// A refused event write: the input checks of CloudActions::eventPayload, each with one fixed sentence.
class CloudInputError : public Error {
public:
    enum Case { title, note, date, past, ended, notDue };

    CloudInputError(Case errorCase)
        : m_case(errorCase)
    {
    }
    Case errorCase() const { return m_case; }
    QString description() const override;
    QString localizedDescription() const { return description(); }
    bool operator==(const CloudInputError& other) const { return m_case == other.m_case; }
    bool operator==(Case other) const { return m_case == other; }

private:
    Case m_case;
};

}
