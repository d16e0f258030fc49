#pragma once

#include "net/ProxyMapping.h"
#include "proxies/ProxyPool.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTextEdit;
class ProxyTester;

// The Proxies tab: the editable proxy list, its file, its test, and the random proxy for each
// scraping request.
class ProxyTab : public QWidget
{
    Q_OBJECT

public:
    // Builds the widgets and loads "proxies.txt" from the application data directory.
    ProxyTab();
    // Stops a running test before the widgets go.
    ~ProxyTab() override;

    QTextEdit *proxy_input = nullptr;
    QPushButton *save_btn = nullptr;
    QPushButton *test_btn = nullptr;
    QLabel *status_label = nullptr;

    void initUI();
    // Reads the file into the box and the saved list; failures leave both empty.
    void load_proxies();
    // Writes the box's text, trimmed as a whole, to the file and makes it the saved list.
    void save_proxies();
    // Tests the entries now in the box (saved or not) on a worker thread.
    void test_proxies();

    // A proxy from the saved list for one request, or nothing when the list is empty.
    // Callable from any thread at any time.
    std::optional<ProxyMapping> get_random_proxy() const;
    // The saved list. Callable from any thread.
    QStringList proxies() const;

private:
    void show_test_result(int working, int tested);

    ProxyPool m_pool;
    std::unique_ptr<ProxyTester> m_tester;
};
