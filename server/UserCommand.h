#pragma once

#include "server/Options.h"

// Runs `appserver user ...` on the database, its schema up to date: the exit code, 0
// when done, 1 with an English message on standard error when not. A password is read
// from the terminal with echo off, asked twice, or else as one line of standard input.
int RunUserCommand(const TUserCommand &command, const TDatabaseUrl &url);
