#include "proxies/ProxyFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestProxyFile : public QObject
{
    Q_OBJECT

private slots:
    void written_with_platform_line_ends_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("unix_bytes");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("one line") << QStringLiteral("http://a:1") << QByteArray("http://a:1");
        QTest::newRow("lines, a blank one, no end after the last")
            << QStringLiteral("http://a:1\n\n http://b:2") << QByteArray("http://a:1\n\n http://b:2");
    }

    void written_with_platform_line_ends()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, unix_bytes);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("proxies.txt"));
        QString error;
        QVERIFY(ProxyFile::write(path, text, &error));
        QVERIFY(error.isEmpty());
#ifdef Q_OS_WIN
        unix_bytes.replace("\n", "\r\n");
#endif
        QCOMPARE(file_bytes(path), unix_bytes);
        // And back again.
        QCOMPARE(ProxyFile::read(path), std::optional<QString>(text));
    }

    void replaced_not_appended()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("proxies.txt"));
        QString error;
        QVERIFY(ProxyFile::write(path, QStringLiteral("http://a-much-longer-first-entry:1\nhttp://b:2"), &error));
        QVERIFY(ProxyFile::write(path, QStringLiteral("http://c:3"), &error));
        QCOMPARE(file_bytes(path), QByteArray("http://c:3"));
    }

    void absent_file_reads_as_nothing()
    {
        QTemporaryDir tmp;
        QVERIFY(!ProxyFile::read(tmp.filePath(QStringLiteral("proxies.txt"))));
        QVERIFY(!ProxyFile::read(tmp.path())); // a folder is no file either
    }
};

QTEST_APPLESS_MAIN(TestProxyFile)
#include "tst_proxy_file.moc"
