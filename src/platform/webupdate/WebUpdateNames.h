#pragma once

#include <QString>

// Name rules shared by the update component's files.
namespace webupdatenames {

// The part of a URL or path after its last "/" or "\".
QString namePart(const QString& url);
// A folder and a name joined with "/"; the folder may use "\" and end in a separator.
QString joinRel(const QString& dir, const QString& name);

}  // namespace webupdatenames
