#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What an export writes: the column titles, then every row's cell texts in column order.
struct ExportTable
{
    QStringList headers;
    QList<QStringList> rows;
};

// Writers of the results table's two file formats. Both build the new file beside the target
// and put it in place only once it is complete, so a failed export leaves any earlier file at
// the path untouched.
namespace TableExport {

// Excel's limit on the text of one cell, in characters.
inline constexpr int XLSX_MAX_CELL_CHARS = 32767;
// Name of the workbook's one worksheet.
inline constexpr char XLSX_SHEET_NAME[] = "Results";

// One CSV record (RFC 4180): fields joined by ",", a field quoted only when it holds a comma,
// a double quote, CR or LF (inner quotes doubled), UTF-8, ended by CR LF.
QByteArray csv_record(const QStringList &fields);

// Writes the header record and every row as CSV (UTF-8 without byte-order mark, CR LF record
// ends). Returns an empty text on success, otherwise the description of the failure.
QString write_csv(const QString &path, const ExportTable &table);

// Writes one worksheet: a bold header row, then the rows, every cell a text value. A cell over
// XLSX_MAX_CELL_CHARS characters fails the export (naming its row and column) before anything
// is written. Returns an empty text on success, otherwise the description of the failure.
QString write_xlsx(const QString &path, const ExportTable &table);

} // namespace TableExport
