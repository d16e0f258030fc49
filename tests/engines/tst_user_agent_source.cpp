/*
 * Checks UserAgentSource: its built-in list of browser entries, its random draws, its text parser
 * and its behaviour when empty. Each entry pairs a Browser tag with a user-agent text. random()
 * draws any text, and random_chrome() draws only Chrome-tagged texts. parse() turns tab-separated
 * lines into entries. Draws are exercised from several threads at once on one const source.
 */
#include "engines/UserAgentSource.h"

#include <QSet>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class TestUserAgentSource : public QObject
{
    Q_OBJECT

private slots:
    void built_in_list_covers_browsers_and_systems();
    void draws_come_from_the_list();
    void parse_skips_comments_and_unknown_browsers();
    void empty_list_gives_empty_texts();
};

void TestUserAgentSource::built_in_list_covers_browsers_and_systems()
{
    const UserAgentSource source;
    QSet<int> browsers;
    QSet<QString> systems;
    for (const UserAgentSource::Entry &entry : source.entries()) {
        browsers.insert(int(entry.browser));
        // Every built-in text must open with the common "Mozilla/5.0 (" prefix; a failing text is
        // printed with the failure.
        QVERIFY2(entry.text.startsWith(QLatin1String("Mozilla/5.0 (")), qPrintable(entry.text));
        for (const char *system : {"Windows NT", "Macintosh", "Linux"}) {
            if (entry.text.contains(QLatin1String(system)))
                systems.insert(QLatin1String(system));
        }
        // The tag agrees with the text.
        switch (entry.browser) {
        case UserAgentSource::Browser::Chrome:
            // Edge texts carry "Chrome/" as well, so a Chrome tag is accepted only when "Edg/" is
            // absent.
            QVERIFY(entry.text.contains(QLatin1String("Chrome/")) && !entry.text.contains(QLatin1String("Edg/")));
            break;
        case UserAgentSource::Browser::Edge:
            QVERIFY(entry.text.contains(QLatin1String("Edg/")));
            break;
        case UserAgentSource::Browser::Firefox:
            QVERIFY(entry.text.contains(QLatin1String("Firefox/")));
            break;
        case UserAgentSource::Browser::Safari:
            // Safari is told apart by "Version/" with no "Chrome" anywhere, which rules out
            // Chromium-based texts that also mention Safari.
            QVERIFY(entry.text.contains(QLatin1String("Version/")) && !entry.text.contains(QLatin1String("Chrome")));
            break;
        }
    }
    // All four tags and all three system names must occur at least once; a list with no Linux
    // entry, for example, leaves systems at 2 and fails.
    QCOMPARE(browsers.size(), 4);
    QCOMPARE(systems.size(), 3);
}

void TestUserAgentSource::draws_come_from_the_list()
{
    const UserAgentSource source;
    QSet<QString> all;
    QSet<QString> chrome;
    for (const UserAgentSource::Entry &entry : source.entries()) {
        all.insert(entry.text);
        if (entry.browser == UserAgentSource::Browser::Chrome)
            chrome.insert(entry.text);
    }
    // Drawn from several threads at once; every draw is one of the list's texts.
    std::atomic<int> strays{0};
    QSet<QString> seen_any;
    std::mutex seen_mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const QString any = source.random();
                // A stray is either draw falling outside its set, so both random() and
                // random_chrome() run concurrently on the shared const source.
                if (!all.contains(any) || !chrome.contains(source.random_chrome()))
                    ++strays;
                // seen_any is a plain QSet shared by all four threads, so every insert holds the
                // mutex.
                std::lock_guard lock(seen_mutex);
                seen_any.insert(any);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(strays.load(), 0);
    // Across 800 draws more than one distinct text must appear, which a source that keeps
    // returning one entry would fail.
    QVERIFY(seen_any.size() > 1);
}

void TestUserAgentSource::parse_skips_comments_and_unknown_browsers()
{
    // Lines are split at the tab and both fields are trimmed. Comment and blank lines go, as do
    // the unknown "opera", "no tab here" with no tab, and "safari" with empty text. That leaves
    // two entries.
    const std::vector<UserAgentSource::Entry> entries = UserAgentSource::parse(
        QStringLiteral("# comment\n\nchrome\tUA one\n  firefox\t UA two \nopera\tUA three\nno tab here\nsafari\t\n"));
    QCOMPARE(entries.size(), size_t(2));
    QCOMPARE(entries[0].browser, UserAgentSource::Browser::Chrome);
    QCOMPARE(entries[0].text, QStringLiteral("UA one"));
    QCOMPARE(entries[1].browser, UserAgentSource::Browser::Firefox);
    QCOMPARE(entries[1].text, QStringLiteral("UA two"));
}

void TestUserAgentSource::empty_list_gives_empty_texts()
{
    const UserAgentSource none(std::vector<UserAgentSource::Entry>{});
    QVERIFY(none.random().isEmpty());
    // With a Firefox-only list, random() still has one text to give, but random_chrome() has no
    // Chrome entry and must return an empty string.
    const UserAgentSource firefox_only({{UserAgentSource::Browser::Firefox, QStringLiteral("F")}});
    QCOMPARE(firefox_only.random(), QStringLiteral("F"));
    QVERIFY(firefox_only.random_chrome().isEmpty());
}

QTEST_GUILESS_MAIN(TestUserAgentSource)
#include "tst_user_agent_source.moc"
