#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs small Python scripts as independent readers of the files the program writes.
namespace PythonScript {

// A Python 3 interpreter that can import `module` (Debian's own first, whose packages hold
// python3-openpyxl), or an empty text when there is none.
QString interpreter_with(const QString &module);

// Runs `script` with `arguments` under `interpreter`; returns its standard output. On failure
// (not started, time-out, non-zero exit) returns an empty array and fills `error`.
QByteArray run(const QString &interpreter, const QString &script, const QStringList &arguments, QString *error);

} // namespace PythonScript
