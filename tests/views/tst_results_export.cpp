#include "ExportReaders.h"
#include "MessageBoxAnswerer.h"
#include "views/ResultsTab.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray HEADER_LINE = "Business Name,Category,Address,Phone,Email,Website\r\n";

struct DialogCall
{
    QWidget *parent = nullptr;
    QString caption;
    QString dir;
    QString filter;
};

// A results view whose save dialog answers `path` and records how it was asked.
struct Fixture
{
    ResultsTab view;
    QList<DialogCall> dialog_calls;

    explicit Fixture(const QString &path)
    {
        view.save_file_dialog = [this, path](QWidget *parent, const QString &caption, const QString &dir,
                                             const QString &filter) {
            dialog_calls.append({parent, caption, dir, filter});
            return path;
        };
        view.add_result({"Acme, Inc.", "info@acme.test", "701-555-0100", "1 Main St, Fargo, ND", "Plumbers",
                         "plumbers", "Fargo, ND", "https://acme.test"});
        view.add_result({"Café \"Zürich\"", "", "", "Line 1\nLine 2", "", "", "", ""});
    }
};

// Chooses `format` in the format chooser and accepts every other box.
MessageBoxAnswerer::Answer choose(const QString &format)
{
    return [format](QMessageBox &box) {
        if (box.windowTitle() == "Export Format")
            MessageBoxAnswerer::click(format)(box);
        else
            MessageBoxAnswerer::accept_default(box);
    };
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestResultsExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void chooser_and_cancel_data();
    void chooser_and_cancel();
    void dialog_cancelled_data();
    void dialog_cancelled();
    void csv_export();
    void csv_export_of_an_empty_table();
    void excel_export();
    void too_long_cell_fails_and_keeps_the_old_file();
    void unwritable_path_data();
    void unwritable_path();
};

void TestResultsExport::chooser_and_cancel_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Escape key") << true;
}

void TestResultsExport::chooser_and_cancel()
{
    QFETCH(bool, escape);
    QTemporaryDir dir;
    Fixture f(dir.filePath("out.csv"));
    MessageBoxAnswerer answerer(escape ? MessageBoxAnswerer::press_escape() : MessageBoxAnswerer::click("Cancel"));

    QTest::mouseClick(f.view.export_btn, Qt::LeftButton);

    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.forced_closes, 0);
    const MessageBoxAnswerer::Box &chooser = answerer.boxes.first();
    QCOMPARE(chooser.title, QStringLiteral("Export Format"));
    QCOMPARE(chooser.text, QStringLiteral("Choose the export format:"));
    QCOMPARE(chooser.buttons, (QStringList{"CSV", "Excel", "Cancel"}));
    QCOMPARE(chooser.parent, nullptr);
    QVERIFY(f.dialog_calls.isEmpty());
    QVERIFY(!QFile::exists(dir.filePath("out.csv")));
}

void TestResultsExport::dialog_cancelled_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("filter");
    QTest::newRow("CSV") << "CSV" << "CSV Files (*.csv)";
    QTest::newRow("Excel") << "Excel" << "Excel Files (*.xlsx)";
}

void TestResultsExport::dialog_cancelled()
{
    QFETCH(QString, format);
    QFETCH(QString, filter);
    QTemporaryDir dir;
    Fixture f{QString()}; // the user cancels the save dialog
    MessageBoxAnswerer answerer(choose(format));

    f.view.export_data();

    QCOMPARE(f.dialog_calls.size(), 1);
    QCOMPARE(f.dialog_calls[0].parent, &f.view);
    QCOMPARE(f.dialog_calls[0].caption, QStringLiteral("Save File"));
    QCOMPARE(f.dialog_calls[0].dir, QString());
    QCOMPARE(f.dialog_calls[0].filter, filter);
    QCOMPARE(answerer.boxes.size(), 1); // the chooser only: no message
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

void TestResultsExport::csv_export()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("results"); // used as given: no extension added
    Fixture f(path);
    // An edited cell and a cell without an item.
    f.view.table->item(0, 1)->setText("Plumbing, Heating");
    delete f.view.table->takeItem(1, 5);
    MessageBoxAnswerer answerer(choose("CSV"));

    f.view.export_data();

    QCOMPARE(read_file(path), HEADER_LINE + "\"Acme, Inc.\",\"Plumbing, Heating\",\"1 Main St, Fargo, ND\","
                                            "701-555-0100,info@acme.test,https://acme.test\r\n"
                                            "\"Caf\xc3\xa9 \"\"Z\xc3\xbcrich\"\"\",,\"Line 1\nLine 2\",,,\r\n");
    QCOMPARE(answerer.boxes.size(), 2);
    const MessageBoxAnswerer::Box &done = answerer.boxes[1];
    QCOMPARE(done.title, QStringLiteral("Success"));
    QCOMPARE(done.text, QStringLiteral("Data exported successfully as CSV!"));
    QCOMPARE(done.icon, QMessageBox::Information);
    QCOMPARE(done.parent, &f.view);
    QCOMPARE(f.view.table->rowCount(), 2); // the view is unchanged
}

void TestResultsExport::csv_export_of_an_empty_table()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.csv");
    Fixture f(path);
    f.view.clear_table();
    MessageBoxAnswerer answerer(choose("CSV"));

    f.view.export_data();

    QCOMPARE(read_file(path), HEADER_LINE);
    QCOMPARE(answerer.boxes.value(1).title, QStringLiteral("Success"));
}

void TestResultsExport::excel_export()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("results.xlsx");
    Fixture f(path);
    MessageBoxAnswerer answerer(choose("Excel"));

    f.view.export_data();

    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.boxes[1].title, QStringLiteral("Success"));
    QCOMPARE(answerer.boxes[1].text, QStringLiteral("Data exported successfully as Excel!"));
    QCOMPARE(answerer.boxes[1].parent, &f.view);
    QString error;
    const ExportReaders::Workbook book = ExportReaders::read_xlsx(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(book.rows,
             (QList<QStringList>{{"Business Name", "Category", "Address", "Phone", "Email", "Website"},
                                 {"Acme, Inc.", "Plumbers", "1 Main St, Fargo, ND", "701-555-0100", "info@acme.test",
                                  "https://acme.test"},
                                 {"Café \"Zürich\"", "", "Line 1\nLine 2", "", "", ""}}));
}

void TestResultsExport::too_long_cell_fails_and_keeps_the_old_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("results.xlsx");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier export");
    }
    Fixture f(path);
    f.view.table->item(1, 2)->setText(QString(40000, 'a'));
    MessageBoxAnswerer answerer(choose("Excel"));

    f.view.export_data();

    QCOMPARE(answerer.boxes.size(), 2);
    const MessageBoxAnswerer::Box &failure = answerer.boxes[1];
    QCOMPARE(failure.title, QStringLiteral("Error"));
    QCOMPARE(failure.icon, QMessageBox::Critical);
    QCOMPARE(failure.parent, &f.view);
    QCOMPARE(failure.text, QStringLiteral("Failed to export data: row 2, column \"Address\" holds 40000 characters; a "
                                          "workbook cell holds at most 32767"));
    QCOMPARE(read_file(path), QByteArray("earlier export"));
}

void TestResultsExport::unwritable_path_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("CSV") << "CSV";
    QTest::newRow("Excel") << "Excel";
}

void TestResultsExport::unwritable_path()
{
    QFETCH(QString, format);
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/folder/out");
    Fixture f(path);
    MessageBoxAnswerer answerer(choose(format));

    f.view.export_data();

    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.boxes[1].title, QStringLiteral("Error"));
    QCOMPARE(answerer.boxes[1].icon, QMessageBox::Critical);
    QVERIFY2(answerer.boxes[1].text.startsWith("Failed to export data: "), qPrintable(answerer.boxes[1].text));
    QVERIFY2(answerer.boxes[1].text.contains(QDir::toNativeSeparators(path)), qPrintable(answerer.boxes[1].text));
    QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(TestResultsExport)
#include "tst_results_export.moc"
