#pragma once

#include <QLatin1String>
#include <QStringView>

#include <array>
#include <string_view>

// Where a call of a method is answered: on the connection's own I/O thread, on a worker
// (it waits for a branch's lock or writes), or on a login worker (it checks a password:
// tens of milliseconds and 64 MiB each).
enum class TMethodRoute { Short, Long, Password };

// Who may call: anyone (the methods that open a session or tell a client how to), a
// caller with a login token when the server requires logins, or only with a token.
enum class TMethodAccess { Open, LoginWhenRequired, Session };

// One method of the server object, as client and server both read it.
struct TMethod
{
    std::string_view name;
    int minArgs;
    int maxArgs;
    TMethodRoute route;
    TMethodAccess access;
    bool branchFirst; // its first argument is the branch, checked against the caller's
    bool readOnly;    // writes nothing: a lost database connection lets it run again
};

namespace MethodTable {

using enum TMethodRoute;
using enum TMethodAccess;

// Handshake first: it lists the others. LoginExigido and RenovaLogin hold Login's name,
// so that their lines go to a worker like Login's (see the server's IsLongCall).
inline constexpr std::array Rows{
    TMethod{"Handshake", 0, 0, Short, Open, false, true},
    TMethod{"GetPesqProgServ", 5, 5, Short, LoginWhenRequired, true, true},
    // The request key is an optional eighth argument: callers of seven stay valid.
    TMethod{"GeraRequiProd", 7, 8, Long, LoginWhenRequired, true, false},
    TMethod{"GetGeracoes", 4, 4, Short, LoginWhenRequired, true, true},
    TMethod{"GetRequisicoesGeracao", 3, 3, Short, LoginWhenRequired, true, true},
    TMethod{"GetItensRequisicao", 3, 3, Short, LoginWhenRequired, true, true},
    TMethod{"GetItensGeracao", 4, 4, Short, LoginWhenRequired, true, true},
    TMethod{"EstornaGeracao", 2, 2, Long, LoginWhenRequired, true, false},
    TMethod{"LoginExigido", 0, 0, Long, Open, false, true},
    TMethod{"Login", 2, 2, Password, Open, false, false},
    TMethod{"RenovaLogin", 0, 0, Long, Session, false, false},
    TMethod{"Health", 0, 0, Short, Open, false, true},
};

// The row of a method named without the object's prefix; null for a name it lacks.
inline const TMethod *Find(QStringView name)
{
    for (const TMethod &m : Rows)
        if (name == QLatin1String(m.name.data(), qsizetype(m.name.size())))
            return &m;
    return nullptr;
}

} // namespace MethodTable
