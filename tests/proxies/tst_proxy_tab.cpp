#include "app/Theme.h"
#include "proxies/ProxyFile.h"
#include "proxies/ProxyTab.h"

#include "FakePlatform.h"
#include "MessageBoxAnswerer.h"

#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

mode_t file_mode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

} // namespace

class TestProxyTab : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::shared_ptr<FakePlatform> m_fake = std::make_shared<FakePlatform>();
    std::unique_ptr<ScopedPlatform> m_scope;
    QString m_dir;
    QString m_file;

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_fake->data_dir = m_tmp.path();
        m_scope = std::make_unique<ScopedPlatform>(m_fake);
        m_dir = m_tmp.filePath(QStringLiteral("Kestrune"));
        m_file = QDir(m_dir).filePath(QStringLiteral("proxies.txt"));
        QCOMPARE(ProxyFile::default_path(), m_file);
    }

    void init()
    {
        // A fresh application data directory for every test.
        QFile::remove(m_dir);
        QDir(m_dir).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir));
    }

    void built_widgets()
    {
        ProxyTab tab;
        auto *layout = qobject_cast<QVBoxLayout *>(tab.layout());
        QVERIFY(layout);
        QCOMPARE(layout->spacing(), 15);
        QCOMPARE(layout->alignment(), Qt::AlignTop);
        QCOMPARE(layout->count(), 4);

        auto *heading = qobject_cast<QLabel *>(layout->itemAt(0)->widget());
        QVERIFY(heading);
        QCOMPARE(heading->text(), QStringLiteral("Proxies (one per line):"));
        QCOMPARE(heading->styleSheet(), Theme::HEADING_LABEL);

        QCOMPARE(layout->itemAt(1)->widget(), tab.proxy_input);
        QCOMPARE(tab.proxy_input->placeholderText(),
                 QStringLiteral("Enter proxies (one per line)\n\nFormat:\nhttp://username:password@ip:port\nhttp://ip:port"));
        QCOMPARE(tab.proxy_input->minimumHeight(), 300);
        QCOMPARE(tab.proxy_input->styleSheet(), Theme::TEXT_AREA);

        auto *row = qobject_cast<QHBoxLayout *>(layout->itemAt(2)->layout());
        QVERIFY(row);
        QCOMPARE(row->count(), 2);
        QCOMPARE(row->itemAt(0)->widget(), tab.save_btn);
        QCOMPARE(row->itemAt(1)->widget(), tab.test_btn);
        QCOMPARE(tab.save_btn->text(), QStringLiteral("Save Proxies"));
        QCOMPARE(tab.test_btn->text(), QStringLiteral("Test Proxies"));
        QCOMPARE(tab.save_btn->styleSheet(), Theme::PROXY_BUTTON);
        QCOMPARE(tab.test_btn->styleSheet(), Theme::PROXY_BUTTON);
        QVERIFY(tab.test_btn->isEnabled());

        QCOMPARE(layout->itemAt(3)->widget(), tab.status_label);
        QVERIFY(tab.status_label->text().isEmpty());
        QCOMPARE(tab.status_label->alignment(), Qt::AlignCenter);
        QCOMPARE(tab.status_label->styleSheet(), Theme::PROXY_STATUS_LABEL);
    }

    void load_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("saved");

        const QStringList two{QStringLiteral("http://u:p@10.0.0.1:8080"), QStringLiteral("http://10.0.0.2:3128")};
        QTest::newRow("no file") << false << QByteArray() << QString() << QStringList();
        QTest::newRow("empty file") << true << QByteArray() << QString() << QStringList();
        QTest::newRow("spaces and a blank line kept in the box")
            << true << QByteArray("  http://u:p@10.0.0.1:8080 \t\n\nhttp://10.0.0.2:3128")
            << QStringLiteral("  http://u:p@10.0.0.1:8080 \t\n\nhttp://10.0.0.2:3128") << two;
        QTest::newRow("CR LF") << true << QByteArray("http://u:p@10.0.0.1:8080\r\n\r\nhttp://10.0.0.2:3128\r\n")
                               << QStringLiteral("http://u:p@10.0.0.1:8080\n\nhttp://10.0.0.2:3128\n") << two;
        QTest::newRow("CR") << true << QByteArray("http://u:p@10.0.0.1:8080\rhttp://10.0.0.2:3128")
                            << QStringLiteral("http://u:p@10.0.0.1:8080\nhttp://10.0.0.2:3128") << two;
        QTest::newRow("duplicates kept in order")
            << true << QByteArray("http://b:1\nhttp://a:1\nhttp://b:1")
            << QStringLiteral("http://b:1\nhttp://a:1\nhttp://b:1")
            << QStringList{QStringLiteral("http://b:1"), QStringLiteral("http://a:1"), QStringLiteral("http://b:1")};
        QTest::newRow("undecodable text is ignored") << true << QByteArray("http://a:1\n\xff\xfe\x80\n") << QString()
                                                     << QStringList();
    }

    void load()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QFETCH(QStringList, saved);
        if (present)
            write_bytes(m_file, bytes);

        MessageBoxAnswerer answerer;
        ProxyTab tab;
        QCOMPARE(tab.proxy_input->toPlainText(), shown);
        QCOMPARE(tab.proxies(), saved);
        QCOMPARE(tab.get_random_proxy().has_value(), !saved.isEmpty());
        QVERIFY(tab.status_label->text().isEmpty());
        QVERIFY(answerer.boxes.empty());
    }

    void load_without_data_directory()
    {
        QVERIFY(QDir(m_dir).removeRecursively());
        ProxyTab tab;
        QVERIFY(tab.proxy_input->toPlainText().isEmpty());
        QVERIFY(!tab.get_random_proxy());
    }

    void save_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QStringList>("saved");

        QTest::newRow("trimmed as a whole, inner blanks kept")
            << QStringLiteral("\n  http://u:p@10.0.0.1:8080  \n\n http://10.0.0.2:3128\n\n  ")
            << QByteArray("http://u:p@10.0.0.1:8080  \n\n http://10.0.0.2:3128")
            << QStringList{QStringLiteral("http://u:p@10.0.0.1:8080"), QStringLiteral("http://10.0.0.2:3128")};
        QTest::newRow("only blanks empties the list") << QStringLiteral("   \n\n \t \n") << QByteArray() << QStringList();
        QTest::newRow("socks entries") << QStringLiteral("socks5://u:p@10.0.0.1:1080\nsocks5h://10.0.0.2:1080")
                                       << QByteArray("socks5://u:p@10.0.0.1:1080\nsocks5h://10.0.0.2:1080")
                                       << QStringList{QStringLiteral("socks5://u:p@10.0.0.1:1080"),
                                                      QStringLiteral("socks5h://10.0.0.2:1080")};
    }

    void save()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, written);
        QFETCH(QStringList, saved);
        write_bytes(m_file, "http://old:1");

        ProxyTab tab;
        QCOMPARE(tab.proxies(), QStringList{QStringLiteral("http://old:1")});
        tab.proxy_input->setPlainText(typed);
        MessageBoxAnswerer answerer;
        tab.save_btn->click();

        QCOMPARE(file_bytes(m_file), written);
        QCOMPARE(tab.proxies(), saved);
        QCOMPARE(tab.get_random_proxy().has_value(), !saved.isEmpty());
        QCOMPARE(tab.proxy_input->toPlainText(), typed);
        QCOMPARE(tab.status_label->text(), QStringLiteral("Proxies saved successfully!"));
        QVERIFY(answerer.boxes.empty());
    }

    void saved_file_is_private_data()
    {
        QTest::addColumn<int>("old_mode"); // -1: no file before
        QTest::newRow("new file") << -1;
        QTest::newRow("old file readable by all") << 0644;
        QTest::newRow("old file writable by all") << 0666;
    }

    void saved_file_is_private()
    {
        QFETCH(int, old_mode);
        if (old_mode >= 0) {
            write_bytes(m_file, "http://old:1");
            QCOMPARE(::chmod(QFile::encodeName(m_file).constData(), mode_t(old_mode)), 0);
        }
        ProxyTab tab;
        tab.proxy_input->setPlainText(QStringLiteral("http://u:secret@10.0.0.1:8080"));
        tab.save_proxies();
        QCOMPARE(file_bytes(m_file), QByteArray("http://u:secret@10.0.0.1:8080"));
        QCOMPARE(file_mode(m_file), mode_t(0600));
        // Nothing else is left beside it.
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("proxies.txt")});
    }

    void status_cleared_three_seconds_after_save()
    {
        ProxyTab tab;
        tab.proxy_input->setPlainText(QStringLiteral("http://10.0.0.1:8080"));
        QElapsedTimer clock;
        clock.start();
        tab.save_proxies();
        // The clear comes whatever the label shows by then.
        tab.status_label->setText(QStringLiteral("Testing proxies..."));
        QTRY_VERIFY_WITH_TIMEOUT(tab.status_label->text().isEmpty(), 5000);
        QVERIFY(clock.elapsed() >= 2900);
    }

    void failed_save()
    {
        write_bytes(m_file, "http://old:1\nhttp://old:2");
        ProxyTab tab;
        const QStringList before = tab.proxies();
        QCOMPARE(before.size(), 2);
        tab.status_label->setText(QStringLiteral("unchanged"));
        tab.proxy_input->setPlainText(QStringLiteral("http://new:1"));

        // The data directory has become a file.
        QVERIFY(QDir(m_dir).removeRecursively());
        write_bytes(m_dir, "a file where the folder belongs");
        MessageBoxAnswerer answerer;
        tab.save_proxies();

        QCOMPARE(int(answerer.boxes.size()), 1);
        const MessageBoxAnswerer::Box &box = answerer.boxes.front();
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.parent, static_cast<QWidget *>(&tab));
        QCOMPARE(box.text, QStringLiteral("Failed to save proxies: ") + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
        QCOMPARE(tab.proxies(), before);
        QCOMPARE(tab.status_label->text(), QStringLiteral("unchanged"));
        QCOMPARE(tab.proxy_input->toPlainText(), QStringLiteral("http://new:1"));
    }

    void unsaved_text_is_not_drawn()
    {
        write_bytes(m_file, "http://saved:1");
        ProxyTab tab;
        tab.proxy_input->setPlainText(QStringLiteral("http://typed:1\nhttp://typed:2"));
        for (int i = 0; i < 50; ++i)
            QCOMPARE(tab.get_random_proxy(), ProxyMapping::both(QStringLiteral("http://saved:1")));
    }

    void nothing_to_test_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty box") << QString();
        QTest::newRow("only blank lines") << QStringLiteral("\n  \n\t\n");
    }

    void nothing_to_test()
    {
        QFETCH(QString, typed);
        // A saved list does not count: the test takes the box.
        write_bytes(m_file, "http://saved:1");
        ProxyTab tab;
        tab.proxy_input->setPlainText(typed);
        MessageBoxAnswerer answerer;
        tab.test_btn->click();
        QCOMPARE(int(answerer.boxes.size()), 1);
        QCOMPARE(answerer.boxes.front().title, QStringLiteral("Warning"));
        QCOMPARE(answerer.boxes.front().text, QStringLiteral("No proxies to test"));
        QCOMPARE(answerer.boxes.front().icon, QMessageBox::Warning);
        QCOMPARE(answerer.boxes.front().parent, static_cast<QWidget *>(&tab));
        QVERIFY(tab.test_btn->isEnabled());
        QVERIFY(tab.status_label->text().isEmpty());
    }

    // Engine threads draw while the GUI saves: every draw and every look at the list sees one
    // whole saved list, never a mixture of two.
    void draws_during_saves_see_whole_lists()
    {
        const QStringList first{QStringLiteral("http://a:1"), QStringLiteral("http://a:2"), QStringLiteral("http://a:3")};
        const QStringList second{QStringLiteral("socks5://b:1"), QStringLiteral("socks5://b:2"), QStringLiteral("socks5://b:3"),
                                 QStringLiteral("socks5://b:4"), QStringLiteral("socks5://b:5")};
        const QSet<QString> known = QSet<QString>(first.begin(), first.end()) + QSet<QString>(second.begin(), second.end());

        ProxyTab tab;
        std::atomic<bool> stop{false};
        std::atomic<int> bad{0};
        std::atomic<long> draws{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 6; ++t) {
            readers.emplace_back([&, t] {
                while (!stop.load(std::memory_order_acquire)) {
                    if (t % 2 == 0) {
                        const QStringList seen = tab.proxies();
                        if (!seen.isEmpty() && seen != first && seen != second)
                            ++bad;
                    } else if (const auto mapping = tab.get_random_proxy()) {
                        if (mapping->http != mapping->https || !known.contains(mapping->http))
                            ++bad;
                    }
                    ++draws;
                }
            });
        }
        for (int i = 0; i < 200; ++i) {
            tab.proxy_input->setPlainText((i % 2 ? second : first).join(QLatin1Char('\n')));
            tab.save_proxies();
            QCOMPARE(tab.proxies(), i % 2 ? second : first);
        }
        stop.store(true, std::memory_order_release);
        for (std::thread &reader : readers)
            reader.join();
        QCOMPARE(bad.load(), 0);
        QVERIFY(draws.load() > 0);
    }
};

QTEST_MAIN(TestProxyTab)
#include "tst_proxy_tab.moc"
