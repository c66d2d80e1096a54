// What a call's target may store into: a model's rows, or nothing of the project's.
// Where inference cannot name the target, it may store into any model.
#pragma once

#include <korvane/library_modules.hpp>
#include <korvane/proofs/nodes.hpp>

namespace korvane::proofs {

// The QuerySet methods that take lookups or read, and write nothing.
inline py::object& lookup_methods() {
    static py::object& methods = korvane::keep(py::frozenset(py::make_tuple(
        "filter", "exclude", "get", "annotate", "aggregate", "order_by", "values", "values_list",
        "select_related", "prefetch_related", "only", "defer", "exists", "count", "in_bulk", "first",
        "last", "earliest", "latest", "distinct", "all", "none", "using", "alias")));
    return methods;
}

// The model whose rows a manager or QuerySet writes, from the receiver of its method
// (`Line.objects`, `Line.objects.filter(...)`); null when not known.
inline py::object written_model(py::handle receiver) {
    py::object value = inferred(receiver);
    if (!value) return py::object();
    py::object elements = getattr_or_null(value, KORVANE_NAME("elts"));
    if (truthy(helper(KORVANE_NAME("is_queryset"))(value)) && elements && py::len(elements) == 1)
        return getattr_or_null(elements[py::int_(0)], KORVANE_NAME("_proxied"));
    if (!truthy(helper(KORVANE_NAME("is_model_manager"))(value)) ||
        !korvane::isinstance(receiver, KORVANE_IMPORTED("astroid", "Attribute")))
        return py::object();
    py::object owner = inferred(receiver.attr(KORVANE_NAME("expr")));
    if (!owner) return py::object();
    if (!korvane::isinstance(owner, KORVANE_IMPORTED("astroid", "ClassDef")))
        owner = getattr_or_null(owner, KORVANE_NAME("_proxied"));
    if (!owner || !truthy(helper(KORVANE_NAME("is_model"))(owner))) return py::object();
    return owner;
}

// Whether a mapping of unknown keys, written into `call`, may store into a field named
// `name`.  A model's constructor and the writing methods of its manager or QuerySet
// may, where the model has such a field; a library's other callables store into no
// model of the project; any other callee may hand the mapping on.
inline bool mapping_may_write(py::handle call, py::handle name) {
    static const char* const writing[] = {"create", "get_or_create", "update_or_create", "update"};
    py::object func = call.attr(KORVANE_NAME("func"));
    py::object model;
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute"))) {
        py::object method = func.attr(KORVANE_NAME("attrname"));
        bool writes = false;
        for (const char* candidate : writing) writes = writes || is_text(method, candidate);
        if (writes) {
            model = written_model(func.attr(KORVANE_NAME("expr")));
            if (!model) return true;
        }
    }
    if (!model) {
        py::object callee = inferred(func);
        // a QuerySet's lookups and reads, on a receiver nothing tells more of, write nothing
        if (!callee)
            return !korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) ||
                   !contains(lookup_methods(), func.attr(KORVANE_NAME("attrname")));
        if (korvane::isinstance(callee, KORVANE_IMPORTED("astroid", "ClassDef")) &&
            truthy(helper(KORVANE_NAME("is_model"))(callee))) {
            model = callee;
        } else {
            return !is_library_module(callee.attr(KORVANE_NAME("root"))());
        }
    }
    try {
        model.attr(KORVANE_NAME("getattr"))(name);
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(KORVANE_IMPORTED("astroid.exceptions", "AttributeInferenceError"))) throw;
        return false;
    }
}

}  // namespace korvane::proofs
