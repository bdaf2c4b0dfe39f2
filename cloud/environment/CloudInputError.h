#pragma once

#include "wire/Error.h"

namespace prane {

struct CloudInputErrorCases {
    enum Case { title, note, date, past, ended, notDue };
};

// A refused event write: the input checks of CloudActions::eventPayload, each with one fixed sentence.
class CloudInputError : public CaseError<CloudInputErrorCases> {
public:
    using CaseError::CaseError;
    QString description() const override;
    QString localizedDescription() const { return description(); }
};

}
