#pragma once

#include <QString>
#include <optional>

// The one rule for names that come from outside (the control file, a cabinet's stored names)
// or are handed between processes (the updater's plan, the journal) and end up as paths in the
// program folder: relative, "/" or "\" between steps, and every step a plain name that
// Windows and this system both store as written.
namespace safepath {

// Why `step` is not a plain name; empty when it is. Refused: empty, "." and "..", control
// characters (line separators included), < > : " / \ | ? *, a leading or trailing blank, a
// trailing dot, a device name, more than 255 characters.
QString stepProblem(const QString& step);

// True for a Windows device name, with or without an extension or trailing blanks ("con",
// "NUL.txt", "COM1", "lpt0", "CONIN$"): CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and the
// superscript digits one to three Windows also maps), CONIN$, CONOUT$, CLOCK$.
bool isDeviceName(const QString& step);

// Why `path` is not a safe relative path; empty when it is. Absolute paths, drive letters and
// paths longer than 1024 characters are refused, and every step must pass stepProblem.
QString pathProblem(const QString& path);

bool isSafe(const QString& path);
// The path with "/" between its steps, or nothing when pathProblem finds a problem.
std::optional<QString> relativePath(const QString& path);

}  // namespace safepath
