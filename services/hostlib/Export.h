/*
 * Marks symbols as exported when HOSTLIB_LIBRARY is defined, as imported otherwise.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(HOSTLIB_LIBRARY)
#  define HOSTLIB_EXPORT Q_DECL_EXPORT
#else
#  define HOSTLIB_EXPORT Q_DECL_IMPORT
#endif
