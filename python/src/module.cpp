// The compiled half of the tallowmere package.
#include <pybind11/pybind11.h>

#include "scaler.h"
#include "tallowmere.h"

namespace py = pybind11;

PYBIND11_MODULE(_tallowmere, module) {
    module.doc() = "Bindings of libtallowmere; import the tallowmere package instead.";
    // The value types must exist before any binding creates one.
    py::module_::import("tallowmere._types");
    module.def(
        "version", [] { return std::string(fused_version()); },
        "The library's version, \"MAJOR.MINOR.PATCH\".");
    tallowmere_python::register_scaler(module);
    tallowmere_python::register_hdr_scaler(module);
}
