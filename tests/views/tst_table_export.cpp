/*
 * Tests TableExport, whose write_csv and write_xlsx return an empty string on success and an error
 * text on failure. csv_record is checked byte for byte, and whole files are read back through
 * ExportReaders so that awkward cells must come back unchanged. The workbook tests also check cell
 * types, bold headers, column widths and the cell length limit counted in characters. The failure
 * tests require a message naming the path, no leftover files and an earlier export left untouched.
 */
#include "ExportReaders.h"
#include "views/TableExport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The same six column titles the results table shows.
const QStringList HEADERS = {"Business Name", "Category", "Address", "Phone", "Email", "Website"};

// Cells that need care in both formats.
ExportTable awkward_table()
{
    // The rows hold commas, quotes, line feeds, CR LF, a lone CR, accented and non-Latin text with
    // a character beyond the basic plane, padding spaces, and texts a spreadsheet could read as a
    // formula, number, boolean or underscore sequence.
    return {HEADERS,
            {
                {"Acme, Inc.", "Plumbers", "1 Main St, Fargo, ND 58102", "(701) 555-0100", "info@acme.test",
                 "https://acme.test/?a=1,b=2"},
                {"Joe's \"Best\" Pipes", "", "Line one\nLine two", "", "", "\""},
                {"Café Ünïcode 東京 🕸", "Électriciens", "München\r\nStraße 5", "+49 89 1234", "", ","},
                {"  padded  ", "=1+2", "0123", "1e5", "TRUE _x0041_ _X0041_", "\r"},
            }};
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    // An unreadable file gives a visible marker instead of empty bytes, so it cannot match an
    // expected empty result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // QVERIFY here returns only from this helper; the calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString write(const QString &format, const QString &path, const ExportTable &table)
{
    // Any format other than "csv" is written as a workbook.
    return format == "csv" ? TableExport::write_csv(path, table) : TableExport::write_xlsx(path, table);
}

} // namespace

class TestTableExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void csv_record_data();
    void csv_record();
    void csv_empty_table_is_the_header_line();
    void csv_reads_back();
    void xlsx_reads_back();
    void xlsx_empty_table_is_the_header_row();
    void xlsx_cell_length_data();
    void xlsx_cell_length();
    void unwritable_path_data();
    void unwritable_path();
    void failed_export_keeps_the_old_file();
};

// A field is quoted only when it holds a comma, quote, line feed or carriage return, and inner
// quotes are doubled, so say "hi" becomes "say ""hi""". Every record ends with CR LF, and text is
// written as plain UTF-8.
void TestTableExport::csv_record_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << QStringList{"a", "b c", ""} << QByteArray("a,b c,\r\n");
    QTest::newRow("empty fields stay bare") << QStringList{"", "", ""} << QByteArray(",,\r\n");
    QTest::newRow("comma") << QStringList{"Fargo, ND"} << QByteArray("\"Fargo, ND\"\r\n");
    QTest::newRow("quote doubled") << QStringList{"say \"hi\""} << QByteArray("\"say \"\"hi\"\"\"\r\n");
    QTest::newRow("line feed kept") << QStringList{"a\nb", "x"} << QByteArray("\"a\nb\",x\r\n");
    QTest::newRow("carriage return kept") << QStringList{"a\r\nb"} << QByteArray("\"a\r\nb\"\r\n");
    // Semicolons, single quotes and leading spaces do not cause quoting.
    QTest::newRow("other punctuation bare") << QStringList{"a;b", "'q'", " lead"} << QByteArray("a;b,'q', lead\r\n");
    QTest::newRow("utf-8") << QStringList{"Café 東京"} << QByteArray("Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac\r\n");
}

void TestTableExport::csv_record()
{
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, expected);
    QCOMPARE(TableExport::csv_record(fields), expected);
}

void TestTableExport::csv_empty_table_is_the_header_line()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.csv");
    // A table with no rows still writes its header line with CR LF.
    QCOMPARE(TableExport::write_csv(path, {HEADERS, {}}), QString());
    QCOMPARE(read_file(path), QByteArray("Business Name,Category,Address,Phone,Email,Website\r\n"));
}

void TestTableExport::csv_reads_back()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    const ExportTable table = awkward_table();
    QCOMPARE(TableExport::write_csv(path, table), QString());

    const QByteArray bytes = read_file(path);
    QVERIFY(!bytes.startsWith("\xef\xbb\xbf")); // no byte-order mark
    // The last field is a lone CR, so the file ends with that quoted CR followed by the record's
    // CR LF.
    QVERIFY(bytes.endsWith("\"\r\"\r\n"));      // the last record ends with CR LF too

    QString error;
    const QList<QStringList> rows = ExportReaders::read_csv(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // One more row than the table, for the header.
    QCOMPARE(rows.size(), table.rows.size() + 1);
    QCOMPARE(rows.first(), table.headers);
    for (qsizetype r = 0; r < table.rows.size(); ++r)
        QCOMPARE(rows[r + 1], table.rows[r]);
}

void TestTableExport::xlsx_reads_back()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.xlsx");
    const ExportTable table = awkward_table();
    QCOMPARE(TableExport::write_xlsx(path, table), QString());

    QString error;
    const ExportReaders::Workbook book = ExportReaders::read_xlsx(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(book.sheets, QStringList{"Results"});
    // A single cell type appears in the whole workbook, so numeric-looking and formula-looking
    // texts stay text.
    QCOMPARE(book.types, QStringList{"s"}); // every cell a text, "0123", "1e5" and "=1+2" included
    QCOMPARE(book.header_bold, QList<bool>(6, true));
    QCOMPARE(book.rows.size(), table.rows.size() + 1);
    QCOMPARE(book.rows.first(), table.headers);
    for (qsizetype r = 0; r < table.rows.size(); ++r)
        QCOMPARE(book.rows[r + 1], table.rows[r]);
    // Widths follow the content: the long address column is wider than the short phone column.
    QCOMPARE(book.widths.size(), 6);
    // On failure the message prints the address column's width.
    QVERIFY2(book.widths[2] > book.widths[3], qPrintable(QString::number(book.widths[2])));
    for (double width : book.widths)
        QVERIFY(width >= 10 && width <= 62);
}

void TestTableExport::xlsx_empty_table_is_the_header_row()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.xlsx");
    QCOMPARE(TableExport::write_xlsx(path, {HEADERS, {}}), QString());
    QString error;
    const ExportReaders::Workbook book = ExportReaders::read_xlsx(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(book.rows, QList<QStringList>{HEADERS});
}

void TestTableExport::xlsx_cell_length_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("failure");

    // The long cell is in the second data row at column index 2, which the message names as row 2
    // and the "Address" column.
    const QString limit_failure = "row 2, column \"Address\" holds 32768 characters; a workbook cell holds at most 32767";
    QTest::newRow("at the limit") << QString(32767, 'x') << QString();
    QTest::newRow("one over") << QString(32768, 'x') << limit_failure;
    // Characters, not UTF-16 units: 32,767 emoji fit.
    QString emoji;
    // Each emoji is one character but two UTF-16 units, so 32,767 of them are 65,534 units and
    // still fit, because the limit counts characters.
    for (int i = 0; i < 32767; ++i)
        emoji += QStringLiteral("🕸");
    QTest::newRow("astral at the limit") << emoji << QString();
    QTest::newRow("astral one over") << emoji + QStringLiteral("🕸") << limit_failure;
}

void TestTableExport::xlsx_cell_length()
{
    QFETCH(QString, cell);
    QFETCH(QString, failure);

    QTemporaryDir dir;
    const QString path = dir.filePath("long.xlsx");
    ExportTable table{HEADERS, {{"a", "b", "c", "d", "e", "f"}, {"g", "h", cell, "j", "k", "l"}}};
    QCOMPARE(TableExport::write_xlsx(path, table), failure);
    if (!failure.isEmpty()) {
        // A refused workbook leaves neither the target file nor any other entry, hidden ones
        // included.
        QVERIFY(!QFile::exists(path));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        return;
    }
    QString error;
    const ExportReaders::Workbook book = ExportReaders::read_xlsx(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // value() gives an empty string instead of failing when the row or column is absent; the cell
    // must come back whole.
    QCOMPARE(book.rows.value(2).value(2), cell); // never cut
}

void TestTableExport::unwritable_path_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("where");
    // Eight rows: both formats with each of the four unwritable places.
    for (const char *format : {"csv", "xlsx"}) {
        for (const char *where : {"parent is a file", "missing folder", "path is a folder", "read-only folder"})
            QTest::addRow("%s, %s", format, where) << format << where;
    }
}

void TestTableExport::unwritable_path()
{
    QFETCH(QString, format);
    QFETCH(QString, where);

    QTemporaryDir dir;
    QString path;
    if (where == "parent is a file") {
        write_file(dir.filePath("file"), "x");
        path = dir.filePath("file/out." + format);
    } else if (where == "missing folder") {
        path = dir.filePath("no/such/out." + format);
    } else if (where == "path is a folder") {
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        // The target is the folder itself.
        path = dir.filePath("folder");
    } else {
#ifdef Q_OS_UNIX
        // The superuser ignores folder permissions, so this case cannot fail there.
        if (geteuid() == 0)
            QSKIP("folder permissions do not bind the superuser");
#else
        QSKIP("read-only folders are checked on POSIX systems");
#endif
        QVERIFY(QDir(dir.path()).mkdir("locked"));
        // The owner may only read and enter the folder, so no file can be created in it.
        QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
        path = dir.filePath("locked/out." + format);
    }

    const QString failure = write(format, path, awkward_table());
    QVERIFY(!failure.isEmpty());
    // The message must name the path with native separators.
    QVERIFY2(failure.contains(QDir::toNativeSeparators(path)), qPrintable(failure));
    QVERIFY(!QFileInfo(path).isFile());
    // Owner write is given back to the locked folder so the temporary folder can be removed.
    QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A 40,000-character cell is over the 32,767 limit, so the export fails; the earlier file keeps
// its bytes and no other entry is left beside it.
void TestTableExport::failed_export_keeps_the_old_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("results.xlsx");
    write_file(path, "earlier export");

    ExportTable table{HEADERS, {{QString(40000, 'x'), "", "", "", "", ""}}};
    QVERIFY(!TableExport::write_xlsx(path, table).isEmpty());

    QCOMPARE(read_file(path), QByteArray("earlier export"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"results.xlsx"});
}

// A core application without widgets is enough, since nothing here is shown.
QTEST_GUILESS_MAIN(TestTableExport)
#include "tst_table_export.moc"
