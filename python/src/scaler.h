// tallowmere.Scaler: the 8-bit scaler from Python.
#ifndef TALLOWMERE_PYTHON_SCALER_H
#define TALLOWMERE_PYTHON_SCALER_H

#include <pybind11/pybind11.h>

namespace tallowmere_python {

void register_scaler(pybind11::module_ &module);

// The Python integer as an int32, or TypeError (not an integer) / ValueError
// (out of range) naming the argument.
int32_t int32_argument(pybind11::handle value, const char *name);

}  // namespace tallowmere_python

#endif
