#include "proxies/ProxyFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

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

    // The file system refuses the write part-way through, as when the disk fills up: the
    // previous file stays whole and nothing is left beside it.
    void failure_part_way_keeps_previous_file_data()
    {
        QTest::addColumn<QByteArray>("previous"); // empty: no file before
        QTest::newRow("previous file") << QByteArray("http://old:1\nhttp://old:2");
        QTest::newRow("no file before") << QByteArray();
    }

    void failure_part_way_keeps_previous_file()
    {
        QFETCH(QByteArray, previous);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("proxies.txt"));
        QString error;
        if (!previous.isEmpty())
            QVERIFY(ProxyFile::write(path, QString::fromLatin1(previous), &error));

        struct rlimit old_limit {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        struct rlimit small = old_limit;
        small.rlim_cur = 8; // files may not grow past 8 bytes
        auto *old_handler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = ProxyFile::write(path, QStringLiteral("http://new:1\n") + QString(200, QLatin1Char('x')), &error);
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);

        QVERIFY(!written);
        QCOMPARE(error, QString::fromLocal8Bit(std::strerror(EFBIG)));
        const QStringList left = QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden);
        if (previous.isEmpty()) {
            QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
        } else {
            QCOMPARE(left, QStringList{QStringLiteral("proxies.txt")});
            QCOMPARE(file_bytes(path), previous);
        }
    }

    void failure_to_create_leaves_no_file()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("missing/proxies.txt"));
        QString error;
        QVERIFY(!ProxyFile::write(path, QStringLiteral("http://a:1"), &error));
        QCOMPARE(error, QString::fromLocal8Bit(std::strerror(ENOENT)));
        QVERIFY(!QFile::exists(path));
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
