#pragma once

#include <QHash>
#include <QString>

#include <mutex>

// Connections open per client address, of every thread: the listening thread counts a
// client that connects itself as it accepts it, an I/O thread one behind a balancer once
// the balancer's header has named it. An empty address is counted nowhere.
class TAddressCount
{
public:
    explicit TAddressCount(int limit)
        : m_limit(limit)
    {
    }

    // False, counting nothing, when the address holds its share already.
    bool Take(const QString &address)
    {
        if (address.isEmpty())
            return true;
        const std::lock_guard lock(m_mutex);
        int &open = m_open[address];
        if (open >= m_limit) {
            if (open == 0)
                m_open.remove(address);
            return false;
        }
        ++open;
        return true;
    }

    void Release(const QString &address)
    {
        if (address.isEmpty())
            return;
        const std::lock_guard lock(m_mutex);
        const auto it = m_open.find(address);
        if (it != m_open.end() && --*it <= 0)
            m_open.erase(it);
    }

private:
    const int m_limit;
    std::mutex m_mutex;
    QHash<QString, int> m_open;
};
