#pragma once

#include "PythonScript.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

// Reads exported files back with Python's csv module and openpyxl, independent of our writers.
namespace ExportReaders {

inline QList<QStringList> rows_from_json(const QJsonArray &array)
{
    QList<QStringList> rows;
    for (const QJsonValue &row : array) {
        QStringList cells;
        for (const QJsonValue &cell : row.toArray())
            cells.append(cell.toString());
        rows.append(cells);
    }
    return rows;
}

// The records of a CSV file; fills `error` when the file is not valid CSV or not UTF-8.
inline QList<QStringList> read_csv(const QString &path, QString *error)
{
    static const QString script = QStringLiteral(R"(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    print(json.dumps(list(csv.reader(f, strict=True))))
)");
    const QString python = PythonScript::interpreter_with(QStringLiteral("csv"));
    if (python.isEmpty()) {
        *error = QStringLiteral("no python3 found");
        return {};
    }
    const QByteArray out = PythonScript::run(python, script, {path}, error);
    return rows_from_json(QJsonDocument::fromJson(out).array());
}

struct Workbook
{
    QStringList sheets;
    QList<QStringList> rows;   // cells left out read as empty texts
    QStringList types;         // cell types ("t" attributes) met, each once
    QList<bool> header_bold;
    QList<double> widths;      // of columns A to F
};

// Cell texts come from the package's XML, decoded as Excel decodes them; the sheet names, the
// header's font and the column widths from openpyxl.
inline Workbook read_xlsx(const QString &path, QString *error)
{
    static const QString script = QStringLiteral(R"(
import json, re, sys, zipfile, openpyxl
import xml.etree.ElementTree as ET
M = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
def text(node):
    raw = ''.join(t.text or '' for t in node.iter(M + 't'))
    return re.sub(r'_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), raw)
def column(ref):
    n = 0
    for ch in re.match('[A-Z]+', ref).group(0):
        n = n * 26 + ord(ch) - 64
    return n - 1
package = zipfile.ZipFile(sys.argv[1])
names = package.namelist()
shared = []
if 'xl/sharedStrings.xml' in names:
    shared = [text(si) for si in ET.fromstring(package.read('xl/sharedStrings.xml')).findall(M + 'si')]
sheet = ET.fromstring(package.read('xl/worksheets/sheet1.xml'))
rows, types = [], set()
for row in sheet.iter(M + 'row'):
    cells = []
    for c in row.findall(M + 'c'):
        kind = c.get('t', 'n')
        types.add(kind)
        if kind == 's':
            value = shared[int(c.find(M + 'v').text)]
        elif kind == 'inlineStr':
            value = text(c.find(M + 'is'))
        else:
            v = c.find(M + 'v')
            value = '' if v is None else v.text
        index = column(c.get('r'))
        cells.extend([''] * (index + 1 - len(cells)))
        cells[index] = value
    rows.append(cells)
width = max((len(r) for r in rows), default=0)
rows = [r + [''] * (width - len(r)) for r in rows]
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
print(json.dumps({
    'sheets': wb.sheetnames,
    'rows': rows,
    'types': sorted(types),
    'bold': [bool(c.font.b) for c in ws[1]],
    'widths': [ws.column_dimensions[l].width for l in 'ABCDEF'],
}))
)");
    Workbook book;
    const QString python = PythonScript::interpreter_with(QStringLiteral("openpyxl"));
    if (python.isEmpty()) {
        *error = QStringLiteral("no python3 with openpyxl (Debian package python3-openpyxl)");
        return book;
    }
    const QJsonObject json = QJsonDocument::fromJson(PythonScript::run(python, script, {path}, error)).object();
    for (const QJsonValue &v : json.value("sheets").toArray())
        book.sheets.append(v.toString());
    book.rows = rows_from_json(json.value("rows").toArray());
    for (const QJsonValue &v : json.value("types").toArray())
        book.types.append(v.toString());
    for (const QJsonValue &v : json.value("bold").toArray())
        book.header_bold.append(v.toBool());
    for (const QJsonValue &v : json.value("widths").toArray())
        book.widths.append(v.toDouble());
    return book;
}

} // namespace ExportReaders
