#include "proxies/ProxyPool.h"

#include <QtTest>

#include <map>

class TestProxyPool : public QObject
{
    Q_OBJECT

private slots:
    void empty_list_gives_nothing()
    {
        ProxyPool pool;
        QVERIFY(!pool.get_random_proxy());
        pool.replace({QStringLiteral("http://a:1")});
        pool.replace({});
        QVERIFY(!pool.get_random_proxy());
    }

    void one_entry_for_both_schemes_every_time()
    {
        ProxyPool pool;
        pool.replace({QStringLiteral("socks5h://user:pa%40ss@10.0.0.1:1080")});
        for (int i = 0; i < 100; ++i) {
            const auto mapping = pool.get_random_proxy();
            QVERIFY(mapping);
            QCOMPARE(mapping->http, QStringLiteral("socks5h://user:pa%40ss@10.0.0.1:1080"));
            QCOMPARE(mapping->https, mapping->http);
        }
    }

    void uniform_over_positions_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("four distinct") << QStringList{"http://a:1", "http://b:1", "http://c:1", "http://d:1"};
        QTest::newRow("a duplicate is drawn twice as often") << QStringList{"http://a:1", "http://b:1", "http://a:1"};
    }

    // 300 000 draws: a share strays from its expectation by more than 0.01 only with a chance
    // far below 1e-30 (over twelve standard deviations), so this cannot fail by bad luck.
    void uniform_over_positions()
    {
        QFETCH(QStringList, entries);
        ProxyPool pool;
        pool.replace(entries);
        constexpr int draws = 300000;
        std::map<QString, int> counts;
        for (int i = 0; i < draws; ++i)
            ++counts[pool.get_random_proxy()->http];
        for (const auto &[entry, count] : counts) {
            const double expected = double(entries.count(entry)) / entries.size();
            const double share = double(count) / draws;
            QVERIFY2(std::abs(share - expected) < 0.01,
                     qPrintable(QStringLiteral("%1: %2 instead of %3").arg(entry).arg(share).arg(expected)));
        }
        QCOMPARE(counts.size(), size_t(QSet<QString>(entries.begin(), entries.end()).size()));
    }
};

QTEST_APPLESS_MAIN(TestProxyPool)
#include "tst_proxy_pool.moc"
