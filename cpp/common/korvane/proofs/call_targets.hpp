// What a call's target does with the keywords and mappings it is given: store them
// into a model's rows, look rows up by them, or nothing of the project's.
//
// A call stores into a model when its target is a model class, a manager or QuerySet
// method that saves (`create`, `get_or_create`, `update_or_create`, `update`), or a
// project function that hands its `**kwargs` on to such a call (followed a few calls
// deep, through the mappings it copies them into).  A QuerySet's lookups and reads
// (`filter`, `get`, `exclude` and their kind), a condition (`Q`, `When`) and the
// shortcuts `get_object_or_404` and `get_list_or_404` look rows up.  Which model a
// manager, a QuerySet or a class called is, the project is followed for where
// inference cannot tell (reach.hpp).  Any other target (`str.format`, a plain dict's
// `update`, a project function without `**kwargs`, a library's function or object
// outside Django's model layer, such as a logger or a test client) does neither.  A
// target that still cannot be followed is open: it may do either, to any model.
#pragma once

#include <korvane/constructors.hpp>
#include <korvane/library_modules.hpp>
#include <korvane/proofs/reach.hpp>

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

// The QuerySet methods whose keywords name new values (annotations, aliases), not
// lookups of fields.
inline bool names_new_values(py::handle name) {
    static const char* const methods[] = {"annotate", "aggregate", "alias", "values", "values_list"};
    return is_one_of(name, methods);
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
    bool any = false;   // it may concern any model
    bool open = false;  // it could not be followed: it may concern any model
    py::list models;    // the model classes it concerns

    // A target of `kind` on `model`, or on any model where `model` is null.
    static Target on(Kind kind, py::handle model) {
        Target target;
        target.kind = kind;
        if (model) target.models.append(model);
        else target.any = true;
        return target;
    }
    // A target of `kind` that could not be followed.
    static Target opened(Kind kind) {
        Target target;
        target.kind = kind;
        target.open = true;
        return target;
    }
    // A target of `kind` on the models a reach gives (open where it is).
    static Target on_reach(Kind kind, const ModelReach& reach) {
        Target target;
        target.kind = reach.none() ? kNothing : kind;
        target.open = reach.open;
        for (py::handle model : reach.classes) target.models.append(model);
        return target;
    }
    // Both targets: what the one or the other may do.
    void add(const Target& other) {
        kind = std::max(kind, other.kind);
        any = any || other.any;
        open = open || other.open;
        for (py::handle model : other.models) models.append(model);
    }
};

// Whether `cls` is the class named `qname` or derives from it; errors of the ancestry
// answer yes, and so does a base the analysis cannot resolve that is written under the
// last name of `qname` (`class Product(AbstractProduct)` where the module of
// `AbstractProduct` cannot be loaded).
inline bool is_or_derives(py::handle cls, py::handle qname) {
    try {
        if (same_qname(cls.attr(KORVANE_NAME("qname"))(), qname)) return true;
        py::list classes;
        classes.append(cls);
        for (py::handle ancestor : cls.attr(KORVANE_NAME("ancestors"))()) {
            if (same_qname(ancestor.attr(KORVANE_NAME("qname"))(), qname)) return true;
            classes.append(ancestor);
        }
        py::object last = qname.attr("rsplit")(".", 1)[py::int_(-1)];
        for (py::handle each : classes)
            for (py::handle base : list_of(each.attr(KORVANE_NAME("bases")))) {
                py::object written = written_name(base);
                if (written && equals(written, last) && !inferred(base)) return true;
            }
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
    if (target.any || target.open) return true;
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

inline Target call_target(Reading& reading, py::handle call, int depth = 0);

// Whether a module tree is a library's: its file lies among the installed libraries,
// or it was built from a living module rather than from source (builtins).
inline bool is_library_tree(py::handle module) {
    if (is_library_module(module)) return true;
    py::object pure = getattr_or_null(module, KORVANE_NAME("pure_python"));
    return pure && !truthy(pure);
}

namespace targets_detail {

using reach_detail::is_model_class;

// The uses of a mapping of keywords that hand nothing on: an item read or deleted, a
// key read, popped, set or tested.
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

// The local name a statement binds its value to (`copy = ...`); null for any other.
inline py::object bound_name(py::handle statement) {
    if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign"))) return py::object();
    py::object targets = statement.attr(KORVANE_NAME("targets"));
    if (py::len(targets) != 1 || !korvane::isinstance(targets[py::int_(0)], KORVANE_IMPORTED("astroid", "AssignName")))
        return py::object();
    return targets[py::int_(0)].attr(KORVANE_NAME("name"));
}

// The local mapping a use of another one copies it into: `copy = kwargs.copy()`,
// `copy = dict(kwargs)`, `copy = {**kwargs, ...}`, `data.update(kwargs)`; null for any
// other use.
inline py::object copied_into(py::handle use) {
    py::object parent = use.attr(KORVANE_NAME("parent"));
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Attribute")) &&
        is_text(parent.attr(KORVANE_NAME("attrname")), "copy")) {
        py::object call = parent.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call"))) return bound_name(call.attr(KORVANE_NAME("parent")));
        return py::object();
    }
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Dict"))) return bound_name(parent.attr(KORVANE_NAME("parent")));
    if (!korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Call"))) return py::object();
    py::object func = parent.attr(KORVANE_NAME("func"));
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Name")) && is_text(func.attr(KORVANE_NAME("name")), "dict"))
        return bound_name(parent.attr(KORVANE_NAME("parent")));
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) &&
        is_text(func.attr(KORVANE_NAME("attrname")), "update") &&
        korvane::isinstance(func.attr(KORVANE_NAME("expr")), KORVANE_IMPORTED("astroid", "Name")))
        return func.attr(KORVANE_NAME("expr")).attr(KORVANE_NAME("name"));
    return py::object();
}

// Whether a use of a mapping hands it, or a copy of it, back to the function's caller
// (`return kwargs`, `return dict(kwargs, site=site)`): what the caller writes of it is a
// place of its own.
inline bool returned(py::handle use) {
    py::object parent = use.attr(KORVANE_NAME("parent"));
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Return"))) return true;
    bool copy = korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Dict")) ||
                (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Call")) && is_text(callee_name(parent), "dict"));
    return copy && korvane::isinstance(parent.attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "Return"));
}

// What the calls a function's mapping of keywords flows into do with it: written into
// a call (`**kwargs`, `defaults=kwargs`), or copied into a local mapping that is; any
// other use of it may store it anywhere.
inline Target mapping_flow_target(Reading& reading, py::handle function, py::handle name, int depth,
                                  py::set& followed) {
    if (followed.contains(name)) return Target();
    followed.add(name);
    Target target;
    py::tuple nested = py::make_tuple(KORVANE_IMPORTED("astroid", "FunctionDef"), KORVANE_IMPORTED("astroid", "Lambda"),
                                      KORVANE_IMPORTED("astroid", "ClassDef"));
    for (py::handle use : function.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name"),
                                                                        py::arg("skip_klass") = nested)) {
        if (!equals(use.attr(KORVANE_NAME("name")), name)) continue;
        py::object parent = use.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Keyword"))) {
            py::object arg = parent.attr(KORVANE_NAME("arg"));
            if (arg.is_none() || is_text(arg, "defaults")) {
                target.add(call_target(reading, parent.attr(KORVANE_NAME("parent")), depth + 1));
                continue;
            }
        }
        py::object copy = copied_into(use);
        if (copy && !equals(copy, name)) {
            target.add(mapping_flow_target(reading, function, copy, depth, followed));
            continue;
        }
        // handed whole to a call that writes and looks up nothing (`flatatt(options)`),
        // whose result is no mapping written or kept (`**dict(kwargs)`, `copy = ...`)
        static const char* const keeping[] = {"Keyword", "Assign", "AnnAssign", "AugAssign", "NamedExpr", "Starred"};
        if (!copy && korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Call")) &&
            list_of(parent.attr(KORVANE_NAME("args"))).contains(use) &&
            !is_one_of(parent.attr(KORVANE_NAME("parent")).attr("__class__").attr("__name__"), keeping)) {
            Target handed = call_target(reading, parent, depth + 1);
            if (!handed.open && handed.kind == Target::kNothing) continue;
        }
        if (!keeps_kwargs(use) && !returned(use)) return Target::opened(Target::kStore);
    }
    return target;
}

// What a project function does with the keywords of a call of it: where it takes no
// `**kwargs`, it takes its values by parameter name, and its body is indexed like any
// other code; where it hands them on (`**kwargs`, `defaults=kwargs`, directly or
// through a local mapping it copies them into), what the calls it hands them to do;
// any other use of them may store them anywhere.
inline Target hands_on_target(Reading& reading, py::handle function, int depth) {
    py::object args = function.attr(KORVANE_NAME("args"));
    py::object kwarg = args.is_none() ? py::object() : getattr_or_null(args, KORVANE_NAME("kwarg"));
    if (!kwarg || kwarg.is_none()) return Target();
    if (depth >= kMostHandOns) return Target::opened(Target::kStore);
    py::set followed;
    return mapping_flow_target(reading, function, kwarg, depth, followed);
}

// Django's callables outside managers and QuerySets that look rows up by their
// keywords: a condition (`Q(...)`, `When(...)`) of any model, a shortcut of the model
// it is given first.
constexpr const char* kLookupConditions[] = {"django.db.models.query_utils.Q", "django.db.models.expressions.When"};
constexpr const char* kLookupShortcuts[] = {"django.shortcuts.get_object_or_404", "django.shortcuts.get_list_or_404"};

// What a Django shortcut that looks rows up does: on the model class (or the
// QuerySet's) it is given first, or on any.
inline Target shortcut_target(Reading& reading, py::handle call) {
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    if (PyList_GET_SIZE(args.ptr()) == 0) return Target::opened(Target::kLookup);
    ModelReach models = class_reach(reading, args[0]);
    if (models.none()) models = manager_reach(reading, args[0]);
    return models.none() ? Target::opened(Target::kLookup) : Target::on_reach(Target::kLookup, models);
}

// What a method of Django's model layer does: a manager's or QuerySet's saving
// methods store, its lookups look up, on the models of the receiver; nothing else of a
// library stores into the project's models.
inline Target library_target(Reading& reading, py::handle function, py::handle call) {
    py::object func = call.attr(KORVANE_NAME("func"));
    if (is_one_of(function.attr(KORVANE_NAME("qname"))(), kLookupShortcuts)) return shortcut_target(reading, call);
    py::object module = function.attr(KORVANE_NAME("root"))().attr(KORVANE_NAME("name"));
    if (!PyUnicode_Check(module.ptr()) || !truthy(module.attr("startswith")("django.db.models")))
        return Target();
    py::object name = function.attr(KORVANE_NAME("name"));
    bool saving = is_saving_method(name), lookup = contains(lookup_methods(), name);
    if ((!saving && !lookup) || names_new_values(name)) return Target();
    Target::Kind kind = saving ? Target::kStore : Target::kLookup;
    if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute"))) return Target::opened(kind);
    ModelReach models = manager_reach(reading, func.attr(KORVANE_NAME("expr")));
    return models.none() ? Target::opened(kind) : Target::on_reach(kind, models);
}

// Whether a class, or a base of its ancestry, is written under a name that holds
// `part` (`DjangoModelFactory`, `serializers.ModelSerializer`).
inline bool written_among_bases(py::handle cls, const char* part) {
    py::list classes = lineage(cls);
    py::str wanted(part);
    for (py::handle each : classes) {
        if (contains(each.attr(KORVANE_NAME("name")), wanted)) return true;
        for (py::handle base : list_of(each.attr(KORVANE_NAME("bases")))) {
            py::object name = written_name(base);
            if (name && contains(name, wanted)) return true;
        }
    }
    return false;
}

// The models a class names as its `Meta.model` (a factory's, a serializer's), or none.
inline ModelReach meta_model_reach(Reading& reading, py::handle cls) {
    py::list classes = lineage(cls);
    for (py::handle each : classes) {
        py::object meta = each.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(py::str("Meta"));
        if (meta.is_none() || !korvane::isinstance(meta[py::int_(0)], KORVANE_IMPORTED("astroid", "ClassDef"))) continue;
        py::object model = meta[py::int_(0)].attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(py::str("model"));
        if (model.is_none()) continue;
        py::object statement = model[py::int_(0)].attr(KORVANE_NAME("parent"));
        if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign"))) return ModelReach::opened();
        // a factory's `model = "issues.Issue"`: the model of that label
        if (is_str_const(statement.attr(KORVANE_NAME("value"))))
            return reach_detail::label_reach(reading, statement.attr(KORVANE_NAME("value")).attr(KORVANE_NAME("value")));
        return class_reach(reading, statement.attr(KORVANE_NAME("value")));
    }
    return ModelReach();
}

// The model a project class stores into when it is called or asked to create rows: a
// test factory's (`UserFactory(name=...)`, `UserFactory.create(...)`), of its
// `Meta.model`; null for any other class.
inline bool factory_target(Reading& reading, py::handle cls, Target& target) {
    if (!korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) || is_library_tree(cls.attr(KORVANE_NAME("root"))()) ||
        !written_among_bases(cls, "Factory"))
        return false;
    ModelReach models = meta_model_reach(reading, cls);
    if (models.none() && !models.open) return false;
    target = Target::on_reach(Target::kStore, models);
    return true;
}

namespace targets_detail {

// The expression a condition is part of: `Q(...) | Q(...)`, `~Q(...)`, climbed whole.
inline py::object combined_condition(py::handle condition) {
    py::object expr = py::reinterpret_borrow<py::object>(condition);
    for (;;) {
        py::object parent = expr.attr(KORVANE_NAME("parent"));
        if (!korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "BinOp")) &&
            !korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "UnaryOp")))
            return expr;
        expr = parent;
    }
}

// What the lookup a condition expression is handed to does (`self.filter(q)`,
// `Customer.objects.exclude(q)`); false where it is put to any other use.
inline bool condition_use_target(Reading& reading, py::handle expr, int depth, Target& target) {
    py::object call = expr.attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call")) ||
        !list_of(call.attr(KORVANE_NAME("args"))).contains(expr))
        return false;
    py::object func = call.attr(KORVANE_NAME("func"));
    if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !contains(lookup_methods(), func.attr(KORVANE_NAME("attrname"))))
        return false;
    target = call_target(reading, call, depth);
    return target.kind == Target::kLookup || target.kind == Target::kNothing;
}

// The local name a condition expression is bound to (`q = Q(...)`, `q |= Q(...)`), or null.
inline py::object condition_name(py::handle expr) {
    py::object parent = expr.attr(KORVANE_NAME("parent"));
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "AugAssign"))) {
        py::object target = parent.attr(KORVANE_NAME("target"));
        return korvane::isinstance(target, KORVANE_IMPORTED("astroid", "AssignName")) ? target.attr(KORVANE_NAME("name"))
                                                                                    : py::object();
    }
    return bound_name(parent);
}

}  // namespace targets_detail

// What a condition (`Q(...)`, `When(...)`) looks up: the rows of the manager's or
// QuerySet's lookups it is handed to, alone or joined by `|`, `&` and `~`, directly
// (`User.objects.filter(Q(username=name) | Q(email=name))`) or through a local name
// that is only joined and handed on so (`query |= Q(**row)`, then `self.filter(query)`);
// any model's where it is put to any other use.
inline Target condition_target(Reading& reading, py::handle call, int depth) {
    using namespace targets_detail;
    Target any = Target::on(Target::kLookup, py::handle());
    py::object expr = combined_condition(call);
    py::object name = condition_name(expr);
    Target target;
    if (!name) return condition_use_target(reading, expr, depth, target) ? target : any;
    py::object frame = call.attr(KORVANE_NAME("frame"))();
    for (py::handle use : frame.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name"))) {
        if (!equals(use.attr(KORVANE_NAME("name")), name)) continue;
        py::object whole = combined_condition(use);
        py::object rebound = condition_name(whole);
        if (rebound && equals(rebound, name)) continue;  // `q = q | Q(...)`
        Target looked_up;
        if (!condition_use_target(reading, whole, depth, looked_up)) return any;
        target.add(looked_up);
    }
    return target;
}

// What calling a class does: a model's constructor stores its keywords, and so does a
// test factory of a model; a project class's constructor is followed as a project
// function; a library's class stores nothing of the project's.
inline Target class_target(Reading& reading, py::handle cls, int depth) {
    if (is_model_class(cls) || reach_detail::written_as_model(cls)) return Target::on(Target::kStore, cls);
    Target factory;
    if (factory_target(reading, cls, factory)) return factory;
    if (is_library_tree(cls.attr(KORVANE_NAME("root"))())) return Target();
    for (py::handle base : cls.attr(KORVANE_NAME("mro"))()) {
        if (!contains(base.attr(KORVANE_NAME("locals")), KORVANE_NAME("__init__"))) continue;
        if (is_library_tree(base.attr(KORVANE_NAME("root"))())) return Target();
        py::object init = korvane::constructor_function(base);
        return init ? hands_on_target(reading, init, depth) : Target::opened(Target::kStore);
    }
    return Target();
}

// What calling the value inference names for a callee does.
inline Target callee_target(Reading& reading, py::handle callee, py::handle call, int depth) {
    if (korvane::isinstance(callee, KORVANE_IMPORTED("astroid", "ClassDef")) &&
        is_one_of(callee.attr(KORVANE_NAME("qname"))(), kLookupConditions))
        return condition_target(reading, call, depth);
    if (korvane::isinstance(callee, KORVANE_IMPORTED("astroid", "ClassDef"))) return class_target(reading, callee, depth);
    py::object function = function_of(callee);
    bool library = is_library_tree(function.attr(KORVANE_NAME("root"))());
    if (korvane::isinstance(function, KORVANE_IMPORTED("astroid", "FunctionDef")))
        return library ? library_target(reading, function, call) : hands_on_target(reading, function, depth);
    if (library) return Target();
    // a lambda, a callable instance of the project: what it does is not known
    return Target::opened(Target::kStore);
}

// Whether a name holds a module object: every value bound to it is one the import
// system hands out (`sys.modules[name]`, `importlib.import_module(name)`).
inline bool is_module_object(py::handle expr) {
    py::list values;
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name")) || !local_values(expr, values)) return false;
    for (py::handle value : values) {
        bool registry = korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Subscript")) &&
                        never_none_detail::source_of(value.attr(KORVANE_NAME("value"))).equal(py::str("sys.modules"));
        bool imported = korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call")) &&
                        is_text(callee_name(value), "import_module");
        if (!registry && !imported) return false;
    }
    return true;
}

// The manager or QuerySet class whose methods a model's manager attribute offers, as
// the model declares it: `NotificationQuerySet.as_manager()`,
// `Manager.from_queryset(PageQuerySet)()` (both classes), `PageManager()`.
inline void declared_manager_classes(py::handle value, py::list& classes) {
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call"))) return;
    py::object func = value.attr(KORVANE_NAME("func"));
    auto add = [&](py::handle node) {
        py::object cls = inferred(node);
        if (cls && korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef"))) classes.append(cls);
    };
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) &&
        is_text(func.attr(KORVANE_NAME("attrname")), "as_manager"))
        return add(func.attr(KORVANE_NAME("expr")));
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Call")) && is_text(callee_name(func), "from_queryset")) {
        py::object inner = func.attr(KORVANE_NAME("func"));
        if (korvane::isinstance(inner, KORVANE_IMPORTED("astroid", "Attribute"))) add(inner.attr(KORVANE_NAME("expr")));
        for (py::handle arg : list_of(func.attr(KORVANE_NAME("args")))) add(arg);
        return;
    }
    add(func);
}

// The project methods `X.objects.name(...)` may call where inference cannot name the
// callee (a manager made from a QuerySet): the method `name` of the manager or QuerySet
// classes that the models X may be declare under that attribute; false where the
// models, the declaration or the method are not known.
inline bool declared_manager_methods(Reading& reading, py::handle func, py::list& methods) {
    py::object manager = func.attr(KORVANE_NAME("expr"));
    if (!korvane::isinstance(manager, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    ModelReach owners = class_reach(reading, manager.attr(KORVANE_NAME("expr")));
    if (owners.open || owners.classes.empty()) return false;
    py::object attr = manager.attr(KORVANE_NAME("attrname")), name = func.attr(KORVANE_NAME("attrname"));
    for (py::handle model : owners.classes) {
        py::object declared;
        for (py::handle each : lineage(model)) {
            py::object bound = each.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(attr);
            if (bound.is_none()) continue;
            py::object statement = bound[py::int_(0)].attr(KORVANE_NAME("parent"));
            if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign"))) declared = statement.attr(KORVANE_NAME("value"));
            break;
        }
        if (!declared) return false;
        py::list classes;
        declared_manager_classes(declared, classes);
        py::object method;
        for (py::handle cls : classes) {
            for (py::handle each : lineage(cls)) {
                py::object bound = each.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(name);
                if (bound.is_none()) continue;
                method = py::reinterpret_borrow<py::object>(bound[py::int_(0)]);
                break;
            }
            if (method) break;
        }
        if (!method || !korvane::isinstance(method, KORVANE_IMPORTED("astroid", "FunctionDef")) ||
            is_library_tree(method.attr(KORVANE_NAME("root"))()))
            return false;
        methods.append(method);
    }
    return true;
}

// Whether `x.format(...)` or `x.format_map(...)` on a receiver inference cannot name is
// string formatting: no class of the project defines a method of that name (modules
// that cannot be read count as defining it).
inline bool formats_text(Reading& reading, py::handle func) {
    py::object name = func.attr(KORVANE_NAME("attrname"));
    if (!is_text(name, "format") && !is_text(name, "format_map")) return false;
    return !project_defines_method(reading, name);
}

// The tree of the project module named `modname` (absolute), as the reading gives it
// (newer syntax lowered); null where the project has none of that name.
inline py::object project_module_tree(Reading& reading, py::handle modname) {
    py::object modules = reading.project_modules();
    if (modules.is_none()) return py::object();
    for (py::handle module : modules)
        if (equals(module[py::int_(1)], modname)) return reading.readable_tree(module);
    return py::object();
}

// The absolute name of the module an import names, a relative one taken from the name
// the project gives the importing module's file (a tree read on its own may not know
// its package).
inline py::object imported_module_name(Reading& reading, py::handle import) {
    py::object level = import.attr(KORVANE_NAME("level")), modname = import.attr(KORVANE_NAME("modname"));
    if (level.is_none() || !truthy(level)) return modname;
    py::object root = import.attr(KORVANE_NAME("root"))();
    py::object own = root.attr(KORVANE_NAME("name")), file = root.attr(KORVANE_NAME("file"));
    py::object modules = reading.project_modules();
    if (!modules.is_none() && PyUnicode_Check(file.ptr()))
        for (py::handle module : modules)
            if (truthy(file.attr("endswith")(py::str("/") + py::str(module[py::int_(0)])))) own = module[py::int_(1)];
    py::list parts = own.attr("split")(".");
    Py_ssize_t keep = py::len(parts) - py::cast<Py_ssize_t>(level);
    if (keep <= 0) return modname;
    py::object base = py::str(".").attr("join")(parts[py::slice(0, keep, 1)]);
    return truthy(modname) ? py::object(base + py::str(".") + modname) : base;
}

// The project function a task's `.delay(...)` runs with the same arguments
// (`refresh.delay(build_id=...)` of `@app.task def refresh(build_id)`), found through
// the name it is defined or imported under where inference cannot name it (the task
// decorator of a library the analysis cannot load); null for any other call.
inline py::object delayed_task_function(Reading& reading, py::handle func) {
    if (!is_text(func.attr(KORVANE_NAME("attrname")), "delay")) return py::object();
    py::object task = func.attr(KORVANE_NAME("expr"));
    if (!korvane::isinstance(task, KORVANE_IMPORTED("astroid", "Name"))) return py::object();
    py::object name = task.attr(KORVANE_NAME("name"));
    py::list bindings = list_of(task.attr(KORVANE_NAME("lookup"))(name)[py::int_(1)]);
    if (py::len(bindings) != 1) return py::object();
    py::object function = py::reinterpret_borrow<py::object>(bindings[0]);
    try {
        if (korvane::isinstance(function, KORVANE_IMPORTED("astroid", "ImportFrom"))) {
            py::object real = function.attr(KORVANE_NAME("real_name"))(name);
            py::object module = project_module_tree(reading, imported_module_name(reading, function));
            if (!module) return py::object();
            py::list found = list_of(module.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(real, py::list()));
            if (py::len(found) != 1) return py::object();
            function = py::reinterpret_borrow<py::object>(found[0]);
        }
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::object();
    }
    if (!korvane::isinstance(function, KORVANE_IMPORTED("astroid", "FunctionDef")) ||
        is_library_tree(function.attr(KORVANE_NAME("root"))()))
        return py::object();
    py::object decorators = function.attr(KORVANE_NAME("decorators"));
    if (decorators.is_none()) return py::object();
    for (py::handle decorator : decorators.attr(KORVANE_NAME("nodes"))) {
        py::object written = korvane::isinstance(decorator, KORVANE_IMPORTED("astroid", "Call"))
                                 ? py::object(decorator.attr(KORVANE_NAME("func")))
                                 : py::reinterpret_borrow<py::object>(decorator);
        py::object text = written_name(written);
        if (text && truthy(text.attr("endswith")("task"))) return function;
    }
    return py::object();
}

// The values a Django setting is given in the project: assignments of its name at a
// module's level (a settings module's `THUMBNAILER = "shop.thumbs.Renderer"`) and
// keywords of that name (`override_settings(THUMBNAILER=...)`); false where a module
// naming it cannot be read, or where it is set some other way.
inline bool django_setting_values(Reading& reading, py::handle setting, py::list& values) {
    py::object modules = reading.modules_naming(setting);
    if (modules.is_none()) return false;
    py::tuple kinds = py::make_tuple(KORVANE_IMPORTED("astroid", "AssignName"), KORVANE_IMPORTED("astroid", "Keyword"),
                                     KORVANE_IMPORTED("astroid", "AssignAttr"));
    for (py::handle module : modules) {
        py::object tree = reading.readable_tree(module);
        if (!tree) return false;
        for (py::handle node : tree.attr(KORVANE_NAME("nodes_of_class"))(kinds)) {
            if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Keyword"))) {
                if (equals(node.attr(KORVANE_NAME("arg")), setting)) values.append(node.attr(KORVANE_NAME("value")));
                continue;
            }
            if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "AssignAttr"))) {
                if (equals(node.attr(KORVANE_NAME("attrname")), setting)) return false;  // `settings.NAME = ...`
                continue;
            }
            if (!equals(node.attr(KORVANE_NAME("name")), setting) ||
                !korvane::isinstance(node.attr(KORVANE_NAME("frame"))(), KORVANE_IMPORTED("astroid", "Module")))
                continue;
            py::object statement = node.attr(KORVANE_NAME("parent"));
            if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
                py::len(statement.attr(KORVANE_NAME("targets"))) != 1)
                return false;
            values.append(statement.attr(KORVANE_NAME("value")));
        }
    }
    return true;
}

// The project classes `import_string(settings.NAME)` may give, directly or through a
// local name: those the project's settings name by a literal dotted path; false for
// any other expression, or where one is not such a path.
inline bool setting_named_classes(Reading& reading, py::handle expr, py::list& classes, int depth) {
    if (depth < 0) return false;
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name"))) {
        py::list values;
        if (!local_values(expr, values)) return false;
        for (py::handle value : values)
            if (!setting_named_classes(reading, value, classes, depth - 1)) return false;
        return true;
    }
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Call")) || !is_text(callee_name(expr), "import_string"))
        return false;
    py::list args = list_of(expr.attr(KORVANE_NAME("args")));
    if (py::len(args) != 1 || !korvane::isinstance(args[0], KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    py::object owner = written_name(args[0].attr(KORVANE_NAME("expr")));
    py::list values;
    if (!owner || !is_text(owner, "settings") ||
        !django_setting_values(reading, args[0].attr(KORVANE_NAME("attrname")), values) || py::len(values) == 0)
        return false;
    for (py::handle value : values) {
        if (!is_str_const(value)) return false;
        py::object cls = reading.class_named(value.attr(KORVANE_NAME("value")));
        if (!cls || !korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef"))) return false;
        classes.append(cls);
    }
    return true;
}

// The classes of an object made from a class the settings name (`get_renderer()`, a
// project function returning `import_string(settings.RENDERER)()`); false for any
// other expression.
inline bool setting_instance_classes(Reading& reading, py::handle expr, py::list& classes, int depth) {
    if (depth < 0) return false;
    py::list values;
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name"))) {
        if (!local_values(expr, values)) return false;
    } else if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Call"))) {
        py::list named;
        if (setting_named_classes(reading, expr.attr(KORVANE_NAME("func")), named, depth)) {
            for (py::handle cls : named) classes.append(cls);
            return true;
        }
        py::object callee = inferred(expr.attr(KORVANE_NAME("func")));
        if (!callee || !korvane::isinstance(callee, KORVANE_IMPORTED("astroid", "FunctionDef")) ||
            is_library_tree(callee.attr(KORVANE_NAME("root"))()) || !reach_detail::returned_values(callee, values))
            return false;
    } else {
        return false;
    }
    for (py::handle value : values)
        if (!setting_instance_classes(reading, value, classes, depth - 1)) return false;
    return py::len(classes) > 0;
}

// What a method called on an object made from a class the settings name does: what
// the method of that name of each such class does; false for any other call.
inline bool setting_instance_method_target(Reading& reading, py::handle call, int depth, Target& target) {
    py::object func = call.attr(KORVANE_NAME("func"));
    py::list classes;
    if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !setting_instance_classes(reading, func.attr(KORVANE_NAME("expr")), classes, 4))
        return false;
    py::object name = func.attr(KORVANE_NAME("attrname"));
    for (py::handle cls : classes) {
        py::object method;
        for (py::handle each : lineage(cls)) {
            py::object bound = each.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(name);
            if (bound.is_none()) continue;
            method = py::reinterpret_borrow<py::object>(bound[py::int_(0)]);
            break;
        }
        if (!method || !korvane::isinstance(method, KORVANE_IMPORTED("astroid", "FunctionDef"))) return false;
        target.add(callee_target(reading, method, call, depth));
    }
    return true;
}

}  // namespace targets_detail

// What the target of `call` does with the keywords and mappings it is given.  The
// receiver of a manager's or QuerySet's method and a callee that inference cannot name
// are followed through the project; a call still open may store into any model, or
// look rows up when it is called as a lookup method.
// Whether a callee is `as_view` of a class-based view (`viewset.as_view(actions,
// **initkwargs)`): Django builds the view function from it, which sets those keywords
// as attributes of each view instance and stores no row.
inline bool builds_a_view(py::handle func) {
    return korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) &&
           is_text(func.attr(KORVANE_NAME("attrname")), "as_view");
}

inline Target call_target(Reading& reading, py::handle call, int depth) {
    using namespace targets_detail;
    py::object func = call.attr(KORVANE_NAME("func"));
    if (builds_a_view(func)) return Target();
    bool attribute = korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute"));
    bool lookup = attribute && contains(lookup_methods(), func.attr(KORVANE_NAME("attrname")));
    Target::Kind kind = lookup ? Target::kLookup : Target::kStore;
    if (attribute && names_new_values(func.attr(KORVANE_NAME("attrname")))) {
        // `qs.annotate(total=Count("lines"))`: unless the callee is some other object's
        ModelReach models = manager_reach(reading, func.attr(KORVANE_NAME("expr")));
        if (!models.none() || models.open) return Target();
    }
    if (attribute && (lookup || is_saving_method(func.attr(KORVANE_NAME("attrname"))))) {
        ModelReach models = manager_reach(reading, func.attr(KORVANE_NAME("expr")));
        if (!models.open && PyList_GET_SIZE(models.classes.ptr()) > 0) return Target::on_reach(kind, models);
        if (models.only_library()) return Target();  // a library's object: no manager nor QuerySet of the project
    }
    if (attribute) {
        // `UserFactory.create(...)`, `serializer.save(owner=user)`: rows of their model
        static const char* const factory_methods[] = {"create", "build", "create_batch", "build_batch", "get_or_create"};
        py::object method = func.attr(KORVANE_NAME("attrname"));
        py::object owner = inferred(func.attr(KORVANE_NAME("expr")));
        Target made;
        if (owner && is_one_of(method, factory_methods) && factory_target(reading, owner, made)) return made;
        py::object cls = owner && korvane::isinstance(owner, KORVANE_IMPORTED("astroid.bases", "Instance"))
                             ? getattr_or_null(owner, KORVANE_NAME("_proxied"))
                             : py::object();
        if (cls && is_text(method, "save") && !is_library_tree(cls.attr(KORVANE_NAME("root"))()) &&
            written_among_bases(cls, "Serializer")) {
            ModelReach models = meta_model_reach(reading, cls);
            if (!models.none() || models.open) return Target::on_reach(Target::kStore, models);
        }
    }
    // a task's `.delay(...)`: whatever inference makes of the task object
    py::object task = attribute ? delayed_task_function(reading, func) : py::object();
    if (task) return hands_on_target(reading, task, depth);
    py::object callee = inferred(func);
    if (callee) return callee_target(reading, callee, call, depth);
    if (attribute && formats_text(reading, func)) return Target();
    Target configured;
    if (setting_instance_method_target(reading, call, depth, configured)) return configured;
    py::list methods;
    if (attribute && declared_manager_methods(reading, func, methods)) {
        Target target;
        for (py::handle method : methods) target.add(hands_on_target(reading, method, depth));
        return target;
    }
    ModelReach called = class_reach(reading, func);
    if (called.open) return Target::opened(kind);
    return Target::on_reach(Target::kStore, called);
}

// What a write into an attribute of `expr` (`expr.name = value`, `setattr(expr, ...)`)
// concerns: the models of the instances inference gives; an instance of a project
// class that is no model but that the project writes among the bases of another class
// (`mixed_in`, or any such class where `any_mixin`) may be one of a model deriving from
// it, and what inference cannot name may be any model's; an instance of any other class
// is no model's.
inline Target attribute_target(py::handle expr, const py::set& mixed_in, bool any_mixin = false) {
    if (targets_detail::is_module_object(expr)) return Target();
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
                if (any_mixin || !name || mixed_in.contains(name)) target.any = true;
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
