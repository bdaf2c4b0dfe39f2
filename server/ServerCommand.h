#pragma once

namespace prane::server {

// The command line of divavozaz-server: serve, user add|list|remove|password, backup, --help and
// --version. Returns the exit status: 0, 1 for a failure, 2 for a usage error.
int runCommand(int argc, char** argv);

}
