#include "engines/UserAgentSource.h"

#include "app/TextLists.h"

#include <QFile>
#include <QRandomGenerator>

// Outside any namespace, as Q_INIT_RESOURCE requires: the list lives in a static library,
// whose resources are registered only when asked for.
static void register_user_agent_resource()
{
    Q_INIT_RESOURCE(user_agents);
}

namespace {

const std::vector<UserAgentSource::Entry> &built_in_entries()
{
    static const std::vector<UserAgentSource::Entry> entries = [] {
        register_user_agent_resource();
        QFile file(QStringLiteral(":/engines/user_agents.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return std::vector<UserAgentSource::Entry>{};
        return UserAgentSource::parse(QString::fromUtf8(file.readAll()));
    }();
    return entries;
}

QString draw(const std::vector<QString> &texts)
{
    if (texts.empty())
        return QString();
    return texts[QRandomGenerator::global()->bounded(static_cast<quint32>(texts.size()))];
}

} // namespace

UserAgentSource::UserAgentSource() : UserAgentSource(built_in_entries()) {}

UserAgentSource::UserAgentSource(std::vector<Entry> entries) : m_entries(std::move(entries))
{
    for (const Entry &entry : m_entries) {
        if (entry.browser == Browser::Chrome)
            m_chrome.push_back(entry.text);
    }
}

QString UserAgentSource::random() const
{
    if (m_entries.empty())
        return QString();
    return m_entries[QRandomGenerator::global()->bounded(static_cast<quint32>(m_entries.size()))].text;
}

QString UserAgentSource::random_chrome() const
{
    return draw(m_chrome);
}

std::vector<UserAgentSource::Entry> UserAgentSource::parse(const QString &text)
{
    static const std::pair<QLatin1String, Browser> names[] = {
        {QLatin1String("chrome"), Browser::Chrome},
        {QLatin1String("firefox"), Browser::Firefox},
        {QLatin1String("safari"), Browser::Safari},
        {QLatin1String("edge"), Browser::Edge},
    };
    std::vector<Entry> entries;
    for (const QString &line : split_lines(text)) {
        if (line.startsWith(u'#'))
            continue;
        const qsizetype tab = line.indexOf(u'\t');
        if (tab <= 0)
            continue;
        const QString browser = line.first(tab).trimmed();
        const QString agent = line.sliced(tab + 1).trimmed();
        if (agent.isEmpty())
            continue;
        for (const auto &[name, kind] : names) {
            if (browser == name) {
                entries.push_back({kind, agent});
                break;
            }
        }
    }
    return entries;
}
