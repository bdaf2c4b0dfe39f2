#pragma once

#include <QString>

namespace prane::PrivateFile {

enum class Create { no, yes };

// Makes the file at `path` owner-only: made 0600 when it is missing and `create` says so, and one
// that others may read or write tightened. A settings file written through QSaveFile keeps this
// mode, since its replacement takes the mode of the file it replaces. A link at the name is not
// followed; a missing folder is left missing.
void restrict(const QString& path, Create create);

}
