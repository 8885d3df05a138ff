/*
 * Gives the three database members a name and a parent, links the database to the connection and
 * the transaction to the database, and passes the URL to the connection.
 */
#include "host/DtmDBGeral.h"

TdtmDBGeral::TdtmDBGeral(QObject *parent)
    : TDataModule(QStringLiteral("dtmDBGeral"), parent)
{
    adcGeral.setObjectName(QStringLiteral("adcGeral"));
    dtbGeral.setObjectName(QStringLiteral("dtbGeral"));
    ibtGeral.setObjectName(QStringLiteral("ibtGeral"));
    adcGeral.setParent(this);
    dtbGeral.setParent(this);
    ibtGeral.setParent(this);
    dtbGeral.setConnection(&adcGeral);
    ibtGeral.setDefaultDatabase(&dtbGeral);
}

TdtmDBGeral::~TdtmDBGeral()
{
    // Members, not children: Qt must not delete them a second time.
    ibtGeral.setParent(nullptr);
    dtbGeral.setParent(nullptr);
    adcGeral.setParent(nullptr);
}

void TdtmDBGeral::Open(const QString &url)
{
    // What the connection raises passes through to the caller.
    adcGeral.Open(url);
}
