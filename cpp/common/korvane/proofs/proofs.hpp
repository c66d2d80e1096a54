// What stops a fix, and why: the proofs that the model field fixes ask for on the
// roads that fix a whole project (the fix pass of an analysis, the suggestions),
// before they edit.  The fix factories and the single-text road use no proof.
//
// - reasons.hpp: the reasons, and the `reason: path:line` text of a refused fix;
// - nodes.hpp, sites.hpp: reading syntax nodes as written, and finding a site again;
// - reach.hpp: which models a value may be, followed through the project;
// - call_targets.hpp: what a call's target does with the values it is given;
// - mappings.hpp, callers.hpp: the keys a mapping written into a call holds, and what
//   a function's callers pass;
// - model_options.hpp: the forms, filter sets and serializers that name a field;
// - field_writes.hpp: the write index, the facts gathered on the analysis's walk or
//   read from a module's tree;
// - null_reliance.hpp: the names of fields whose NULL code relies on;
// - project_reading.hpp: module trees, fixtures and unreadable modules;
// - stops.hpp: the first place that stops a fix, in path and line order;
// - empty_default.hpp (C2000), text_field.hpp (C2006): the proofs;
// - plan.hpp: what each module's fix task carries of the analysis's facts;
// - runpython_code.hpp, rerun_effects.hpp, sql_statements.hpp, reverse_code.hpp
//   (C8001): the code a migration's RunPython runs, what each of its nodes does on a
//   second run, and whether its forward code may run again after a rollback that did
//   nothing (the migrations module includes them alone: they read the migration and
//   the project code it calls, and need only reasons.hpp, nodes.hpp and
//   call_targets.hpp above).

#pragma once

#include <korvane/proofs/call_targets.hpp>
#include <korvane/proofs/empty_default.hpp>
#include <korvane/proofs/field_writes.hpp>
#include <korvane/proofs/nodes.hpp>
#include <korvane/proofs/null_reliance.hpp>
#include <korvane/proofs/plan.hpp>
#include <korvane/proofs/project_reading.hpp>
#include <korvane/proofs/reasons.hpp>
#include <korvane/proofs/stops.hpp>
#include <korvane/proofs/text_field.hpp>

#include <cstring>

namespace korvane::proofs {

// The proof of a fix by its finding's code; null for a code without one.
inline const Proof* proof_of(const char* code) {
    if (std::strcmp(code, "C2000") == 0) return &empty_default_proof();
    if (std::strcmp(code, "C2006") == 0) return &text_field_proof();
    return nullptr;
}

// The proofs a fixing road has put in use, and their answers so far: (code, field
// name, model) -> what stops the fix, or None.  Held by the module whose fixes ask.
class FieldProofs {
  public:
    // Until called with None, the fixes ask `stop`: `source` maps a field name (a
    // dict, or a callable) to the inputs of its proofs, (entries, modules to read[,
    // checks, the project's modules]).
    void use(py::object source) {
        source_ = source.is_none() ? py::object() : source;
        answers_ = py::dict();
        inputs_ = py::dict();
        facts_ = py::dict();
        memo_ = py::dict();
    }

    // The first place that stops the fix `code` of the field `name` of the model
    // class named `model` (None: any model with such a field), with why, or why its
    // proof failed; a null object when nothing does, or no proof is in use.
    py::object stop(const char* code, py::handle name, py::handle model) {
        const Proof* proof = proof_of(code);
        if (!proof || !source_ || !PyUnicode_Check(name.ptr())) return py::object();
        py::tuple key = py::make_tuple(py::str(code), name, model);
        PyObject* known = PyDict_GetItemWithError(answers_.ptr(), key.ptr());
        if (known) return known == Py_None ? py::object() : py::reinterpret_borrow<py::object>(known);
        if (PyErr_Occurred()) throw py::error_already_set();
        py::object source = source_;
        py::object answer;
        try {
            py::object inputs = inputs_for(name);
            answer = inputs.is_none() ? py::none() : first_stop(*proof, name, model, inputs, facts_, memo_);
        } catch (py::error_already_set& e) {
            // a proof that fails stops its fix alone, saying why
            if (!is_ordinary(e)) throw;
            answer = py::str("{}: {}: {}").format(kProofFailed, type_name(e.value()), e.value());
        }
        // the source may have been dropped meanwhile (a proof reading a module that fixes)
        if (source_.is(source)) answers_[key] = answer;
        return answer.is_none() ? py::object() : answer;
    }

  private:
    // The inputs of the proofs of fields named `name`, asked of the source once per
    // name: the fields of many models share a name, and the modules it names.
    py::object inputs_for(py::handle name) {
        PyObject* known = PyDict_GetItemWithError(inputs_.ptr(), name.ptr());
        if (known) return py::reinterpret_borrow<py::object>(known);
        if (PyErr_Occurred()) throw py::error_already_set();
        py::object source = source_;
        py::object inputs = PyDict_Check(source.ptr()) ? source.attr(KORVANE_NAME("get"))(name) : source(name);
        if (source_.is(source)) inputs_[name] = inputs;
        return inputs;
    }

    py::object source_;
    py::dict answers_;
    py::dict inputs_;  // field name -> the inputs of its proofs
    py::dict facts_;   // (module name, path) -> the facts of a module the proofs read now
    py::dict memo_;    // what following values through the project found
};

// The proofs of a project the suggestion road fixes, run from the project root: for a
// field name, the project's modules that may hold facts about it (read now), the
// fixtures that store null under it, and the project's modules for the callers of a
// function (named once a proof asks for them).
inline py::object project_source(py::object root, py::object module_paths) {
    py::dict texts;
    py::list named;
    py::object modules = py::cpp_function([module_paths, named]() mutable -> py::object {
        if (named.empty())
            for (py::handle path : module_paths) named.append(py::make_tuple(path, module_name_of(path)));
        return named;
    });
    return py::cpp_function([root, module_paths, texts, modules](py::object name) mutable -> py::object {
        py::list names;
        names.append(name);
        py::object read = modules_to_read(root, module_paths, names, texts).attr(KORVANE_NAME("get"))(name);
        py::list entries;
        py::object nulls = fixture_nulls(root, names).attr(KORVANE_NAME("get"))(name);
        if (!nulls.is_none())
            for (py::handle place : nulls) entries.append(fixture_entry(place[py::int_(0)], place[py::int_(1)]));
        return py::make_tuple(entries, read.is_none() ? py::list() : py::list(read), py::list(), modules);
    });
}

}  // namespace korvane::proofs
