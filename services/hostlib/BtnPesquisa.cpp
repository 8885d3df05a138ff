#include "services/hostlib/BtnPesquisa.h"

#include "platform/DataSet.h"
#include "platform/EventGuard.h"
#include "platform/Exceptions.h"
#include "platform/MaskEdit.h"
#include "services/hostlib/Messages.h"
#include "services/hostlib/PesquisaLista.h"

#include <QApplication>
#include <QKeyEvent>

TBtnPesquisa::TBtnPesquisa(QWidget *parent)
    : TButtonFlat(parent)
{
    // What a screen reader says for a lookup button given neither a name nor a hint.
    setText(tr("Pesquisar"));
}

TBtnPesquisa::~TBtnPesquisa() = default;

void TBtnPesquisa::setAssociate(QWidget *control)
{
    if (m_associate)
        m_associate->removeEventFilter(this);
    m_associate = control;
    if (control)
        control->installEventFilter(this);
}

bool TBtnPesquisa::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_associate && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_F4 && isEnabled()) {
        Guard::Run([this] { Click(); });
        return true;
    }
    return TButtonFlat::eventFilter(watched, event);
}

void TBtnPesquisa::Click()
{
    // A lookup ends no editing: the focus it gives the associate, or that the checks of
    // its click give the control at fault, runs no exit check.
    TExitHold hold(this);
    if (m_dataSource && !OnClick)
        Pesquisa();
    else
        TButtonFlat::Click();
}

void TBtnPesquisa::Pesquisa()
{
    bool allow = true;
    if (OnBeforePesq)
        OnBeforePesq(this, allow);
    if (!allow)
        return;
    TDataSet *dataSet = m_dataSource ? m_dataSource->DataSet() : nullptr;
    if (!dataSet)
        throw EComponentError(tr("%1: a fonte de dados não tem conjunto de dados.").arg(objectName()));
    if (dataSet->IsEmpty()) {
        MensErro(m_emptyError, false);
        return;
    }
    TPesquisaDialog dialog(dataSet, m_title, false, QApplication::activeWindow());
    // The dialog opens on the row that is current now.
    dialog.SetCurrentRow(dataSet->RecNo() - 1);
    if (dialog.exec() != QDialog::Accepted || dialog.CurrentRow() < 0)
        return;
    dataSet->setRecNo(dialog.CurrentRow() + 1);
    if (m_associate && m_associate->isEnabled() && m_associate->isVisible())
        m_associate->setFocus();
    if (OnAfterPesq)
        OnAfterPesq(this);
}
