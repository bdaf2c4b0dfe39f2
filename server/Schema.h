#pragma once

#include <stdexcept>

namespace prane::server {

class SqlConnection;

// The database was written by a newer program than this one.
class SchemaTooNew : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace Schema {

    // The newest migration this program knows.
    int latestVersion();
    // Applies the migrations the database lacks, in order, each in the one transaction that holds the
    // migration lock (SQLite's write lock; a PostgreSQL advisory lock), so that two processes starting
    // at once apply each migration once. Throws SchemaTooNew for a database newer than the program.
    // Returns how many migrations it applied. `upTo` stops at an older version, for upgrade tests.
    int migrate(SqlConnection& connection, int upTo = latestVersion());

}

}
