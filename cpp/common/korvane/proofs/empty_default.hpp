// Whether a nullable string field may default to the empty text: the proof that the
// fix of a nullable string field (C2000) asks for before it edits, on the roads that
// fix a project (the fix pass, the suggestions).
//
// The fix is made only when nothing in the project stops it:
// - no call that stores into the field's model (call_targets.hpp) writes under its
//   name a value that may be None, and no lookup of that model looks it up by one
//   (`expects None`); a mapping of unknown keys written into such a call may hold it;
// - no attribute of its name of an object that may be one of the model's is given a
//   value that may be None;
// - no code expects its None (a comparison with None, a test's assertion);
// - no serializer of the project that lists it accepts its null from clients;
// - no fixture stores null under its name, no unique set names it and no module the
//   analysis could not read names it.
// A value is shown never to be None as written (a string literal, an f-string) or by
// inference (text or number values only); what cannot be shown counts as stopping it.
#pragma once

#include <korvane/proofs/call_targets.hpp>
#include <korvane/proofs/callers.hpp>
#include <korvane/proofs/model_options.hpp>
#include <korvane/proofs/stops.hpp>

namespace korvane::proofs {

namespace empty_default_detail {

// The builtin types of values that are never None.
constexpr const char* kScalarTypes[] = {"builtins.str", "builtins.int", "builtins.float", "builtins.bool"};

// Whether one inferred value is a constant other than None, or an instance of a
// builtin text or number type.
inline bool is_scalar_value(py::handle value) {
    if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Const")))
        return !value.attr(KORVANE_NAME("value")).is_none();
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid.bases", "Instance"))) return false;
    return is_one_of(value.attr(KORVANE_NAME("pytype"))(), kScalarTypes);
}

// Whether inference shows that a value is never None: every value it infers is a
// constant other than None, or an instance of a builtin text or number type.
inline bool infers_never_none(py::handle node) {
    try {
        int seen = 0;
        py::object uninferable = KORVANE_IMPORTED("astroid", "Uninferable");
        for (py::handle value : node.attr(KORVANE_NAME("infer"))()) {
            if (++seen > kMostValues || value.is(uninferable)) return false;
            if (!is_scalar_value(value)) return false;
        }
        return seen > 0;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return false;
    }
}

inline bool is_never_none(py::handle node) { return never_none_as_written(node) || infers_never_none(node); }

// The reasons and kinds of site this proof reads.
inline bool reads(py::handle reason, py::handle site) {
    if (site.is_none())
        return is_text(reason, kStoresNone) || is_text(reason, kExpectsNone) || is_text(reason, kUniqueSet) ||
               is_text(reason, kFixtureNull) || is_text(reason, kUnreadable);
    for (const char* kind : {"keyword", "dict", "item", "mapping", "param", "attribute", "setattr", "class"})
        if (kind_is(site, kind)) return true;
    return false;
}

inline const char* unknown(py::handle) { return kStoresNone; }

// A serializer of the project that includes the field, in its `fields` or by leaving
// it out of `exclude`, without a field of its own for it nor listing it read-only:
// while the field is nullable, it takes null from clients and stores it.
inline const char* serializer_stop(py::handle assign, py::handle name, py::handle model) {
    py::object owner;
    Options options = class_options(assign, owner);
    if (fields_kind(owner) != FieldsKind::kSerializer || !names_model(options, name, model) ||
        !includes(options, name) || declares(owner, name) || lists(options, "read_only_fields", name))
        return nullptr;
    return kStoresNone;
}

// The value a call's site writes: its keyword's, an item of the display its keyword
// gives, or an item of a mapping built before it (found by its own span); null where
// it is not found again.
inline py::object written_value(py::handle tree, py::handle call, py::handle site) {
    if (kind_is(site, "item")) return site_value(tree, site);
    py::object keyword = site_keyword(call, site);
    if (!keyword) return py::object();
    py::object value = keyword.attr(KORVANE_NAME("value"));
    if (kind_is(site, "keyword")) return value;
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Dict"))) return py::object();
    py::object key = site_item(site, kSiteKey);
    for (py::handle item : value.attr(KORVANE_NAME("items"))) {
        py::object written = item[py::int_(0)];
        if (is_str_const(written) && equals(written.attr(KORVANE_NAME("value")), key)) return item[py::int_(1)];
    }
    return py::object();
}

// A write into an attribute: of an object that may be one of the model's, a value
// that may be None.
inline const char* attribute_stop(const Reading& reading, py::handle node, py::handle site, py::handle name,
                                  py::handle model) {
    if (kind_is(site, "setattr")) {
        py::list args = list_of(node.attr(KORVANE_NAME("args")));
        if (PyList_GET_SIZE(args.ptr()) != 3) return kLostPlace;
        if (is_never_none(args[2])) return nullptr;
        return concerns(attribute_target(args[0], reading.mixed_in), name, model) ? kStoresNone : nullptr;
    }
    py::object parent = node.attr(KORVANE_NAME("parent"));
    bool assigned = korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Assign")) ||
                    korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "AnnAssign"));
    if (assigned ? is_never_none(parent.attr(KORVANE_NAME("value"))) : infers_never_none(node)) return nullptr;
    return concerns(attribute_target(node.attr(KORVANE_NAME("expr")), reading.mixed_in), name, model) ? kStoresNone
                                                                                                     : nullptr;
}

inline const char* stops_at(Reading& reading, py::handle tree, py::handle site, py::handle name,
                            py::handle model) try {
    py::object node = located(tree, site);
    if (!node) return kLostPlace;
    if (kind_is(site, "class")) return serializer_stop(node, name, model);
    if (kind_is(site, "attribute") || kind_is(site, "setattr")) return attribute_stop(reading, node, site, name, model);
    if (!kind_is(site, "mapping")) {  // a mapping's keys are not known, nor its values
        py::object value = written_value(tree, node, site);
        if (!value) return kLostPlace;
        if (is_never_none(value)) return nullptr;
    }
    Target target = call_target(node);
    if (!concerns(target, name, model)) return nullptr;
    return target.kind == Target::kLookup ? kExpectsNone : kStoresNone;
} catch (py::error_already_set& e) {
    if (!is_ordinary(e)) throw;
    return kStoresNone;
}

// The entries a parameter's site stands for, added to `kept`: where the call it is
// written into concerns the field, what the function's callers pass under the field's
// name that may be None, each at its caller's place; the site itself where what they
// pass is not known.
inline void add_parameter_entries(Reading& reading, py::handle entry, py::handle name, py::handle model,
                                  py::handle modules, py::list& kept) {
    py::object path = entry[py::int_(0)], line = entry[py::int_(1)], modname = entry[py::int_(3)];
    py::object site = entry[py::int_(4)];
    try {
        // the parameter, as the call it is written into names it
        py::object call = located(reading.tree_for(path, modname), site);
        py::object keyword = call ? site_keyword(call, site) : py::object();
        py::object mapping = keyword ? keyword.attr(KORVANE_NAME("value")) : py::object();
        if (!mapping || !korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "Name"))) {
            kept.append(settled_entry(path, line, kLostPlace, modname));
            return;
        }
        Target target = call_target(call);
        if (!concerns(target, name, model)) return;
        const char* reason = target.kind == Target::kLookup ? kExpectsNone : kStoresNone;
        py::list passed;
        py::object project = PyCallable_Check(modules.ptr()) ? modules() : py::reinterpret_borrow<py::object>(modules);
        if (project.is_none() || !passed_items(reading, mapping.attr(KORVANE_NAME("frame"))(),
                                               mapping.attr(KORVANE_NAME("name")), project, passed)) {
            kept.append(settled_entry(path, line, reason, modname));
            return;
        }
        for (py::handle item : passed)
            if (equals(item[py::int_(2)], name) && !is_never_none(item[py::int_(3)]))
                kept.append(settled_entry(item[py::int_(0)], line_of(item[py::int_(3)]), reason, item[py::int_(1)]));
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        kept.append(settled_entry(path, line, kStoresNone, modname));
    }
}

inline void expand(Reading& reading, py::list& entries, py::handle name, py::handle model, py::handle modules) {
    py::list kept;
    for (py::handle entry : entries) {
        py::object site = entry[py::int_(4)];
        if (site.is_none() || !kind_is(site, "param")) kept.append(entry);
        else add_parameter_entries(reading, entry, name, model, modules, kept);
    }
    entries = kept;
}

}  // namespace empty_default_detail

// The proof of the empty default of a nullable string field.
inline const Proof& empty_default_proof() {
    using namespace empty_default_detail;
    static const Proof proof{&reads, &stops_at, &unknown, &expand};
    return proof;
}

}  // namespace korvane::proofs
