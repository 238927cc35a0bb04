// The library's messages, taken through its callback sink instead of being
// printed, and handed to Python as exceptions and warnings.
#ifndef TALLOWMERE_PYTHON_MESSAGES_H
#define TALLOWMERE_PYTHON_MESSAGES_H

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "tallowmere.h"

namespace tallowmere_python {

// Filled from whichever thread runs the record; the callback touches no
// Python state, so it is safe while the GIL is released.
struct message_log {
    std::vector<std::string> errors;    // level FUSED_LOG_ERROR
    std::vector<std::string> warnings;  // level FUSED_LOG_WARNING

    // A sink that appends to this log.
    fused_log_sink sink() {
        fused_log_sink sink = {};
        sink.mode = FUSED_LOG_CALLBACK;
        sink.callback = &message_log::append;
        sink.user_data = this;
        return sink;
    }

    static void append(int32_t level, const char *message, void *user_data) {
        // The library calls this through C; nothing may be thrown across it.
        try {
            std::string text(message ? message : "");
            if (!text.empty() && text.back() == '\n') text.pop_back();
            message_log *log = static_cast<message_log *>(user_data);
            (level == FUSED_LOG_ERROR ? log->errors : log->warnings).push_back(std::move(text));
        } catch (...) {
        }
    }

    void clear() {
        errors.clear();
        warnings.clear();
    }
};

// tallowmere._types, where the package's value types live.
inline pybind11::module_ python_types() {
    return pybind11::module_::import("tallowmere._types");
}

// Issues each message through warnings.warn as a TallowmereWarning (which
// raises when the warning filters turn it into an error), attributed to the
// caller of the package's Python method that called in here.
inline void issue_warnings(const std::vector<std::string> &messages) {
    if (messages.empty()) return;
    pybind11::object category = python_types().attr("TallowmereWarning");
    for (const std::string &message : messages)
        if (PyErr_WarnEx(category.ptr(), message.c_str(), 2) < 0)
            throw pybind11::error_already_set();
}

// Raises tallowmere.Error with the library's message and init result.
[[noreturn]] inline void raise_library_error(const message_log &log, int32_t code) {
    std::string message = log.errors.empty()
                              ? "tallowmere: init failed with code " + std::to_string(code)
                              : log.errors.back();
    pybind11::object error_type = python_types().attr("Error");
    pybind11::object error = error_type(message, code, pybind11::cast(log.warnings));
    PyErr_SetObject(error_type.ptr(), error.ptr());
    throw pybind11::error_already_set();
}

}  // namespace tallowmere_python

#endif
