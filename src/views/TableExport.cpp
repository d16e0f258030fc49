/*
 * Turns an ExportTable into CSV or workbook bytes and puts them at the target path only once they
 * are complete. write_csv builds RFC 4180 records into a text chunk, flushes it as UTF-8 into a
 * QSaveFile, and commits at the end. write_xlsx first checks every cell against the workbook limit
 * and measures column widths. It then writes the workbook with libxlsxwriter into a temporary
 * file, reads it back and places it through replace_file. Each writer returns an empty text on
 * success or a description of the first failure.
 */
#include "views/TableExport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <memory>

namespace TableExport {

namespace {

// Flush threshold for the CSV chunk, compared with the chunk's length in UTF-16 units: 1 << 20 =
// 1,048,576.
constexpr qsizetype CSV_FLUSH_BYTES = 1 << 20;
// Column widths in character units. A column is at least 10 wide, and a line longer than 60 counts
// as 60 before the padding of 2 is added.
constexpr int MIN_COLUMN_WIDTH = 10;
constexpr int MAX_COLUMN_WIDTH = 60;

QString describe_file_failure(const QString &path, const QString &reason)
{
    // For example, reason "Permission denied" with path "C:/out.csv" on Windows gives "Permission
    // denied (C:\out.csv)".
    return QStringLiteral("%1 (%2)").arg(reason, QDir::toNativeSeparators(path));
}

bool needs_quotes(const QString &field)
{
    // A field needs quotes when it holds a comma, a double quote, CR or LF; any other text goes
    // out bare.
    for (const QChar c : field) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u'"' || u == u'\r' || u == u'\n')
            return true;
    }
    return false;
}

void append_csv_record(QString &out, const QStringList &fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        const QString &field = fields[i];
        if (!needs_quotes(field)) {
            out += field;
            continue;
        }
        // The quoted form doubles each inner quote, so a"b becomes "a""b".
        out += QLatin1Char('"');
        for (const QChar c : field) {
            if (c == QLatin1Char('"'))
                out += QLatin1Char('"');
            out += c;
        }
        out += QLatin1Char('"');
    }
    // An empty field list still yields a record that is just CR LF.
    out += QLatin1String("\r\n");
}

// Characters as Excel and the workbook writer count them: code points, not UTF-16 units.
qsizetype character_count(const QString &text)
{
    // Fast path: code points never outnumber UTF-16 units, so a text within the limit in units is
    // within it in code points too.
    if (text.size() <= XLSX_MAX_CELL_CHARS)
        return text.size();
    qsizetype count = 0;
    // Each surrogate pair counts once by skipping its low half. For example, 32768 units holding
    // one pair count as 32767 and pass.
    for (const QChar c : text)
        count += c.isLowSurrogate() ? 0 : 1;
    return count;
}

// Width in Excel's character units: the longest line of the column, within sensible bounds.
int longest_line(const QString &text)
{
    qsizetype longest = 0;
    qsizetype current = 0;
    // CR is ignored, so CR LF ends a line like LF alone: "ab\r\ncde" gives 3.
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            longest = std::max(longest, current);
            current = 0;
        } else if (c != QLatin1Char('\r')) {
            ++current;
        }
    }
    // The text after the final LF is counted as a line too, and the result is capped at
    // MAX_COLUMN_WIDTH.
    return static_cast<int>(std::min<qsizetype>(std::max(longest, current), MAX_COLUMN_WIDTH));
}

// Puts `bytes` at `path` through a temporary file beside it.
QString replace_file(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes into a temporary file and replaces the target only on commit; returning
    // before commit discards the temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return describe_file_failure(path, file.errorString());
    // A short write and a failed commit both fail the export, with the device's error text.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return describe_file_failure(path, file.errorString());
    return {};
}

// Workbook text marks a character by its code as "_xHHHH_" (the writer uses that for control
// characters, and Excel decodes it anywhere). Text that already holds such a sequence gets its
// "_" escaped as "_x005F_", so it reads back as typed.
QString escape_literal_escapes(const QString &text)
{
    // Fast path: without "_x", no escape sequence can be present.
    if (!text.contains(QLatin1String("_x")))
        return text;
    // Matches only a "_" that starts "_x" plus four hex digits plus "_". So "_x0041_" becomes
    // "_x005F_x0041_", while a lone "_x12" is left as it is.
    static const QRegularExpression code(QStringLiteral("_(?=x[0-9A-Fa-f]{4}_)"));
    QString escaped = text;
    escaped.replace(code, QStringLiteral("_x005F_"));
    return escaped;
}

// Deleter for the workbook, so every early return in write_xlsx still closes it.
struct WorkbookCloser
{
    void operator()(lxw_workbook *workbook) const
    {
        if (workbook)
            workbook_close(workbook);
    }
};

QString describe_workbook_failure(lxw_error error)
{
    // lxw_strerror supplies the library's text for the error code.
    return QStringLiteral("The workbook could not be written: %1").arg(QString::fromUtf8(lxw_strerror(error)));
}

} // namespace

// The same record text the CSV writer produces, as standalone UTF-8 bytes.
QByteArray csv_record(const QStringList &fields)
{
    QString out;
    append_csv_record(out, fields);
    return out.toUtf8();
}

QString write_csv(const QString &path, const ExportTable &table)
{
    QSaveFile file(path);
    // Binary mode: the CR LF record ends are written exactly as built on every system.
    if (!file.open(QIODevice::WriteOnly))
        return describe_file_failure(path, file.errorString());

    QString chunk;
    chunk.reserve(CSV_FLUSH_BYTES);
    // Converts the chunk to UTF-8, writes it and clears it. Returns false if fewer bytes were
    // written than were produced.
    auto flush = [&] {
        const QByteArray bytes = chunk.toUtf8();
        chunk.clear();
        return file.write(bytes) == bytes.size();
    };

    append_csv_record(chunk, table.headers);
    for (const QStringList &row : table.rows) {
        append_csv_record(chunk, row);
        // Flushing by size keeps memory bounded for large tables. A failed write returns before
        // commit, so the target is untouched.
        if (chunk.size() >= CSV_FLUSH_BYTES && !flush())
            return describe_file_failure(path, file.errorString());
    }
    // The final flush writes whatever is left before the commit; for a small table that is the
    // whole file.
    if (!flush() || !file.commit())
        return describe_file_failure(path, file.errorString());
    return {};
}

QString write_xlsx(const QString &path, const ExportTable &table)
{
    // Check every cell and size the columns before anything is written.
    std::vector<int> widths(static_cast<size_t>(table.headers.size()), MIN_COLUMN_WIDTH);
    // Returns a failure text for the first cell over the limit. Otherwise it widens each
    // header-backed column to its longest line plus 2.
    auto measure = [&](const QStringList &fields, qsizetype row_number) -> QString {
        for (qsizetype c = 0; c < fields.size(); ++c) {
            const qsizetype length = character_count(fields[c]);
            if (length > XLSX_MAX_CELL_CHARS) {
                // A column past the headers is named by its 1-based number.
                const QString column = c < table.headers.size() ? table.headers[c] : QString::number(c + 1);
                return QStringLiteral("row %1, column \"%2\" holds %3 characters; a workbook cell holds at most %4")
                    .arg(row_number)
                    .arg(column)
                    .arg(length)
                    .arg(XLSX_MAX_CELL_CHARS);
            }
            // Only columns that have a header get a width; extra cells keep the library's default.
            if (static_cast<size_t>(c) < widths.size())
                widths[static_cast<size_t>(c)] = std::max(widths[static_cast<size_t>(c)], longest_line(fields[c]) + 2);
        }
        return {};
    };
    // In messages the header is row 0 and data rows count from 1, matching worksheet rows.
    if (QString failure = measure(table.headers, 0); !failure.isEmpty())
        return failure;
    for (qsizetype r = 0; r < table.rows.size(); ++r) {
        if (QString failure = measure(table.rows[r], r + 1); !failure.isEmpty())
            return failure;
    }
    // The header takes one worksheet row, so the data may use at most LXW_ROW_MAX - 1 rows.
    if (table.rows.size() + 1 > LXW_ROW_MAX)
        return QStringLiteral("the table has %1 rows; a worksheet holds at most %2 rows besides its header")
            .arg(table.rows.size())
            .arg(LXW_ROW_MAX - 1);

    // The workbook writer needs a file name of its own; the finished workbook is then put in
    // place the same way as a CSV file.
    QTemporaryFile scratch(QDir::tempPath() + QStringLiteral("/kestrune-export-XXXXXX.xlsx"));
    // open() creates the uniquely named file. It is closed at once so the writer can open it by
    // name, and QTemporaryFile removes it when scratch goes out of scope.
    if (!scratch.open())
        return describe_file_failure(scratch.fileTemplate(), scratch.errorString());
    scratch.close();
    // The writer takes a file name in the local 8-bit encoding.
    const QByteArray scratch_name = QFile::encodeName(scratch.fileName());

    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(workbook_new(scratch_name.constData()));
    // A null workbook is reported as a memory failure, since workbook_new returns no error code.
    if (!workbook)
        return describe_workbook_failure(LXW_ERROR_MEMORY_MALLOC_FAILED);
    lxw_worksheet *sheet = workbook_add_worksheet(workbook.get(), XLSX_SHEET_NAME);
    lxw_format *bold = workbook_add_format(workbook.get());
    if (!sheet || !bold)
        return describe_workbook_failure(LXW_ERROR_MEMORY_MALLOC_FAILED);
    format_set_bold(bold);

    // Column widths are set before any cell is written.
    for (size_t c = 0; c < widths.size(); ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        if (const lxw_error e = worksheet_set_column(sheet, col, col, widths[c], nullptr); e != LXW_NO_ERROR)
            return describe_workbook_failure(e);
    }
    auto write_row = [&](const QStringList &fields, lxw_row_t row, lxw_format *format) {
        for (qsizetype c = 0; c < fields.size(); ++c) {
            // Each cell is written as a string after escaping, so text like "_x0041_" comes back
            // literally.
            const QByteArray text = escape_literal_escapes(fields[c]).toUtf8();
            const lxw_error e =
                worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), text.constData(), format);
            if (e != LXW_NO_ERROR)
                return e;
        }
        return LXW_NO_ERROR;
    };
    if (const lxw_error e = write_row(table.headers, 0, bold); e != LXW_NO_ERROR)
        return describe_workbook_failure(e);
    for (qsizetype r = 0; r < table.rows.size(); ++r) {
        if (const lxw_error e = write_row(table.rows[r], static_cast<lxw_row_t>(r + 1), nullptr); e != LXW_NO_ERROR)
            return describe_workbook_failure(e);
    }
    // release() hands the workbook to workbook_close so the deleter does not close it a second
    // time. The close writes the file, so its result decides success.
    if (const lxw_error e = workbook_close(workbook.release()); e != LXW_NO_ERROR)
        return describe_workbook_failure(e);

    QFile finished(scratch.fileName());
    if (!finished.open(QIODevice::ReadOnly))
        return describe_file_failure(scratch.fileName(), finished.errorString());
    // The finished workbook is read back whole and handed to replace_file, so the target changes
    // only after a complete workbook exists.
    const QByteArray bytes = finished.readAll();
    if (finished.error() != QFileDevice::NoError)
        return describe_file_failure(scratch.fileName(), finished.errorString());
    finished.close();
    return replace_file(path, bytes);
}

} // namespace TableExport
