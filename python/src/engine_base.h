// What a Python engine (_Scaler, _HdrScaler) holds besides its record: the
// shared state, the description of its outputs taken at init, and the
// accessors and bindings that go with them.
#ifndef TALLOWMERE_PYTHON_ENGINE_BASE_H
#define TALLOWMERE_PYTHON_ENGINE_BASE_H

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine_common.h"
#include "messages.h"

namespace tallowmere_python {

// Everything that must outlive the Python object while a view of its output
// planes exists: the record (whose planes the views show), its message log
// and the staging frame. The last owner frees the record.
template <typename Record, void (*free_record)(Record *)>
struct engine_state {
    Record record = {};
    message_log log;
    std::mutex run_mutex;  // one run at a time: the plan's scratch is shared
    staging_frame staging;

    engine_state() = default;
    engine_state(const engine_state &) = delete;
    engine_state &operator=(const engine_state &) = delete;
    ~engine_state() { free_record(&record); }
};

// State is the record with its log, run mutex and staging frame; it is
// shared by the engine, a run in progress and every view of its planes, and
// the last owner frees the record.
template <typename State>
class engine_base {
  public:
    void close() { state_.reset(); }
    bool closed() const { return !state_; }
    pybind11::list outputs() const { return pybind11::list(outputs_); }
    std::pair<int32_t, int32_t> effective_size() const { return effective_; }
    const std::string &tier() const { return tier_; }
    const std::vector<std::string> &warnings() const { return warnings_; }
    const std::vector<std::string> &rejected() const { return rejected_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    std::string repr() const {
        std::string text = std::string("<tallowmere.") + class_name_ + " " +
                           std::to_string(width_) + "x" + std::to_string(height_) + " ->";
        for (const std::string &name : output_names_) text += " " + name;
        text += closed() ? ", closed>" : ", " + tier_ + ">";
        return text;
    }

  protected:
    explicit engine_base(const char *class_name) : class_name_(class_name) {}

    // The state for one run; a close() meanwhile does not free it.
    std::shared_ptr<State> running_state() const {
        std::shared_ptr<State> state = state_;
        if (!state) throw pybind11::value_error(std::string("run on a closed ") + class_name_);
        return state;
    }

    // The base object of a run's views: it keeps the state alive.
    static pybind11::object view_owner(const std::shared_ptr<State> &state) {
        auto *keep = new std::shared_ptr<State>(state);
        return pybind11::capsule(
            keep, [](void *pointer) { delete static_cast<std::shared_ptr<State> *>(pointer); });
    }

    const char *class_name_;
    std::shared_ptr<State> state_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<std::string> output_names_;
    pybind11::list outputs_;
    pybind11::object planes_type_;
    std::vector<std::string> warnings_;
    std::vector<std::string> rejected_;
    std::string tier_;
    std::pair<int32_t, int32_t> effective_;
};

// The bindings every engine has; the caller adds its constructor.
template <typename Engine>
pybind11::class_<Engine> bind_engine(pybind11::module_ &module, const char *name) {
    pybind11::class_<Engine> engine(module, name);
    engine.def("run", &Engine::run)
        .def("close", &Engine::close)
        .def("__repr__", &Engine::repr)
        .def_property_readonly("outputs", &Engine::outputs)
        .def_property_readonly("effective_size", &Engine::effective_size)
        .def_property_readonly("tier", &Engine::tier)
        .def_property_readonly("warnings", &Engine::warnings)
        .def_property_readonly("rejected", &Engine::rejected)
        .def_property_readonly("closed", &Engine::closed)
        .def_property_readonly("width", &Engine::width)
        .def_property_readonly("height", &Engine::height);
    return engine;
}

}  // namespace tallowmere_python

#endif
