#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

class QPagedPaintDevice;
class QWidget;
class TAppServer;
class TDataPacket;

// Generated requisitions as they are printed and exported, shared by the result screen
// and the history screen: loaded from the server, painted one sector's page at a time,
// saved as PDF or as a CSV of their items.

struct TPrintedItem
{
    QString product, name;
    qint64 quantity = 0;
};

struct TPrintedRequisition
{
    QString branch, branchName, airline /* SGCIA */, number, sector, sectorName, shift, shiftName;
    QDate production;
    QDateTime generatedAt;
    QString generatedBy;
    QList<TPrintedItem> items;
};

// A run's requisitions in number order, each with its items in product order, read
// page by page (GetRequisicoesGeracao, GetItensGeracao); the branch's name is read from
// FILIAL on the host's connection. Whole or nothing: the run, found by GetGeracoes among
// the branch's runs around `generatedAt` (its DTGERACAO), must stand and have made
// requisitions, and the lists must end where its counts say (QTREQUIPROD requisitions,
// QTITENS items each); otherwise, as when something cannot be read, raises an Exception
// with a Portuguese text (or the server's) that says why: undone, or changed meanwhile.
QList<TPrintedRequisition> LoadRunRequisitions(TAppServer &server, const QString &branch, const QString &runId,
                                               const QDateTime &generatedAt, const QString &generatedBy);

// The requisitions of a packet with the fields of GeraRequiProd's answer (the result
// screen's rows; GetRequisicoesGeracao's rows too), in the packet's order, each with its
// items (GetItensRequisicao, all pages); generated at their DTREQUIPRD. The branch's
// name and the errors as above.
QList<TPrintedRequisition> LoadRequisitions(TAppServer &server, const QString &branch, const TDataPacket &requisitions,
                                            const QString &generatedBy);

// One page per requisition, for its sector: a header (branch, airline, number, sector,
// production date, shift, when and by whom generated) and the table of its items;
// further pages, marked "(continua)" and numbered within the requisition, when the
// items do not fit. The device's page size and margins are kept as they are.
void PaintRequisitions(QPagedPaintDevice &device, const QList<TPrintedRequisition> &requisitions);

// PaintRequisitions into a PDF file (A4); false with a Portuguese text in *error when the
// file cannot be written.
bool SaveRequisitionsPdf(const QString &path, const QList<TPrintedRequisition> &requisitions, QString *error);

// The print preview, modal: printed or saved as PDF from there.
void PreviewRequisitions(QWidget *parent, const QList<TPrintedRequisition> &requisitions);

// One line per item under a header line: requisition, airline, sector (its name),
// production date (dd/mm/yyyy), shift (its name), product, name, quantity; UTF-8 with a BOM, ';'-separated, CRLF
// line ends, a field holding ';', '"' or a line break quoted with its quotes doubled.
// False with a Portuguese text in *error when the file cannot be written.
bool SaveItemsCsv(const QString &path, const QList<TPrintedRequisition> &requisitions, QString *error);
