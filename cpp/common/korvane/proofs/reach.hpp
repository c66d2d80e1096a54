// Which model classes a value may be where inference leaves it open, followed through
// the project: a name to the values bound to it in its function or module, a
// parameter to what the project's callers pass for it (one call level up), an
// attribute of `self` to what the class, its project ancestors and its project
// subclasses assign to it (in a method or as a class attribute), a manager's
// `self.model` and `self` to the models that declare that manager, `get_user_model()`
// and `settings.AUTH_USER_MODEL` to the project's user model, and `apps.get_model("app",
// "Model")` (or a project function that only hands its arguments on to it) to that
// model.  A value that comes from a library (an import the analysis cannot load, a
// library's function or object) is no model class of the project.
#pragma once

#include <korvane/library_modules.hpp>
#include <korvane/proofs/callers.hpp>
#include <korvane/proofs/never_none.hpp>

#include <algorithm>

namespace korvane::proofs {

// How many bindings, parameters and attributes deep a value is followed.
constexpr int kMostFollows = 4;

// What a value may be, as far as the project shows.
struct ModelReach {
    bool open = false;     // a value that could not be followed: it may be any model class
    bool plain = false;    // a value that is known to be no model class
    bool foreign = false;  // a value that comes from a library
    py::list classes;      // the model classes it may be

    static ModelReach opened() {
        ModelReach reach;
        reach.open = true;
        return reach;
    }
    static ModelReach library() {
        ModelReach reach;
        reach.plain = reach.foreign = true;
        return reach;
    }
    void add(const ModelReach& other) {
        open = open || other.open;
        plain = plain || other.plain;
        foreign = foreign || other.foreign;
        for (py::handle cls : other.classes) classes.append(cls);
    }
    void add_class(py::handle cls) { classes.append(cls); }
    // Whether every value is known to be no model class.
    bool none() const { return !open && PyList_GET_SIZE(classes.ptr()) == 0; }
    // Whether every value comes from a library.
    bool only_library() const { return none() && foreign; }
};

namespace reach_detail {

inline bool is_model_class(py::handle node) {
    return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "ClassDef")) &&
           truthy(helper(KORVANE_NAME("is_model"))(node));
}

// Adds the bases of a class and of its ancestry that the analysis cannot resolve (ones
// imported from a module it cannot load); false where its ancestry cannot be read.
inline bool add_unresolved_bases(py::handle cls, py::list& unresolved) {
    py::list classes;
    classes.append(cls);
    try {
        for (py::handle ancestor : cls.attr(KORVANE_NAME("ancestors"))()) classes.append(ancestor);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return false;
    }
    for (py::handle each : classes)
        for (py::handle base : list_of(each.attr(KORVANE_NAME("bases"))))
            if (!inferred(base)) unresolved.append(base);
    return true;
}

// Whether a class, or a class of its ancestry, stands on a base the analysis cannot
// resolve; an ancestry that cannot be read counts as such.
inline bool has_unresolved_base(py::handle cls) {
    py::list unresolved;
    return !add_unresolved_bases(cls, unresolved) || py::len(unresolved) > 0;
}

// Whether a class is a model class, or may be one: its ancestry cannot be resolved.
inline bool may_be_model_class(py::handle node) {
    return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "ClassDef")) &&
           (is_model_class(node) || has_unresolved_base(node));
}

// Whether a class the analysis cannot tell for a model, because its ancestry stands on
// a base it cannot resolve, is written as one: a class of its lineage names a base
// whose written name ends in `Model` (`TimeStampedModel` of a library it cannot load).
inline bool written_as_model(py::handle node) {
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "ClassDef")) || !has_unresolved_base(node)) return false;
    for (py::handle each : lineage(node))
        for (py::handle base : list_of(each.attr(KORVANE_NAME("bases")))) {
            py::object name = written_name(base);
            if (name && truthy(name.attr("endswith")("Model"))) return true;
        }
    return false;
}

// The model class of the rows a QuerySet inference gives holds (a QuerySet node of one
// model instance, `Line.objects.filter(...)`); null for any other value.
inline py::object queryset_rows_class(py::handle value) {
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "List"))) return py::object();
    py::object qname = getattr_or_null(value, KORVANE_NAME("qname"));
    if (!qname || !same_qname(qname(), py::str("django.db.models.query.QuerySet"))) return py::object();
    py::object elements = getattr_or_null(value, KORVANE_NAME("elts"));
    if (!elements || py::len(elements) != 1) return py::object();
    py::object cls = getattr_or_null(elements[py::int_(0)], KORVANE_NAME("_proxied"));
    return cls && (is_model_class(cls) || written_as_model(cls)) ? cls : py::object();
}

// The project function a call calls, as inference names it; null for any other callee.
inline py::object project_function(py::handle call) {
    py::object callee = inferred(call.attr(KORVANE_NAME("func")));
    if (!callee) return py::object();
    py::object function = function_of(callee);
    if (!korvane::isinstance(function, KORVANE_IMPORTED("astroid", "FunctionDef")) ||
        is_library_module(function.attr(KORVANE_NAME("root"))()))
        return py::object();
    return function;
}

// Whether a block of statements always ends in a return or a raise: its last
// statement does, or is an `if` both of whose branches do, or a `with` or `try` whose
// body and handlers do.
inline bool always_returns(py::handle body) {
    py::list statements = list_of(body);
    Py_ssize_t n = PyList_GET_SIZE(statements.ptr());
    if (n == 0) return false;
    py::handle last = PyList_GET_ITEM(statements.ptr(), n - 1);
    if (korvane::isinstance(last, KORVANE_IMPORTED("astroid", "Return")) ||
        korvane::isinstance(last, KORVANE_IMPORTED("astroid", "Raise")))
        return true;
    if (korvane::isinstance(last, KORVANE_IMPORTED("astroid", "If")))
        return always_returns(last.attr(KORVANE_NAME("body"))) && always_returns(last.attr(KORVANE_NAME("orelse")));
    if (korvane::isinstance(last, KORVANE_IMPORTED("astroid", "With"))) return always_returns(last.attr(KORVANE_NAME("body")));
    if (korvane::isinstance(last, KORVANE_IMPORTED("astroid", "TryExcept"))) {
        if (!always_returns(last.attr(KORVANE_NAME("body"))) && !always_returns(last.attr(KORVANE_NAME("orelse")))) return false;
        for (py::handle handler : last.attr(KORVANE_NAME("handlers")))
            if (!always_returns(handler.attr(KORVANE_NAME("body")))) return false;
        return true;
    }
    if (korvane::isinstance(last, KORVANE_IMPORTED("astroid", "TryFinally")))
        return always_returns(last.attr(KORVANE_NAME("body"))) || always_returns(last.attr(KORVANE_NAME("finalbody")));
    return false;
}

// The values a function returns (those of its own `return` statements, not of
// functions nested in it); false where one returns nothing or the function may end
// without a return.
inline bool returned_values(py::handle function, py::list& values) {
    if (!always_returns(function.attr(KORVANE_NAME("body")))) return false;
    py::tuple nested = py::make_tuple(KORVANE_IMPORTED("astroid", "FunctionDef"), KORVANE_IMPORTED("astroid", "Lambda"),
                                      KORVANE_IMPORTED("astroid", "ClassDef"));
    for (py::handle ret : function.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Return"),
                                                                        py::arg("skip_klass") = nested)) {
        py::object value = ret.attr(KORVANE_NAME("value"));
        if (value.is_none()) return false;
        values.append(value);
    }
    return py::len(values) > 0;
}

// Whether a tree belongs to a library rather than to the project.
inline bool is_library_node(py::handle node) {
    py::object root = node.attr(KORVANE_NAME("root"))();
    if (is_library_module(root)) return true;
    py::object pure = getattr_or_null(root, KORVANE_NAME("pure_python"));
    return pure && !truthy(pure);
}

// The values inference gives for a node; false where one of them is not known.
inline bool inferred_values(py::handle node, py::list& values) {
    try {
        int seen = 0;
        for (py::handle value : node.attr(KORVANE_NAME("infer"))()) {
            if (++seen > kMostValues || value.is(KORVANE_IMPORTED("astroid", "Uninferable"))) return false;
            values.append(value);
        }
        return seen > 0;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return false;
    }
}

// What one inferred value is: a model class, a library's, or a plain value.
inline ModelReach value_reach(py::handle value) {
    ModelReach reach;
    if (is_model_class(value) || written_as_model(value)) {
        reach.add_class(value);
        return reach;
    }
    reach.plain = true;
    py::object proxied = getattr_or_null(value, KORVANE_NAME("_proxied"));
    py::handle owner = proxied && !proxied.is_none() ? proxied : value;
    try {
        reach.foreign = is_library_node(owner);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
    }
    return reach;
}

// Whether a module name is one of the project's modules or packages.
inline bool is_project_module(Reading& reading, py::handle modname) {
    py::object modules = reading.project_modules();
    if (modules.is_none()) return true;
    py::object prefix = modname + py::str(".");
    for (py::handle module : modules) {
        py::object name = module[py::int_(1)];
        if (equals(name, modname) || truthy(name.attr("startswith")(prefix)) ||
            truthy(modname.attr("startswith")(name + py::str("."))))
            return true;
    }
    return false;
}

// Whether an import binds a library's module or name: an absolute import of a module
// that is none of the project's.
inline bool imports_library(Reading& reading, py::handle binding) {
    if (korvane::isinstance(binding, KORVANE_IMPORTED("astroid", "ImportFrom"))) {
        py::object level = binding.attr(KORVANE_NAME("level"));
        if (!level.is_none() && truthy(level)) return false;
        return !is_project_module(reading, binding.attr(KORVANE_NAME("modname")));
    }
    for (py::handle pair : binding.attr(KORVANE_NAME("names"))) {
        py::object first = pair[py::int_(0)].attr("split")(".")[py::int_(0)];
        if (is_project_module(reading, first)) return false;
    }
    return true;
}

// The class of the method whose first parameter a name is (`self`, `cls`); null for
// any other name.
inline py::object self_class(py::handle name_node) {
    if (!korvane::isinstance(name_node, KORVANE_IMPORTED("astroid", "Name"))) return py::object();
    py::object frame = name_node.attr(KORVANE_NAME("frame"))();
    if (!korvane::isinstance(frame, KORVANE_IMPORTED("astroid", "FunctionDef")) ||
        is_text(frame.attr(KORVANE_NAME("type")), "staticmethod"))
        return py::object();
    py::object cls = frame.attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef"))) return py::object();
    py::object args = frame.attr(KORVANE_NAME("args")).attr(KORVANE_NAME("args"));
    if (args.is_none() || py::len(args) == 0) return py::object();
    if (!equals(args[py::int_(0)].attr(KORVANE_NAME("name")), name_node.attr(KORVANE_NAME("name"))))
        return py::object();
    // bound again in the method: not the instance
    py::object bound = frame.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(name_node.attr(KORVANE_NAME("name")));
    if (!bound.is_none() && py::len(bound) != 1) return py::object();
    return cls;
}

// Whether a class derives from the class named `qname` (not the class itself).
inline bool derives_from(py::handle cls, py::handle qname) {
    py::list classes = lineage(cls);
    for (Py_ssize_t i = 1; i < PyList_GET_SIZE(classes.ptr()); ++i)
        if (same_qname(classes[i].attr(KORVANE_NAME("qname"))(), qname)) return true;
    return false;
}

// Whether a class derives from the class `base`: one of its ancestry has its qualified
// name and, where both files are known, stands in its file (a tree read under a short
// name gives `models.Notification`, which another app's `models.py` also defines).
inline bool derives_from_class(py::handle cls, py::handle base) {
    py::object qname = base.attr(KORVANE_NAME("qname"))();
    py::object file = base.attr(KORVANE_NAME("root"))().attr(KORVANE_NAME("file"));
    py::list classes = lineage(cls);
    for (Py_ssize_t i = 1; i < PyList_GET_SIZE(classes.ptr()); ++i) {
        if (!same_qname(classes[i].attr(KORVANE_NAME("qname"))(), qname)) continue;
        py::object own = classes[i].attr(KORVANE_NAME("root"))().attr(KORVANE_NAME("file"));
        if (!PyUnicode_Check(file.ptr()) || !PyUnicode_Check(own.ptr())) return true;
        py::object real = KORVANE_IMPORTED("os.path", "realpath");
        if (equals(real(own), real(file))) return true;
    }
    return false;
}

}  // namespace reach_detail

// The project's subclasses of a class, at any depth, as the modules that name it
// define them; memoised for the road.
inline py::list project_subclasses(Reading& reading, py::handle cls) {
    using namespace reach_detail;
    py::object qname = cls.attr(KORVANE_NAME("qname"))();
    return reading.remembered(py::make_tuple("subclasses", qname), [&]() -> py::object {
        py::list found;
        py::object modules = reading.modules_naming(cls.attr(KORVANE_NAME("name")));
        if (modules.is_none()) return std::move(found);
        for (py::handle module : modules) {
            py::object tree = reading.readable_tree(module);
            if (!tree) continue;
            for (py::handle each : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "ClassDef")))
                if (derives_from_class(each, cls)) found.append(each);
        }
        return std::move(found);
    });
}

ModelReach class_reach(Reading& reading, py::handle expr, int depth = kMostFollows);

namespace reach_detail {

// The model classes named `name` (in any case, as the app registry takes it) of the
// app labelled `app` (None: of any app), as the project defines them; a library model
// (`auth.User`) is no class of the project.
inline ModelReach labelled_models(Reading& reading, py::handle app, py::handle name) {
    py::object lower = name.attr("lower")();
    py::object found = reading.remembered(py::make_tuple("label", app, lower), [&]() -> py::object {
        py::object modules = reading.modules_naming(name, true);
        if (modules.is_none()) return py::none();
        py::list all, in_app;
        for (py::handle module : modules) {
            py::object tree = reading.readable_tree(module);
            if (!tree) continue;
            py::list parts = module[py::int_(1)].attr("split")(".");
            bool app_module = !app.is_none() && parts.contains(app);
            for (py::handle cls : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "ClassDef"))) {
                if (!equals(cls.attr(KORVANE_NAME("name")).attr("lower")(), lower) || !may_be_model_class(cls)) continue;
                all.append(cls);
                if (app_module) in_app.append(cls);
            }
        }
        return py::len(in_app) > 0 ? in_app : all;
    });
    if (found.is_none()) return ModelReach::opened();
    if (py::len(found) == 0) {
        // Django's own models (auth.User, contenttypes.ContentType) hold no field of the
        // project's; any other label may name a model the analysis cannot see
        static const char* const django_apps[] = {"auth", "contenttypes", "sites", "sessions", "admin",
                                                  "flatpages", "redirects"};
        return !app.is_none() && is_one_of(app, django_apps) ? ModelReach::library() : ModelReach::opened();
    }
    ModelReach reach;
    for (py::handle cls : found) {
        reach.add_class(cls);
        for (py::handle sub : project_subclasses(reading, cls))
            if (may_be_model_class(sub)) reach.add_class(sub);
    }
    return reach;
}

// The model a label names ("app.Model"); open for anything else.
inline ModelReach label_reach(Reading& reading, py::handle label) {
    if (!PyUnicode_Check(label.ptr())) return ModelReach::opened();
    py::list parts = label.attr("split")(".");
    if (py::len(parts) != 2) return ModelReach::opened();
    return labelled_models(reading, parts[0], parts[1]);
}

// Whether a value reads the user model setting rather than setting it:
// `settings.AUTH_USER_MODEL` or `getattr(settings, "AUTH_USER_MODEL", ...)`.
inline bool reads_user_setting(py::handle node) {
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute")))
        return is_text(node.attr(KORVANE_NAME("attrname")), "AUTH_USER_MODEL");
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call")) || !is_text(callee_name(node), "getattr"))
        return false;
    py::list args = list_of(node.attr(KORVANE_NAME("args")));
    return py::len(args) >= 2 && is_str_const(args[1]) && is_text(args[1].attr(KORVANE_NAME("value")), "AUTH_USER_MODEL");
}

// The project's user model: the one its AUTH_USER_MODEL setting names, else Django's.
// A module that only reads the setting into a name of its own sets none.
inline ModelReach user_model(Reading& reading) {
    py::object labels = reading.remembered(py::str("user model"), [&]() -> py::object {
        py::object modules = reading.modules_naming(py::str("AUTH_USER_MODEL"));
        if (modules.is_none()) return py::none();
        py::list found;
        for (py::handle module : modules) {
            py::object tree = reading.readable_tree(module);
            if (!tree) return py::none();
            for (py::handle assign : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Assign"))) {
                for (py::handle target : assign.attr(KORVANE_NAME("targets"))) {
                    py::object name = written_name(target);
                    if (!name && korvane::isinstance(target, KORVANE_IMPORTED("astroid", "AssignName")))
                        name = target.attr(KORVANE_NAME("name"));
                    if (!name || !is_text(name, "AUTH_USER_MODEL")) continue;
                    py::object value = assign.attr(KORVANE_NAME("value"));
                    if (reads_user_setting(value)) continue;
                    if (!is_str_const(value)) return py::none();
                    found.append(value.attr(KORVANE_NAME("value")));
                }
            }
        }
        return std::move(found);
    });
    if (labels.is_none()) return ModelReach::opened();
    if (py::len(labels) == 0) return ModelReach::library();  // Django's own User
    ModelReach reach;
    for (py::handle label : labels) reach.add(label_reach(reading, label));
    return reach;
}

// The text a node gives as written or by inference; null when it is no text.
inline py::object text_of(py::handle node) {
    if (is_str_const(node)) return node.attr(KORVANE_NAME("value"));
    py::object value = inferred(node);
    return value && is_str_const(value) ? py::object(value.attr(KORVANE_NAME("value"))) : py::object();
}

// Whether a node is `settings.AUTH_USER_MODEL`.
inline bool names_user_setting(py::handle node) {
    return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute")) &&
           is_text(node.attr(KORVANE_NAME("attrname")), "AUTH_USER_MODEL");
}

constexpr const char* kModelGetters[] = {"get_model", "get_registered_model"};

// The model the arguments of a model getter name: ("app", "Model"), ("app.Model",) or
// the user model setting.
inline ModelReach getter_arguments_reach(Reading& reading, const py::list& args) {
    Py_ssize_t n = PyList_GET_SIZE(args.ptr());
    if (n == 1 && names_user_setting(args[0])) return user_model(reading);
    std::vector<py::object> texts;
    for (py::handle arg : args) {
        py::object text = text_of(arg);
        if (!text) return ModelReach::opened();
        texts.push_back(text);
    }
    if (texts.size() == 1) return label_reach(reading, texts[0]);
    if (texts.size() == 2) return labelled_models(reading, texts[0], texts[1]);
    return ModelReach::opened();
}

// Whether a project function only hands its arguments on to a model getter: one of
// its returns calls `get_model` (or its kind) with the function's own parameters.
inline bool wraps_model_getter(py::handle function) {
    if (!korvane::isinstance(function, KORVANE_IMPORTED("astroid", "FunctionDef"))) return false;
    py::list params;
    py::object args = function.attr(KORVANE_NAME("args")).attr(KORVANE_NAME("args"));
    if (!args.is_none())
        for (py::handle arg : args) params.append(arg.attr(KORVANE_NAME("name")));
    for (py::handle ret : function.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Return"))) {
        py::object value = ret.attr(KORVANE_NAME("value"));
        if (value.is_none() || !korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call")) ||
            !called_as(value, kModelGetters))
            continue;
        py::list passed = list_of(value.attr(KORVANE_NAME("args")));
        if (py::len(passed) == 0) continue;
        bool own = true;
        for (py::handle arg : passed)
            own = own && korvane::isinstance(arg, KORVANE_IMPORTED("astroid", "Name")) &&
                  params.contains(arg.attr(KORVANE_NAME("name")));
        if (own) return true;
    }
    return false;
}

// What a call that names a model gives: `get_user_model()`, `apps.get_model(...)` and a
// project function that only wraps it; null for any other call.
inline bool model_getter_reach(Reading& reading, py::handle call, ModelReach& reach) {
    py::object name = callee_name(call);
    if (!name) return false;
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    if (is_text(name, "get_user_model") && py::len(args) == 0) {
        reach = user_model(reading);
        return true;
    }
    bool getter = is_one_of(name, kModelGetters);
    if (!getter) {
        py::object callee = inferred(call.attr(KORVANE_NAME("func")));
        if (!callee || is_library_node(callee) || !wraps_model_getter(function_of(callee))) return false;
    }
    reach = getter_arguments_reach(reading, args);
    return true;
}

// What a value met where following ends may be: a model getter of literal names
// (`get_model("order", "Order")`), or a name every binding of which is one (`Order =
// get_model(...)` at module level), names its model without further following;
// anything else is open.
inline ModelReach getter_at_depth_end(Reading& reading, py::handle expr) {
    ModelReach reach;
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Call")) && model_getter_reach(reading, expr, reach))
        return reach;
    py::list values;
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name")) || !local_values(expr, values))
        return ModelReach::opened();
    for (py::handle value : values) {
        ModelReach each;
        if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call")) || !model_getter_reach(reading, value, each))
            return ModelReach::opened();
        reach.add(each);
    }
    return reach;
}

// The values a class family assigns to an attribute (as a class attribute, or on
// `self` in a method): false where one of its bindings is of another kind (a method, a
// property, an unpacking).  `library` tells whether a library class of the family
// binds it too, or a class of the family stands on a base the analysis cannot resolve,
// which may.
inline bool assigned_values(py::handle family, py::handle attr, py::list& values, bool& library) {
    for (py::handle cls : family) {
        if (is_library_node(cls)) {
            library = library || contains(cls.attr(KORVANE_NAME("locals")), attr) ||
                      contains(cls.attr(KORVANE_NAME("instance_attrs")), attr);
            continue;
        }
        for (py::handle base : list_of(cls.attr(KORVANE_NAME("bases"))))
            if (!inferred(base)) library = true;
        py::object local = cls.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(attr);
        py::object instance = cls.attr(KORVANE_NAME("instance_attrs")).attr(KORVANE_NAME("get"))(attr);
        for (py::handle bindings : {static_cast<py::handle>(local), static_cast<py::handle>(instance)}) {
            if (bindings.is_none()) continue;
            for (py::handle binding : bindings) {
                py::object statement = binding.attr(KORVANE_NAME("parent"));
                if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "AugAssign"))) continue;
                if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) &&
                    !korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "AnnAssign")))
                    return false;
                py::object value = statement.attr(KORVANE_NAME("value"));
                if (!value.is_none()) values.append(value);
            }
        }
    }
    return true;
}

// Whether a library class of a family that the analysis resolves binds an attribute
// (as a class attribute or on `self`).
inline bool library_binds(py::handle family, py::handle attr) {
    for (py::handle cls : family)
        if (is_library_node(cls) && (contains(cls.attr(KORVANE_NAME("locals")), attr) ||
                                     contains(cls.attr(KORVANE_NAME("instance_attrs")), attr)))
            return true;
    return false;
}

// A class, its ancestors and its project subclasses: the classes whose code may set
// an attribute of its instances.
inline py::list class_family(Reading& reading, py::handle cls) {
    py::list family = lineage(cls);
    for (py::handle sub : project_subclasses(reading, cls)) family.append(sub);
    return family;
}

// What an attribute of `self` may be: what the class family assigns to it; a library's
// where only a base outside the project may set it.
inline ModelReach self_attribute_reach(Reading& reading, py::handle cls, py::handle attr, int depth) {
    py::list values;
    bool library = false;
    if (!assigned_values(class_family(reading, cls), attr, values, library)) return ModelReach::opened();
    if (py::len(values) == 0) return library ? ModelReach::library() : ModelReach::opened();
    ModelReach reach;
    for (py::handle value : values) reach.add(class_reach(reading, value, depth - 1));
    return reach;
}

// Whether a class is a manager or a QuerySet.
inline bool is_manager_class(py::handle cls) {
    return truthy(helper(KORVANE_NAME("is_model_manager"))(cls)) || truthy(helper(KORVANE_NAME("is_queryset"))(cls));
}

// The models that declare a manager or QuerySet class of the project, or one deriving
// from it, as a class attribute (`objects = PageViewManager()`,
// `PageViewQuerySet.as_manager()`), with their project subclasses, which inherit it.
inline ModelReach declaring_models(Reading& reading, py::handle manager) {
    py::object qname = manager.attr(KORVANE_NAME("qname"))();
    py::object found = reading.remembered(py::make_tuple("declaring", qname), [&]() -> py::object {
        py::list managers;
        managers.append(manager);
        for (py::handle sub : project_subclasses(reading, manager)) managers.append(sub);
        py::list models;
        for (py::handle each : managers) {
            py::object name = each.attr(KORVANE_NAME("name"));
            py::object modules = reading.modules_naming(name);
            if (modules.is_none()) return py::none();
            for (py::handle module : modules) {
                py::object tree = reading.readable_tree(module);
                if (!tree) return py::none();
                for (py::handle cls : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "ClassDef"))) {
                    bool declares = false;
                    for (py::handle statement : cls.attr(KORVANE_NAME("body"))) {
                        if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign"))) continue;
                        py::tuple mentions = py::make_tuple(KORVANE_IMPORTED("astroid", "Name"),
                                                            KORVANE_IMPORTED("astroid", "Attribute"));
                        for (py::handle mention : statement.attr(KORVANE_NAME("value")).attr(KORVANE_NAME("nodes_of_class"))(mentions))
                            declares = declares || equals(written_name(mention), name);
                    }
                    if (!declares || !may_be_model_class(cls)) continue;
                    models.append(cls);
                    for (py::handle sub : project_subclasses(reading, cls))
                        if (may_be_model_class(sub)) models.append(sub);
                }
            }
        }
        return std::move(models);
    });
    if (found.is_none() || py::len(found) == 0) return ModelReach::opened();
    ModelReach reach;
    for (py::handle cls : found) reach.add_class(cls);
    return reach;
}

// Whether a parameter of a test function is one of pytest-django's test clients or
// request factories (`def test_home(client):`), which pytest hands in by its name: where
// the project defines no function of that name (a fixture of its own).
inline bool is_test_client_fixture(Reading& reading, py::handle function, py::handle name) {
    static const char* const clients[] = {"client", "admin_client", "async_client", "rf", "async_rf"};
    if (!korvane::isinstance(function, KORVANE_IMPORTED("astroid", "FunctionDef")) || !is_one_of(name, clients) ||
        !truthy(function.attr(KORVANE_NAME("name")).attr("startswith")("test")))
        return false;
    py::object modules = reading.modules_naming(name);
    if (modules.is_none()) return false;
    for (py::handle module : modules) {
        py::object tree = reading.readable_tree(module);
        if (!tree) return false;
        for (py::handle defined : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "FunctionDef")))
            if (equals(defined.attr(KORVANE_NAME("name")), name)) return false;
    }
    return true;
}

// What the values bound to a name in its scope may be: the values assigned to it, what
// the project's callers pass for a parameter, a library for an import of one.
inline ModelReach binding_reach(Reading& reading, py::handle name_node, int depth,
                           ModelReach (*follow)(Reading&, py::handle, int)) {
    py::object found = name_node.attr(KORVANE_NAME("lookup"))(name_node.attr(KORVANE_NAME("name")));
    py::object scope = found[py::int_(0)];
    py::list bindings = list_of(found[py::int_(1)]);
    if (py::len(bindings) == 0) return ModelReach::opened();
    ModelReach reach;
    for (py::handle binding : bindings) {
        // `qs = qs.filter(...)`: the value read is the one bound before
        py::object bound_by = binding.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(bound_by, KORVANE_IMPORTED("astroid", "Assign")) &&
            bound_by.attr(KORVANE_NAME("parent_of"))(name_node).cast<bool>())
            continue;
        if (korvane::isinstance(binding, KORVANE_IMPORTED("astroid", "Import")) ||
            korvane::isinstance(binding, KORVANE_IMPORTED("astroid", "ImportFrom"))) {
            reach.add(imports_library(reading, binding) ? ModelReach::library() : ModelReach::opened());
            continue;
        }
        py::object statement = binding.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Arguments"))) {
            py::list passed;
            if (is_test_client_fixture(reading, scope, name_node.attr(KORVANE_NAME("name")))) {
                reach.add(ModelReach::library());
                continue;
            }
            if (!korvane::isinstance(scope, KORVANE_IMPORTED("astroid", "FunctionDef")) ||
                !passed_values(reading, scope, name_node.attr(KORVANE_NAME("name")), passed))
                return ModelReach::opened();
            for (py::handle value : passed) reach.add(follow(reading, value[py::int_(2)], depth - 1));
            continue;
        }
        if ((korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) &&
             py::len(statement.attr(KORVANE_NAME("targets"))) == 1 &&
             same(statement.attr(KORVANE_NAME("targets"))[py::int_(0)], binding)) ||
            (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "AnnAssign")) &&
             !statement.attr(KORVANE_NAME("value")).is_none())) {
            reach.add(follow(reading, statement.attr(KORVANE_NAME("value")), depth - 1));
            continue;
        }
        return ModelReach::opened();
    }
    return reach;
}

}  // namespace reach_detail

inline ModelReach manager_reach(Reading& reading, py::handle receiver, int depth);

namespace reach_detail {

// The model classes of the rows a name is bound to by a manager's or QuerySet's method
// that gives one (`line = Line.objects.get(...)`, `line, created =
// Line.objects.get_or_create(...)`) or by a loop over a collection of rows; false where
// a binding is of another kind or the receiver's models are not known.
// The model classes of the rows a collection holds: a QuerySet (`Line.objects.filter(...)`,
// `basket.lines.all()`, its `union(...)`, which gives rows of its own model), a list or
// set made of one (`list(rows)`, `set(a) | set(b)`), a local name bound only to them;
// false where they are not known.
inline bool row_classes(Reading& reading, py::handle expr, py::list& classes, int depth = kMostFollows) {
    if (depth < 0) return false;
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Call"))) {
        static const char* const copies[] = {"list", "set", "tuple", "sorted", "frozenset"};
        py::object func = expr.attr(KORVANE_NAME("func"));
        py::list args = list_of(expr.attr(KORVANE_NAME("args")));
        if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Name")) && is_one_of(func.attr(KORVANE_NAME("name")), copies))
            return py::len(args) == 1 && row_classes(reading, args[0], classes, depth - 1);
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "BinOp"))) {
        static const char* const joins[] = {"|", "&", "-", "^", "+"};
        return is_one_of(expr.attr(KORVANE_NAME("op")), joins) &&
               row_classes(reading, expr.attr(KORVANE_NAME("left")), classes, depth - 1) &&
               row_classes(reading, expr.attr(KORVANE_NAME("right")), classes, depth - 1);
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name")) && !self_class(expr)) {
        py::list bindings = list_of(expr.attr(KORVANE_NAME("lookup"))(expr.attr(KORVANE_NAME("name")))[py::int_(1)]);
        if (py::len(bindings) == 0) return false;
        for (py::handle binding : bindings) {
            py::object statement = binding.attr(KORVANE_NAME("parent"));
            if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
                py::len(statement.attr(KORVANE_NAME("targets"))) != 1 ||
                !same(statement.attr(KORVANE_NAME("targets"))[py::int_(0)], binding) ||
                !row_classes(reading, statement.attr(KORVANE_NAME("value")), classes, depth - 1))
                return false;
        }
        return true;
    }
    // `values()` and its kind give mappings and tuples, not rows
    static const char* const plain[] = {"values", "values_list", "dates", "datetimes", "iterator"};
    for (py::object call = py::reinterpret_borrow<py::object>(expr); korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call"));) {
        py::object func = call.attr(KORVANE_NAME("func"));
        if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute"))) break;
        if (is_one_of(func.attr(KORVANE_NAME("attrname")), plain)) return false;
        call = func.attr(KORVANE_NAME("expr"));
    }
    ModelReach models = manager_reach(reading, expr, depth);
    if (models.open || models.classes.empty()) return false;
    for (py::handle cls : models.classes) classes.append(cls);
    return true;
}

inline bool fetched_instance_classes(Reading& reading, py::handle name_node, py::list& classes) {
    static const char* const single[] = {"get", "create", "first", "last", "latest", "earliest"};
    static const char* const paired[] = {"get_or_create", "update_or_create"};
    py::list bindings = list_of(name_node.attr(KORVANE_NAME("lookup"))(name_node.attr(KORVANE_NAME("name")))[py::int_(1)]);
    if (py::len(bindings) == 0) return false;
    for (py::handle binding : bindings) {
        py::object parent = binding.attr(KORVANE_NAME("parent"));
        // `for line in rows`, `[... for line in rows]`: a row of the collection
        if ((korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "For")) ||
             korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Comprehension"))) &&
            same(parent.attr(KORVANE_NAME("target")), binding)) {
            if (!row_classes(reading, parent.attr(KORVANE_NAME("iter")), classes)) return false;
            continue;
        }
        bool pair = korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Tuple"));
        if (pair && (py::len(parent.attr(KORVANE_NAME("elts"))) != 2 || !same(parent.attr(KORVANE_NAME("elts"))[py::int_(0)], binding)))
            return false;
        py::object statement = pair ? parent.attr(KORVANE_NAME("parent")) : parent;
        if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) || py::len(statement.attr(KORVANE_NAME("targets"))) != 1)
            return false;
        py::object value = statement.attr(KORVANE_NAME("value"));
        if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call"))) return false;
        py::object func = value.attr(KORVANE_NAME("func"));
        if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
        py::object method = func.attr(KORVANE_NAME("attrname"));
        if (!(pair ? is_one_of(method, paired) : is_one_of(method, single))) return false;
        ModelReach models = manager_reach(reading, func.attr(KORVANE_NAME("expr")), kMostFollows);
        if (models.open || models.classes.empty()) return false;
        for (py::handle cls : models.classes) classes.append(cls);
    }
    return true;
}

// The class a parameter bound once in its function is annotated with
// (`def sync(self, repository: RemoteRepository)`), which its callers pass an instance
// of, appended to `classes`; false for any other name or annotation.
inline bool annotated_parameter_class(py::handle name_node, py::list& classes) {
    py::list bindings = list_of(name_node.attr(KORVANE_NAME("lookup"))(name_node.attr(KORVANE_NAME("name")))[py::int_(1)]);
    if (py::len(bindings) != 1) return false;
    py::object arguments = bindings[0].attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(arguments, KORVANE_IMPORTED("astroid", "Arguments"))) return false;
    for (auto kinds : {std::make_pair("args", "annotations"), std::make_pair("posonlyargs", "posonlyargs_annotations"),
                       std::make_pair("kwonlyargs", "kwonlyargs_annotations")}) {
        py::object params = getattr_or_null(arguments, py::str(kinds.first));
        py::object annotations = getattr_or_null(arguments, py::str(kinds.second));
        if (!params || params.is_none() || !annotations || annotations.is_none()) continue;
        py::list written = list_of(params), annotated = list_of(annotations);
        for (Py_ssize_t i = 0; i < py::len(written) && i < py::len(annotated); ++i) {
            if (!same(written[i], bindings[0])) continue;
            if (annotated[i].is_none()) return false;
            py::object cls = inferred(annotated[i]);
            if (!cls || !korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef"))) return false;
            classes.append(cls);
            return true;
        }
    }
    return false;
}

// The model classes of the objects a name is bound to by calling a class the project
// shows to be a model's (`member = group.members.model(...)`, a related manager's
// model); false where a binding is of another kind or the class is not known.
inline bool constructed_instance_classes(Reading& reading, py::handle name_node, py::list& classes) {
    py::list values;
    if (!local_values(name_node, values)) return false;
    for (py::handle value : values) {
        if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call"))) return false;
        ModelReach made = class_reach(reading, value.attr(KORVANE_NAME("func")));
        if (made.open || made.plain || made.classes.empty()) return false;
        for (py::handle cls : made.classes) classes.append(cls);
    }
    return true;
}

}  // namespace reach_detail

// The classes of the objects an expression may hold, as inference names them, or as
// the project's callers pass them for a parameter, or `self`'s class; false where one
// is not known.
inline bool instance_classes(Reading& reading, py::handle expr, py::list& classes, int depth = 1) {
    using namespace reach_detail;
    py::object own = self_class(expr);
    if (own) {
        classes.append(own);
        return true;
    }
    py::list values;
    if (inferred_values(expr, values)) {
        for (py::handle value : values) {
            py::object cls = korvane::isinstance(value, KORVANE_IMPORTED("astroid.bases", "Instance"))
                                 ? getattr_or_null(value, KORVANE_NAME("_proxied"))
                                 : py::object();
            if (!cls || !korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef"))) return false;
            classes.append(cls);
        }
        return true;
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name")) &&
        (fetched_instance_classes(reading, expr, classes) || annotated_parameter_class(expr, classes)))
        return true;
    py::list made;
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name")) && constructed_instance_classes(reading, expr, made)) {
        for (py::handle cls : made) classes.append(cls);
        return true;
    }
    if (depth <= 0 || !korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name"))) return false;
    py::list passed;
    if (!passed_for_parameter(reading, expr, passed)) return false;
    for (py::handle value : passed)
        if (!instance_classes(reading, value[py::int_(2)], classes, depth - 1)) return false;
    return py::len(classes) > 0;
}

// The names of the fields a class family of models declares.
inline py::set declared_field_names(Reading& reading, py::handle cls) {
    py::set names;
    for (py::handle each : reach_detail::class_family(reading, cls)) {
        for (auto item : py::reinterpret_borrow<py::dict>(each.attr(KORVANE_NAME("locals")))) {
            py::object statement = py::reinterpret_borrow<py::list>(item.second)[0].attr(KORVANE_NAME("parent"));
            if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) &&
                korvane::isinstance(statement.attr(KORVANE_NAME("value")), KORVANE_IMPORTED("astroid", "Call")))
                names.add(item.first);
        }
    }
    return names;
}

namespace reach_detail {

// The values a class family assigns to an attribute of `self` read as a table
// (`self.field_mapping`), where no library class of it binds that attribute; false for
// any other expression.
inline bool self_table_values(Reading& reading, py::handle table, py::list& values) {
    if (!korvane::isinstance(table, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    py::object cls = self_class(table.attr(KORVANE_NAME("expr")));
    bool library = false;
    return cls && assigned_values(class_family(reading, cls), table.attr(KORVANE_NAME("attrname")), values, library) &&
           !library && py::len(values) > 0;
}

}  // namespace reach_detail

// The names of classes and of the project classes written with one of them among their
// bases, at any depth (`class Basket(AbstractBasket)` where the base cannot be
// imported), added to `names`; false where a module naming one cannot be read.
inline bool named_subclasses(Reading& reading, py::handle classes, py::set& names) {
    std::vector<py::object> pending;
    for (py::handle cls : classes) pending.push_back(cls.attr(KORVANE_NAME("name")));
    while (!pending.empty()) {
        py::object name = pending.back();
        pending.pop_back();
        if (names.contains(name)) continue;
        names.add(name);
        if (py::len(names) > 256) return false;
        py::object modules = reading.modules_naming(name);
        if (modules.is_none()) return false;
        for (py::handle module : modules) {
            py::object tree = reading.readable_tree(module);
            if (!tree) return false;
            for (py::handle sub : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "ClassDef")))
                for (py::handle base : list_of(sub.attr(KORVANE_NAME("bases")))) {
                    py::object written = written_name(base);
                    if (written && equals(written, name)) pending.push_back(sub.attr(KORVANE_NAME("name")));
                }
        }
    }
    return true;
}

// The related name a relation's `related_name` text gives on the model `holder`:
// Django fills `%(class)s` with the model's class name and `%(app_label)s` with its app
// label, both in lower case (so each child of an abstract base gets its own).
inline py::object expanded_related_name(py::handle text, py::handle holder) {
    py::object name = py::reinterpret_borrow<py::object>(text);
    if (!truthy(name.attr("__contains__")("%("))) return name;
    py::object lower = holder.attr(KORVANE_NAME("name")).attr("lower")();
    name = name.attr("replace")("%(class)s", lower).attr("replace")("%(model_name)s", lower);
    if (!truthy(name.attr("__contains__")("%(app_label)s"))) return name;
    // the app label: a literal `Meta.app_label`, else the package above the models module
    py::object label;
    for (py::handle statement : holder.attr(KORVANE_NAME("body")))
        if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "ClassDef")) &&
            is_text(statement.attr(KORVANE_NAME("name")), "Meta"))
            for (py::handle option : statement.attr(KORVANE_NAME("body"))) {
                if (!korvane::isinstance(option, KORVANE_IMPORTED("astroid", "Assign"))) continue;
                py::list targets = list_of(option.attr(KORVANE_NAME("targets")));
                py::object value = option.attr(KORVANE_NAME("value"));
                if (py::len(targets) == 1 && korvane::isinstance(targets[0], KORVANE_IMPORTED("astroid", "AssignName")) &&
                    is_text(targets[0].attr(KORVANE_NAME("name")), "app_label") && is_str_const(value))
                    label = value.attr(KORVANE_NAME("value"));
            }
    if (!label) {
        py::list parts = holder.attr(KORVANE_NAME("root"))().attr(KORVANE_NAME("name")).attr("split")(".");
        Py_ssize_t at = static_cast<Py_ssize_t>(py::len(parts)) - 1;
        for (Py_ssize_t i = at; i > 0; --i)
            if (is_text(parts[i], "models")) at = i;
        if (at == 0) return py::none();  // a top-level module: its app cannot be told
        label = parts[at - 1];
    }
    return name.attr("replace")("%(app_label)s", label.attr("lower")());
}

// Whether a `related_name` keyword's value gives `related_name` on the model `holder`.
inline bool gives_related_name(py::handle value, py::handle holder, py::handle related_name) {
    if (!is_str_const(value)) return false;
    py::object given = expanded_related_name(value.attr(KORVANE_NAME("value")), holder);
    return given.is_none() || equals(given, related_name);
}

// Whether a class body declares a relation with that `related_name` (on the model
// `holder`, the class itself where null).
inline bool declares_related_name(py::handle cls, py::handle related_name, py::handle holder = py::handle()) {
    for (py::handle statement : cls.attr(KORVANE_NAME("body"))) {
        py::object value = getattr_or_null(statement, KORVANE_NAME("value"));
        if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
            !korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call")))
            continue;
        for (py::handle keyword : list_of(value.attr(KORVANE_NAME("keywords"))))
            if (is_text(keyword.attr(KORVANE_NAME("arg")), "related_name") &&
                gives_related_name(keyword.attr(KORVANE_NAME("value")), holder ? holder : cls, related_name))
                return true;
    }
    return false;
}

// Whether a model's relation of that `related_name` may point to a class of the names
// `owners`: its target, written first (`"basket.Basket"`, `Basket`), names one of them,
// or cannot be read.  A subclass that declares none inherits its base's.  `holder` as
// for `declares_related_name`.
inline bool relation_may_point_to(py::handle cls, py::handle related_name, const py::set& owners,
                                  py::handle holder = py::handle()) {
    bool declared = false;
    for (py::handle statement : cls.attr(KORVANE_NAME("body"))) {
        py::object value = getattr_or_null(statement, KORVANE_NAME("value"));
        if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
            !korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call")))
            continue;
        bool named = false;
        for (py::handle keyword : list_of(value.attr(KORVANE_NAME("keywords"))))
            named = named || (is_text(keyword.attr(KORVANE_NAME("arg")), "related_name") &&
                              gives_related_name(keyword.attr(KORVANE_NAME("value")), holder ? holder : cls, related_name));
        if (!named) continue;
        declared = true;
        py::list args = list_of(value.attr(KORVANE_NAME("args")));
        if (py::len(args) == 0) return true;
        py::object target = is_str_const(args[0]) ? py::object(args[0].attr(KORVANE_NAME("value"))) : written_name(args[0]);
        if (!target || !PyUnicode_Check(target.ptr())) return true;
        if (owners.contains(target.attr("rsplit")(".", 1)[py::int_(-1)])) return true;
    }
    return !declared;
}

// The models whose related name `name` comes from a relation of a base declared with
// `%(class)s` or `%(app_label)s` (`"%(class)s_notifications"` gives
// `webhook_notifications` on `WebHook` only), added to `models` as (model, declaring
// class); false where a module that may declare one cannot be read.
inline bool patterned_related_models(Reading& reading, py::handle name, py::list& models) {
    using namespace reach_detail;
    for (const char* field : {"%(class)s", "%(model_name)s", "%(app_label)s"}) {
        py::object modules = reading.modules_naming(py::str(field));
        if (modules.is_none()) return false;
        for (py::handle module : modules) {
            py::object tree = reading.readable_tree(module);
            if (!tree) return false;
            for (py::handle cls : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "ClassDef"))) {
                if (!may_be_model_class(cls)) continue;
                py::list holders;
                holders.append(cls);
                for (py::handle sub : project_subclasses(reading, cls))
                    if (may_be_model_class(sub)) holders.append(sub);
                for (py::handle holder : holders) {
                    py::tuple pair = py::make_tuple(holder, cls);
                    if (declares_related_name(cls, name, holder) && !models.contains(pair)) models.append(pair);
                }
            }
        }
    }
    return true;
}

// Whether a class family of those names holds the user model (or the user model is not
// known): a relation to `AUTH_USER_MODEL` may point to it.
inline bool is_user_model_family(Reading& reading, const py::set& names) {
    ModelReach users = reach_detail::user_model(reading);
    if (users.open) return true;
    for (py::handle cls : users.classes)
        if (names.contains(cls.attr(KORVANE_NAME("name")))) return true;
    return false;
}

// The models of a related manager read off an object (`organiser.events`, whose
// `.model` is the model of `events`): those of the project that declare a relation
// with that `related_name`, with their project subclasses; false where none does.
inline bool related_manager_models(Reading& reading, py::handle manager, ModelReach& reach) {
    using namespace reach_detail;
    if (!korvane::isinstance(manager, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    py::object name = manager.attr(KORVANE_NAME("attrname"));
    py::object found = reading.remembered(py::make_tuple("related name", name), [&]() -> py::object {
        py::object modules = reading.modules_naming(name);
        if (modules.is_none()) return py::none();
        py::list models;
        for (py::handle module : modules) {
            py::object tree = reading.readable_tree(module);
            if (!tree) return py::none();
            for (py::handle cls : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "ClassDef"))) {
                if (!may_be_model_class(cls) || !declares_related_name(cls, name)) continue;
                models.append(cls);
                for (py::handle sub : project_subclasses(reading, cls))
                    if (may_be_model_class(sub)) models.append(sub);
            }
        }
        if (!patterned_related_models(reading, name, models)) return py::none();
        return std::move(models);
    });
    if (found.is_none() || py::len(found) == 0) return false;
    // `self.lines` in a model: only the relations that point to its class family
    py::object own = self_class(manager.attr(KORVANE_NAME("expr")));
    py::set owners;
    if (own && may_be_model_class(own)) {
        py::list family;
        for (py::handle each : class_family(reading, own))
            if (!is_library_node(each)) family.append(each);
        if (!named_subclasses(reading, family, owners)) owners = py::set();
        else if (is_user_model_family(reading, owners)) owners.add(py::str("AUTH_USER_MODEL"));
    }
    // each declaring class comes before its subclasses, which inherit where it points
    bool points = true;
    for (py::handle cls : found) {
        if (py::isinstance<py::tuple>(cls)) {  // a model whose base declares the relation for it
            if (py::len(owners) == 0 || relation_may_point_to(cls[py::int_(1)], name, owners, cls[py::int_(0)]))
                reach.add_class(cls[py::int_(0)]);
            continue;
        }
        if (declares_related_name(cls, name)) points = relation_may_point_to(cls, name, owners);
        if (py::len(owners) == 0 || points) reach.add_class(cls);
    }
    return true;
}

// The model classes an expression may name (as a callee `X(...)`, the owner of
// `X.objects`), following it through the project where inference cannot name them.
inline ModelReach class_reach(Reading& reading, py::handle expr, int depth) {
    using namespace reach_detail;
    if (depth < 0) return getter_at_depth_end(reading, expr);
    py::list values;
    if (inferred_values(expr, values)) {
        ModelReach reach;
        for (py::handle value : values) reach.add(value_reach(value));
        return reach;
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Call"))) {
        ModelReach reach;
        if (model_getter_reach(reading, expr, reach)) return reach;
        // what a library's function or class gives is a library's
        ModelReach callee = class_reach(reading, expr.attr(KORVANE_NAME("func")), depth - 1);
        return callee.only_library() ? ModelReach::library() : ModelReach::opened();
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Attribute"))) {
        if (names_user_setting(expr)) return user_model(reading);
        py::object owner = expr.attr(KORVANE_NAME("expr"));
        py::object attr = expr.attr(KORVANE_NAME("attrname"));
        py::object cls = self_class(owner);
        if (cls) {
            if (is_text(attr, "model") && is_manager_class(cls)) return declaring_models(reading, cls);
            return self_attribute_reach(reading, cls, attr, depth);
        }
        ModelReach related;
        if (is_text(attr, "model") && related_manager_models(reading, owner, related)) return related;
        return class_reach(reading, owner, depth - 1).only_library() ? ModelReach::library() : ModelReach::opened();
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name")))
        return binding_reach(reading, expr, depth, &class_reach);
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Subscript"))) {
        // an entry of a table of classes: `FIELD_CLASSES[kind]`, `self.field_mapping[kind]`
        py::object table = expr.attr(KORVANE_NAME("value"));
        py::list displays, values;
        bool known = true;
        if (korvane::isinstance(table, KORVANE_IMPORTED("astroid", "Dict"))) values.append(table);
        else if (korvane::isinstance(table, KORVANE_IMPORTED("astroid", "Name"))) known = local_values(table, values);
        else known = self_table_values(reading, table, values);
        if (!known) return ModelReach::opened();
        for (py::handle value : values) {
            if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Dict"))) return ModelReach::opened();
            displays.append(value);
        }
        ModelReach reach;
        for (py::handle display : displays)
            for (py::handle item : display.attr(KORVANE_NAME("items"))) reach.add(class_reach(reading, item[py::int_(1)], depth - 1));
        return reach;
    }
    return ModelReach::opened();
}

// Whether a name is one of the methods of Django's QuerySets and managers (or the
// asynchronous form of one, `aget`).
inline bool is_queryset_method(py::handle name) {
    static const char* const methods[] = {
        "aggregate", "alias", "all", "annotate", "as_manager", "bulk_create", "bulk_update", "check", "complex_filter",
        "contains", "count", "create", "dates", "datetimes", "db_manager", "defer", "delete", "difference", "distinct",
        "earliest", "exclude", "exists", "explain", "extra", "filter", "first", "from_queryset", "get", "get_or_create",
        "get_queryset", "in_bulk", "intersection", "iterator", "last", "latest", "none", "only", "order_by",
        "prefetch_related", "raw", "resolve_expression", "reverse", "select_for_update", "select_related", "union",
        "update", "update_or_create", "using", "values", "values_list", "add", "remove", "clear", "set"};
    if (is_one_of(name, methods)) return true;
    if (!PyUnicode_Check(name.ptr()) || !truthy(name.attr("startswith")("a"))) return false;
    py::object rest = name[py::slice(1, static_cast<Py_ssize_t>(py::len(name)), 1)];
    return is_one_of(rest, methods);
}

// Whether a class of the project defines a method of that name (a module naming it that
// cannot be read counts as defining it).
inline bool project_defines_method(Reading& reading, py::handle name) {
    py::object modules = reading.modules_naming(py::str("def ") + py::str(name) + py::str("("));
    if (modules.is_none()) return true;
    for (py::handle module : modules) {
        py::object tree = reading.readable_tree(module);
        if (!tree) return true;
        for (py::handle function : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "FunctionDef")))
            if (equals(function.attr(KORVANE_NAME("name")), name) &&
                korvane::isinstance(function.attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "ClassDef")))
                return true;
    }
    return false;
}

// The model classes of a class's family (`cls.objects` in a mixin of models is one of
// their managers, which Django makes).
inline ModelReach family_models(Reading& reading, py::handle cls) {
    ModelReach reach;
    for (py::handle each : reach_detail::class_family(reading, cls))
        if (reach_detail::may_be_model_class(each)) reach.add_class(each);
    return reach;
}

// The models whose rows a manager or QuerySet method called on `receiver` reads or
// writes (`Line.objects`, `self.user_model.objects`, `model.objects.filter(...)`,
// `self` in a manager); `plain` for a receiver known to be no manager nor QuerySet.
inline ModelReach manager_reach(Reading& reading, py::handle receiver, int depth = kMostFollows) {
    using namespace reach_detail;
    if (depth < 0) return ModelReach::opened();
    if (korvane::isinstance(receiver, KORVANE_IMPORTED("astroid", "Call")) && is_text(callee_name(receiver), "super")) {
        // `super().create(...)` in a manager or QuerySet: the models declaring it
        py::object cls = receiver.attr(KORVANE_NAME("scope"))().attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) && is_manager_class(cls))
            return declaring_models(reading, cls);
        return ModelReach::opened();
    }
    py::list values;
    if (inferred_values(receiver, values)) {
        ModelReach reach;
        for (py::handle value : values) {
            py::object rows = queryset_rows_class(value);
            if (rows) {
                reach.add_class(rows);
                continue;
            }
            py::object cls = getattr_or_null(value, KORVANE_NAME("_proxied"));
            bool instance = korvane::isinstance(value, KORVANE_IMPORTED("astroid.bases", "Instance"));
            if (!instance || !cls || !is_manager_class(cls)) {
                reach.add(value_reach(value).classes.empty() ? value_reach(value) : ModelReach::opened());
                continue;
            }
            // a QuerySet of known rows, a manager of a model class
            py::object elements = getattr_or_null(value, KORVANE_NAME("elts"));
            if (elements && py::len(elements) == 1) {
                py::object model = getattr_or_null(elements[py::int_(0)], KORVANE_NAME("_proxied"));
                if (model && is_model_class(model)) {
                    reach.add_class(model);
                    continue;
                }
            }
            if (!is_library_node(cls)) {
                reach.add(declaring_models(reading, cls));
                continue;
            }
            reach.open = true;  // resolved below by its shape
        }
        if (!reach.open) return reach;
    }
    if (korvane::isinstance(receiver, KORVANE_IMPORTED("astroid", "Attribute"))) {
        py::object owner = receiver.attr(KORVANE_NAME("expr"));
        py::object cls = self_class(owner);
        if (cls && !is_manager_class(cls)) {
            py::list assigned;
            bool library = false;
            if (!assigned_values(class_family(reading, cls), receiver.attr(KORVANE_NAME("attrname")), assigned, library))
                return ModelReach::opened();
            if (py::len(assigned) == 0) {
                // `self.tickets`: a related manager; `cls.objects`: the manager Django makes
                ModelReach models;
                if (related_manager_models(reading, receiver, models)) return models;
                if (is_text(receiver.attr(KORVANE_NAME("attrname")), "objects")) models = family_models(reading, cls);
                if (!models.none()) return models;
                return library ? ModelReach::library() : ModelReach::opened();
            }
            ModelReach reach;
            for (py::handle value : assigned) reach.add(manager_reach(reading, value, depth - 1));
            return reach;
        }
        ModelReach related;  // `schedule.talks`: the models of that related name
        if (related_manager_models(reading, receiver, related)) return related;
        // `X.objects`: the models X may be
        ModelReach owners = class_reach(reading, owner, depth - 1);
        if (owners.only_library()) return ModelReach::library();
        if (owners.open || py::len(owners.classes) == 0) return ModelReach::opened();
        return owners;
    }
    if (korvane::isinstance(receiver, KORVANE_IMPORTED("astroid", "Call"))) {
        // what a project function returns: `orders_for(user).filter(...)`
        py::object function = project_function(receiver);
        py::list returned;
        if (function && returned_values(function, returned)) {
            ModelReach reach;
            for (py::handle value : returned) reach.add(manager_reach(reading, value, depth - 1));
            return reach;
        }
        // a QuerySet made of another: `X.objects.filter(...)`, `self.get_queryset()`
        py::object func = receiver.attr(KORVANE_NAME("func"));
        if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute"))) return ModelReach::opened();
        ModelReach chained = manager_reach(reading, func.attr(KORVANE_NAME("expr")), depth);  // read whole: no follow
        // on an object the analysis cannot name, a method that no QuerySet, manager or
        // class of the project has (`settings.freeze()`) gives no QuerySet
        py::object method = func.attr(KORVANE_NAME("attrname"));
        if (chained.open && !is_queryset_method(method) && !project_defines_method(reading, method))
            return ModelReach::library();
        return chained;
    }
    if (korvane::isinstance(receiver, KORVANE_IMPORTED("astroid", "Name"))) {
        py::object cls = self_class(receiver);
        if (cls) return is_manager_class(cls) ? declaring_models(reading, cls) : ModelReach::opened();
        return binding_reach(reading, receiver, depth, &manager_reach);
    }
    return ModelReach::opened();
}

}  // namespace korvane::proofs
