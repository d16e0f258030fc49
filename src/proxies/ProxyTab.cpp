#include "proxies/ProxyTab.h"

#include "app/AppGlobals.h"
#include "app/TextLists.h"
#include "app/Theme.h"
#include "proxies/ProxyFile.h"
#include "proxies/ProxyTester.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <system_error>

ProxyTab::ProxyTab()
{
    initUI();
    load_proxies();
}

ProxyTab::~ProxyTab()
{
    // Cancelled first: once that returns the worker never posts its result, and the join
    // (bounded) makes sure it no longer runs when the widgets go.
    m_tester.reset();
}

void ProxyTab::initUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignTop);
    layout->setSpacing(15);

    auto *heading = new QLabel(QStringLiteral("Proxies (one per line):"), this);
    heading->setStyleSheet(Theme::HEADING_LABEL);
    layout->addWidget(heading);

    proxy_input = new QTextEdit(this);
    proxy_input->setAcceptRichText(false);
    proxy_input->setPlaceholderText(QStringLiteral("Enter proxies (one per line)\n"
                                                   "\n"
                                                   "Format:\n"
                                                   "http://username:password@ip:port\n"
                                                   "http://ip:port"));
    proxy_input->setMinimumHeight(300);
    proxy_input->setStyleSheet(Theme::TEXT_AREA);
    layout->addWidget(proxy_input);

    auto *buttons = new QHBoxLayout;
    save_btn = new QPushButton(QStringLiteral("Save Proxies"), this);
    save_btn->setStyleSheet(Theme::PROXY_BUTTON);
    connect(save_btn, &QPushButton::clicked, this, &ProxyTab::save_proxies);
    buttons->addWidget(save_btn);
    test_btn = new QPushButton(QStringLiteral("Test Proxies"), this);
    test_btn->setStyleSheet(Theme::PROXY_BUTTON);
    connect(test_btn, &QPushButton::clicked, this, &ProxyTab::test_proxies);
    buttons->addWidget(test_btn);
    layout->addLayout(buttons);

    status_label = new QLabel(this);
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setStyleSheet(Theme::PROXY_STATUS_LABEL);
    layout->addWidget(status_label);
}

void ProxyTab::load_proxies()
{
    const std::optional<QString> text = ProxyFile::read(ProxyFile::default_path());
    if (!text)
        return;
    proxy_input->setPlainText(*text);
    m_pool.replace(split_lines(*text));
}

void ProxyTab::save_proxies()
{
    const QString text = proxy_input->toPlainText().trimmed();
    QString error;
    if (!ProxyFile::write(ProxyFile::default_path(), text, &error)) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Failed to save proxies: ") + error);
        return;
    }
    m_pool.replace(split_lines(text));
    status_label->setText(QStringLiteral("Proxies saved successfully!"));
    // Precise: a coarse timer of this length may fire up to 5 % early.
    QTimer::singleShot(3000, Qt::PreciseTimer, this, [this] { status_label->setText(QString()); });
}

void ProxyTab::test_proxies()
{
    const QStringList entries = split_lines(proxy_input->toPlainText());
    if (entries.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("No proxies to test"));
        return;
    }

    test_btn->setEnabled(false);
    status_label->setText(QStringLiteral("Testing proxies..."));

    // The previous worker has reported already (the button was disabled until then); this
    // join only collects it.
    m_tester = std::make_unique<ProxyTester>(entries);
    try {
        m_tester->start([this](int working, int tested) {
            QMetaObject::invokeMethod(
                this, [this, working, tested] { show_test_result(working, tested); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error &e) {
        debug_log(QStringLiteral("Could not start the proxy test: ") + QString::fromLocal8Bit(e.what()));
        m_tester.reset();
        status_label->clear();
        test_btn->setEnabled(true);
    }
}

void ProxyTab::show_test_result(int working, int tested)
{
    status_label->setText(QStringLiteral("Working proxies: %1/%2").arg(working).arg(tested));
    test_btn->setEnabled(true);
}

std::optional<ProxyMapping> ProxyTab::get_random_proxy() const
{
    return m_pool.get_random_proxy();
}

QStringList ProxyTab::proxies() const
{
    return *m_pool.entries();
}
