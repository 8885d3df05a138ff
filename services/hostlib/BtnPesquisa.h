#pragma once

#include "services/hostlib/ButtonFlat.h"

#include <QPointer>

#include <functional>

#include "platform/DataSet.h"

using TBeforePesqEvent = std::function<void(QObject *Sender, bool &Allow)>;

// The search button beside an edit. With a DataSource and no OnClick a click runs the
// search: OnBeforePesq (which may set Allow to false to stop, or prepare the dataset),
// then the single-pick search dialog titled Title over the data source's visible
// fields — or EmptyError as an error when the dataset has no rows — and, on OK,
// OnAfterPesq with the picked row current. Otherwise a click runs OnClick.
// Associate is the edit the button serves; it gets the focus back after a pick, and F4
// pressed on it clicks the button (the button itself never takes the focus, so this is
// how the keyboard reaches the search).
class HOSTLIB_EXPORT TBtnPesquisa : public TButtonFlat
{
    Q_OBJECT
public:
    explicit TBtnPesquisa(QWidget *parent = nullptr);
    ~TBtnPesquisa() override;

    TDataSource *DataSource() const { return m_dataSource; }
    void setDataSource(TDataSource *source) { m_dataSource = source; }
    QWidget *Associate() const { return m_associate; }
    void setAssociate(QWidget *control);
    QString Title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    QString EmptyError() const { return m_emptyError; }
    void setEmptyError(const QString &text) { m_emptyError = text; }

    void Click() override;

    TBeforePesqEvent OnBeforePesq;
    TNotifyEvent OnAfterPesq;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Pesquisa();

    QPointer<TDataSource> m_dataSource;
    QPointer<QWidget> m_associate;
    QString m_title;
    QString m_emptyError;
};
