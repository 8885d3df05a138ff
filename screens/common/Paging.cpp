/*
 * Reads a list page by page through a caller's fetch function and joins the rows into one packet.
 * ReadAll appends each page, stops when IsLast says so, and otherwise takes the next start key
 * from After. Replies that break the paging rules end in an exception from MalformedReply.
 */
#include "screens/common/Paging.h"

#include "platform/Exceptions.h"

#include <QCoreApplication>

#include <algorithm>

TPagedList::TPagedList(const QString &method, int pageSize, const QStringList &keyFields)
    : m_method(method)
    , m_pageSize(pageSize)
    , m_keyFields(keyFields)
{
}

bool TPagedList::IsLast(const TDataPacket &page) const
{
    if (page.rows.size() > m_pageSize)
        MalformedReply(m_method);
    // A full page is not taken as the end: with a page size of 50, a list of 100 rows takes three
    // fetches, of 50, 50 and 0 rows.
    return page.rows.size() < m_pageSize;
}

QStringList TPagedList::After(const TDataPacket &page) const
{
    if (page.rows.isEmpty())
        MalformedReply(m_method);
    QStringList key;
    for (const QString &field : m_keyFields) {
        const int column = page.IndexOf(field);
        if (column < 0)
            MalformedReply(m_method);
        key << page.rows.last().value(column).toString();
    }
    return key;
}

TDataPacket TPagedList::ReadAll(const TFetch &fetch) const
{
    TDataPacket all;
    QStringList after(m_keyFields.size());
    for (bool first = true;; first = false) {
        const TDataPacket page = fetch(after);
        if (first)
            all.fields = page.fields;
        all.rows += page.rows;
        if (IsLast(page))
            return all;
        const QStringList next = After(page);
        // Keys must grow strictly, compared field by field as text, which keeps the loop from
        // repeating a page. A repeated key is refused, and so is "10" after "9".
        if (!std::lexicographical_compare(after.cbegin(), after.cend(), next.cbegin(), next.cend()))
            MalformedReply(m_method);
        after = next;
    }
}

std::optional<TDataPacket> TPagedList::ReadAll(const TFetch &fetch, qsizetype expected) const
{
    TDataPacket all = ReadAll(fetch);
    if (all.rows.size() != expected)
        return std::nullopt;
    return all;
}

void MalformedReply(const QString &method)
{
    // In the print's context, whose catalogue the host loads for either module.
    throw Exception(QCoreApplication::translate("RequisitionPrint", "Resposta inválida do servidor a %1.").arg(method));
}
