#pragma once
// The one place the interpreter's header is included. The build defines
// Py_LIMITED_API, so only the stable ABI is visible.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
