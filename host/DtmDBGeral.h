#pragma once

#include "services/hostlib/Database.h"

// The host's shared data module: the connection, database and transaction through which
// the modules' lookup queries read the tables ("dtmDBGeral.adcGeral", ...).
class TdtmDBGeral : public TDataModule
{
    Q_OBJECT
public:
    explicit TdtmDBGeral(QObject *parent = nullptr);
    ~TdtmDBGeral() override;

    // Opens the configured database; raises an Exception that says which and why.
    void Open(const QString &url);

    TADOConnection adcGeral;
    TIBDatabase dtbGeral;
    TIBTransaction ibtGeral;
};
