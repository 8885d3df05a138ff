#pragma once

#include "services/appserver/DataPacket.h"

#include <functional>
#include <optional>

// A list method read a page at a time, each page asked after the key of the last row of
// the page before. One rule for every list: a page shorter than the method's page size
// (services/appserver/PageSizes.h, which the server keeps to) is the last, an empty one
// too; a page longer than that, or one that does not move past its start, is a wrong
// answer (it would never end); and where the caller knows how many rows the list has, a
// list that ends at another number is not taken as whole.
class TPagedList
{
public:
    // `keyFields`: the fields of a row the next page starts after, in order.
    TPagedList(const QString &method, int pageSize, const QStringList &keyFields);

    // Asks for the page after `after` (the first page: one empty text per key field).
    using TFetch = std::function<TDataPacket(const QStringList &after)>;

    bool IsLast(const TDataPacket &page) const;
    // Where the page after `page` starts: the key of its last row.
    QStringList After(const TDataPacket &page) const;

    // Every page from the first, in one packet.
    TDataPacket ReadAll(const TFetch &fetch) const;
    // The same, or none when the list does not end with `expected` rows.
    std::optional<TDataPacket> ReadAll(const TFetch &fetch, qsizetype expected) const;

private:
    QString m_method;
    int m_pageSize;
    QStringList m_keyFields;
};

// A reply to `method` that is not what the method answers.
[[noreturn]] void MalformedReply(const QString &method);
