#pragma once

#include "cloud/reminders/EventAlarm.h"

#include <QByteArray>
#include <QString>

namespace prane {

// The alarm ledger in one JSON file, private to the user: the folder 0700, the file 0600 from the
// moment it is created. No lock: its one caller saves one whole ledger at a time.
class DiskAlarmLedger final : public AlarmLedgerStore {
public:
    // Touches nothing on disk.
    explicit DiskAlarmLedger(QString path);

    const QString& path() const { return m_path; }

    // The stored ledger, or an empty one of the current version when there is no file; nothing is
    // created. Throws FileError or JSONDecodingError; the version is not checked here.
    AlarmLedger load() override;
    // Replaces the file as a whole; throws FileError or JSONEncodingError.
    void save(const AlarmLedger& ledger) override;

    // The file's bytes: {"entries": [id, entry, id, entry, ...], "version": n}, UUIDs in upper case.
    static QByteArray encode(const AlarmLedger& ledger);
    // Members in any order, others ignored; every listed member required with its type, UUIDs in
    // either case. Throws JSONDecodingError.
    static AlarmLedger decode(QByteArrayView bytes);

private:
    QString m_path;
};

}
