#pragma once

#include <QString>

namespace prane {

struct Planner;

// The copy of the data file made before the first sync links the planner to an account.
class CloudBackup {
public:
    explicit CloudBackup(QString dataFilePath);

    // Copies the data file (or, when it was never written, the planner's bytes) to a new
    // "planner.before-cloud-<UUID>.json" beside it, created 0600 and never replacing a file, and
    // checks that the copy reads back as `planner`. Returns the copy's path. Throws the file's and
    // the decoding errors; PlannerError::fileChanged when the copy differs.
    QString write(const Planner& planner) const;

private:
    QString m_dataFilePath;
};

}
