// What a call's target does with the keywords and mappings it is given: store them
// into a model's rows, look rows up by them, or nothing of the project's.  Where
// inference cannot name the target, it may store into any model.
//
// A call stores into a model when its target is a model class, a manager or QuerySet
// method that saves (`create`, `get_or_create`, `update_or_create`, `update`), or a
// project function that hands its `**kwargs` on to such a call (followed a few calls
// deep).  A QuerySet's lookups and reads (`filter`, `get`, `exclude` and their kind),
// a condition (`Q`, `When`) and the shortcuts `get_object_or_404` and
// `get_list_or_404` look rows up.  Any other target that inference names (`str.format`, a plain dict's
// `update`, a project function without `**kwargs`, a library's function outside
// Django's model layer) does neither.
#pragma once

#include <korvane/constructors.hpp>
#include <korvane/library_modules.hpp>
#include <korvane/proofs/nodes.hpp>

#include <algorithm>

namespace korvane::proofs {

// How many project functions a call's `**kwargs` are followed through.
constexpr int kMostHandOns = 3;

// The QuerySet methods that take lookups or read, and write nothing.
inline py::object& lookup_methods() {
    static py::object& methods = korvane::keep(py::frozenset(py::make_tuple(
        "filter", "exclude", "get", "annotate", "aggregate", "order_by", "values", "values_list",
        "select_related", "prefetch_related", "only", "defer", "exists", "count", "in_bulk", "first",
        "last", "earliest", "latest", "distinct", "all", "none", "using", "alias")));
    return methods;
}

// The manager and QuerySet methods that store their keywords.
inline bool is_saving_method(py::handle name) {
    return is_text(name, "create") || is_text(name, "get_or_create") || is_text(name, "update_or_create") ||
           is_text(name, "update");
}

// What a call's target does with what it is given, and which models that concerns.
struct Target {
    enum Kind { kNothing = 0, kLookup = 1, kStore = 2 };
    Kind kind = kNothing;
    bool any = false;  // it may concern any model
    py::list models;   // the model classes it concerns

    // A target of `kind` on `model`, or on any model where `model` is null.
    static Target on(Kind kind, py::handle model) {
        Target target;
        target.kind = kind;
        if (model) target.models.append(model);
        else target.any = true;
        return target;
    }
    // Both targets: what the one or the other may do.
    void add(const Target& other) {
        kind = std::max(kind, other.kind);
        any = any || other.any;
        for (py::handle model : other.models) models.append(model);
    }
};

// Whether `cls` is the class named `qname` or derives from it; errors of the ancestry
// answer yes.
inline bool is_or_derives(py::handle cls, py::handle qname) {
    try {
        if (equals(cls.attr(KORVANE_NAME("qname"))(), qname)) return true;
        for (py::handle ancestor : cls.attr(KORVANE_NAME("ancestors"))())
            if (equals(ancestor.attr(KORVANE_NAME("qname"))(), qname)) return true;
        return false;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return true;
    }
}

// Whether a target concerns the field `name` of the model class named `model` (its
// qualified name): it concerns any model, or that model or one derived from it.  With
// `model` None, every model that has an attribute `name` counts.
inline bool concerns(const Target& target, py::handle name, py::handle model) {
    if (target.kind == Target::kNothing) return false;
    if (target.any) return true;
    for (py::handle cls : target.models) {
        if (!model.is_none()) {
            if (is_or_derives(cls, model)) return true;
            continue;
        }
        try {
            cls.attr(KORVANE_NAME("getattr"))(name);
            return true;
        } catch (py::error_already_set& e) {
            if (!e.matches(KORVANE_IMPORTED("astroid.exceptions", "AttributeInferenceError"))) throw;
        }
    }
    return false;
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

inline Target call_target(py::handle call, int depth = 0);

// The function a method inference gives stands for (a bound or unbound method), or
// the value itself.
inline py::object function_of(py::handle callee) {
    py::object function = py::reinterpret_borrow<py::object>(callee);
    while (korvane::isinstance(function, KORVANE_IMPORTED("astroid.bases", "UnboundMethod")))
        function = function.attr(KORVANE_NAME("_proxied"));
    return function;
}

// Whether a module tree is a library's: its file lies among the installed libraries,
// or it was built from a living module rather than from source (builtins).
inline bool is_library_tree(py::handle module) {
    if (is_library_module(module)) return true;
    py::object pure = getattr_or_null(module, KORVANE_NAME("pure_python"));
    return pure && !truthy(pure);
}

namespace targets_detail {

inline bool is_model_class(py::handle node) {
    return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "ClassDef")) &&
           truthy(helper(KORVANE_NAME("is_model"))(node));
}

// The uses of a function's `**kwargs` that hand nothing on: an item read or deleted,
// a key read, popped, set or tested.
inline bool keeps_kwargs(py::handle use) {
    py::object parent = use.attr(KORVANE_NAME("parent"));
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Subscript")) ||
        korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Compare")))
        return true;
    if (!korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    py::object method = parent.attr(KORVANE_NAME("attrname"));
    return is_text(method, "get") || is_text(method, "pop") || is_text(method, "setdefault") ||
           is_text(method, "update");
}

// What a project function does with the keywords of a call of it: where it takes no
// `**kwargs`, it takes its values by parameter name, and its body is indexed like any
// other code; where it hands them on (`**kwargs`, `defaults=kwargs`), what the calls it
// hands them to do; any other use of them may store them anywhere.
inline Target hands_on_target(py::handle function, int depth) {
    py::object args = function.attr(KORVANE_NAME("args"));
    py::object kwarg = args.is_none() ? py::object() : getattr_or_null(args, KORVANE_NAME("kwarg"));
    if (!kwarg || kwarg.is_none()) return Target();
    if (depth >= kMostHandOns) return Target::on(Target::kStore, py::handle());
    Target target;
    for (py::handle use : function.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name"))) {
        if (!equals(use.attr(KORVANE_NAME("name")), kwarg)) continue;
        py::object parent = use.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Keyword"))) {
            py::object arg = parent.attr(KORVANE_NAME("arg"));
            if (arg.is_none() || is_text(arg, "defaults")) {
                target.add(call_target(parent.attr(KORVANE_NAME("parent")), depth + 1));
                continue;
            }
        }
        if (!keeps_kwargs(use)) return Target::on(Target::kStore, py::handle());
    }
    return target;
}

// Django's callables outside managers and QuerySets that look rows up by their
// keywords: a condition (`Q(...)`, `When(...)`) of any model, a shortcut of the model
// it is given first.
constexpr const char* kLookupConditions[] = {"django.db.models.query_utils.Q", "django.db.models.expressions.When"};
constexpr const char* kLookupShortcuts[] = {"django.shortcuts.get_object_or_404", "django.shortcuts.get_list_or_404"};

// What a Django shortcut that looks rows up does: on the model class it is given
// first, or on any.
inline Target shortcut_target(py::handle call) {
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    py::object model = PyList_GET_SIZE(args.ptr()) > 0 ? inferred(args[0]) : py::object();
    if (model && !is_model_class(model)) model = written_model(args[0]);
    return Target::on(Target::kLookup, model);
}

// What a method of Django's model layer does: a manager's or QuerySet's saving
// methods store, its lookups look up, on the model of the receiver (any where it is
// not known); nothing else of a library stores into the project's models.
inline Target library_target(py::handle function, py::handle call) {
    py::object func = call.attr(KORVANE_NAME("func"));
    if (is_one_of(function.attr(KORVANE_NAME("qname"))(), kLookupShortcuts)) return shortcut_target(call);
    py::object module = function.attr(KORVANE_NAME("root"))().attr(KORVANE_NAME("name"));
    if (!PyUnicode_Check(module.ptr()) || !truthy(module.attr("startswith")("django.db.models")))
        return Target();
    py::object name = function.attr(KORVANE_NAME("name"));
    bool saving = is_saving_method(name), lookup = contains(lookup_methods(), name);
    if (!saving && !lookup) return Target();
    py::object model;
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")))
        model = written_model(func.attr(KORVANE_NAME("expr")));
    return Target::on(saving ? Target::kStore : Target::kLookup, model);
}

// What calling a class does: a model's constructor stores its keywords; a project
// class's constructor is followed as a project function; a library's class stores
// nothing of the project's.
inline Target class_target(py::handle cls, int depth) {
    if (is_model_class(cls)) return Target::on(Target::kStore, cls);
    if (is_one_of(cls.attr(KORVANE_NAME("qname"))(), kLookupConditions)) return Target::on(Target::kLookup, py::handle());
    if (is_library_tree(cls.attr(KORVANE_NAME("root"))())) return Target();
    for (py::handle base : cls.attr(KORVANE_NAME("mro"))()) {
        if (!contains(base.attr(KORVANE_NAME("locals")), KORVANE_NAME("__init__"))) continue;
        if (is_library_tree(base.attr(KORVANE_NAME("root"))())) return Target();
        py::object init = korvane::constructor_function(base);
        return init ? hands_on_target(init, depth) : Target::on(Target::kStore, py::handle());
    }
    return Target();
}

// What calling the value inference names for a callee does.
inline Target callee_target(py::handle callee, py::handle call, int depth) {
    if (korvane::isinstance(callee, KORVANE_IMPORTED("astroid", "ClassDef"))) return class_target(callee, depth);
    py::object function = function_of(callee);
    bool library = is_library_tree(function.attr(KORVANE_NAME("root"))());
    if (korvane::isinstance(function, KORVANE_IMPORTED("astroid", "FunctionDef")))
        return library ? library_target(function, call) : hands_on_target(function, depth);
    if (library) return Target();
    // a lambda, a callable instance of the project: what it does is not known
    return Target::on(Target::kStore, py::handle());
}

}  // namespace targets_detail

// What the target of `call` does with the keywords and mappings it is given.  A call
// whose callee inference cannot name may store into any model, or look rows up when it
// is called as a lookup method.
inline Target call_target(py::handle call, int depth) {
    using namespace targets_detail;
    py::object func = call.attr(KORVANE_NAME("func"));
    bool attribute = korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute"));
    bool lookup = attribute && contains(lookup_methods(), func.attr(KORVANE_NAME("attrname")));
    if (attribute && (lookup || is_saving_method(func.attr(KORVANE_NAME("attrname"))))) {
        py::object model = written_model(func.attr(KORVANE_NAME("expr")));
        if (model) return Target::on(lookup ? Target::kLookup : Target::kStore, model);
    }
    py::object callee = inferred(func);
    if (!callee) return Target::on(lookup ? Target::kLookup : Target::kStore, py::handle());
    return callee_target(callee, call, depth);
}

// What a write into an attribute of `expr` (`expr.name = value`, `setattr(expr, ...)`)
// concerns: the models of the instances inference gives; an instance of a project
// class that is no model but that the project writes among the bases of another class
// (`mixed_in`) may be one of a model deriving from it, and what inference cannot name
// may be any model's; an instance of any other class is no model's.
inline Target attribute_target(py::handle expr, const py::set& mixed_in) {
    Target target;
    target.kind = Target::kStore;
    int seen = 0;
    try {
        for (py::handle value : expr.attr(KORVANE_NAME("infer"))()) {
            py::object cls = korvane::isinstance(value, KORVANE_IMPORTED("astroid.bases", "Instance"))
                                 ? getattr_or_null(value, KORVANE_NAME("_proxied"))
                                 : py::reinterpret_borrow<py::object>(value);
            if (++seen > kMostValues || !cls || value.is(KORVANE_IMPORTED("astroid", "Uninferable")))
                return Target::on(Target::kStore, py::handle());
            if (targets_detail::is_model_class(cls)) target.models.append(cls);
            else if (!is_library_tree(cls.attr(KORVANE_NAME("root"))())) {
                py::object name = getattr_or_null(cls, KORVANE_NAME("name"));
                if (!name || mixed_in.contains(name)) target.any = true;
            }
        }
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return Target::on(Target::kStore, py::handle());
    }
    if (seen == 0) return Target::on(Target::kStore, py::handle());
    if (!target.any && target.models.empty()) target.kind = Target::kNothing;
    return target;
}

}  // namespace korvane::proofs
