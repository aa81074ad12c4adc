#pragma once

#include <QString>

// Name rules shared by the update component's files.
namespace webupdatenames {

// A name that is only a file name: nothing that could leave the folder it is saved in.
bool isBareName(const QString& name);
// The part of a URL or path after its last "/" or "\".
QString namePart(const QString& url);
// A folder and a name joined with "/"; the folder may use "\" and end in a separator.
QString joinRel(const QString& dir, const QString& name);

}  // namespace webupdatenames
