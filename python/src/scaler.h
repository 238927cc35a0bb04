// The engines of tallowmere.Scaler (8-bit) and tallowmere.HdrScaler (10-bit).
#ifndef TALLOWMERE_PYTHON_SCALER_H
#define TALLOWMERE_PYTHON_SCALER_H

#include <pybind11/pybind11.h>

namespace tallowmere_python {

void register_scaler(pybind11::module_ &module);
void register_hdr_scaler(pybind11::module_ &module);

}  // namespace tallowmere_python

#endif
