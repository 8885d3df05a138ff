#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// Who is at the host: user name and password, sent to the server by `logIn`, which
// raises with the server's message when the login is refused. The dialog is accepted
// only once a login worked; a refusal is shown in it and the password typed again.
class TLoginDialog : public QDialog
{
    Q_OBJECT
public:
    using TLogIn = std::function<void(const QString &user, const QString &password)>;

    // `userFixed`: the user name is shown but not edited (logging in again, as the same
    // user, to go on with the screens' work).
    TLoginDialog(TLogIn logIn, const QString &user, bool userFixed, QWidget *parent = nullptr);

    QLineEdit *User() const { return m_user; }
    QLineEdit *Password() const { return m_password; }
    QLabel *Error() const { return m_error; }
    QPushButton *LogInButton() const { return m_logIn; }

public Q_SLOTS:
    void accept() override;

private:
    TLogIn m_tryLogIn;
    QLineEdit *m_user;
    QLineEdit *m_password;
    QLabel *m_error;
    QPushButton *m_logIn;
};
