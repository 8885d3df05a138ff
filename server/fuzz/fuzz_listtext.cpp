// The selection list text: a text that parses is canonical (formatting its keys gives
// it back), and any keys formatted parse back to themselves.
#include "services/appserver/ListText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<QStringList> keys = ListText::Parse(text, &error);
    if (keys && ListText::Format(*keys) != text)
        std::abort();
    if (!keys && error.isEmpty())
        std::abort();

    // The input cut at each NUL as a list of keys: it formats and parses back.
    const QStringList made = text.split(QChar(0));
    const std::optional<QStringList> back = ListText::Parse(ListText::Format(made), &error);
    if (!back || *back != made)
        std::abort();
    return 0;
}
