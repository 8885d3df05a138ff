/*
 * Asks for user name and password and keeps asking until the login callback returns without
 * raising. Both the default button and the Enter key end in the overridden accept, which checks
 * the name, runs the callback and closes the dialog only on success. Cancelling goes straight to
 * reject and never calls the callback.
 */
#include "host/LoginDialog.h"

#include "platform/Exceptions.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TLoginDialog::TLoginDialog(TLogIn logIn, const QString &user, bool userFixed, QWidget *parent)
    : QDialog(parent)
    , m_tryLogIn(std::move(logIn))
    , m_user(new QLineEdit(user, this))
    , m_password(new QLineEdit(this))
    , m_error(new QLabel(this))
{
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(tr("Entrar"));
    setModal(true);
    m_user->setObjectName(QStringLiteral("edtUsuario"));
    m_user->setAccessibleName(tr("Usuário"));
    m_user->setReadOnly(userFixed);
    m_password->setObjectName(QStringLiteral("edtSenha"));
    m_password->setAccessibleName(tr("Senha"));
    m_password->setEchoMode(QLineEdit::Password);
    m_error->setObjectName(QStringLiteral("lblErro"));
    m_error->setAccessibleName(tr("Mensagem"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b00020;"));
    // Takes no room in the layout until accept has a message to show.
    m_error->hide();

    auto *buttons = new QDialogButtonBox(this);
    m_logIn = buttons->addButton(tr("Entrar"), QDialogButtonBox::AcceptRole);
    m_logIn->setObjectName(QStringLiteral("btnEntrar"));
    m_logIn->setDefault(true);
    QPushButton *cancel = buttons->addButton(tr("Cancelar"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancelar"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TLoginDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TLoginDialog::reject);

    auto *form = new QFormLayout;
    form->addRow(tr("Usuário:"), m_user);
    form->addRow(tr("Senha:"), m_password);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_error);
    layout->addWidget(buttons);
    (userFixed || !user.isEmpty() ? m_password : m_user)->setFocus();
}

void TLoginDialog::accept()
{
    // Spaces around the name are dropped, so a name of blanks counts as empty; the password is
    // sent exactly as typed.
    const QString user = m_user->text().trimmed();
    if (user.isEmpty()) {
        m_error->setText(tr("Informe o usuário."));
        m_error->show();
        m_user->setFocus();
        return;
    }
    try {
        // Runs while the dialog is still open. Only an Exception is turned into a message here;
        // the user name stays in its field for the next try.
        m_tryLogIn(user, m_password->text());
    } catch (const Exception &e) {
        m_error->setText(e.Message());
        m_error->show();
        m_password->clear();
        m_password->setFocus();
        return;
    }
    // The dialog object outlives its closing, so the field is emptied before the result is set.
    m_password->clear();
    QDialog::accept();
}
