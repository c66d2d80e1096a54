// Whether `R.rel.pk` or `R.rel.id` reads the value that `R.rel_id` holds.
//
// `rel_id` is the column of a foreign key (a one-to-one field is one too): it holds
// the related object's `to_field`, which is its primary key unless the declaration
// names another field.  So `.pk` reads the same value wherever no `to_field` is given,
// and `.id` only where `id` is the related model's primary key: a model may declare
// its key under another name and keep `id` for something else (a provider's object
// ID, say).  Whatever cannot be shown from the declaration and the related model's
// classes answers false, so no finding is raised and no fix made on a guess.
#include "ormcalls.hpp"

namespace korvane::ormcalls {

namespace {

struct Kinds {
    py::object assign_name, assign, ann_assign, class_def, call, constant, starred, function;
};

const Kinds& kinds() {
    static const Kinds* k = new Kinds{
        KORVANE_IMPORTED("astroid.nodes", "AssignName"), KORVANE_IMPORTED("astroid.nodes", "Assign"),
        KORVANE_IMPORTED("astroid.nodes", "AnnAssign"),  KORVANE_IMPORTED("astroid.nodes", "ClassDef"),
        KORVANE_IMPORTED("astroid.nodes", "Call"),       KORVANE_IMPORTED("astroid.nodes", "Const"),
        KORVANE_IMPORTED("astroid.nodes", "Starred"),    KORVANE_IMPORTED("astroid.nodes", "FunctionDef"),
    };
    return *k;
}

bool is_a(py::handle node, const py::object& kind) { return node && korvane::isinstance(node, kind); }

bool is_model_class(py::handle value) {
    if (!is_a(value, kinds().class_def)) return false;
    return truthy(state().helpers.attr(KORVANE_NAME("is_model"))(value));
}

// A list of the items of a node field that may be None.
py::list list_of(py::handle items) {
    if (items.is_none()) return py::list();
    PyObject* list = PySequence_List(items.ptr());
    if (!list) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(list);
}

// The value of the call's keyword argument `name`, else a null object.
py::object keyword_value(py::handle call, const char* name) {
    for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords")))) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        if (korvane::is_text(arg, name)) return keyword.attr(KORVANE_NAME("value"));
    }
    return py::object();
}

// The field call that declares the relation `name` of `model`: the class-body
// assignment that attribute look-up on the model finds first.  Null when that binding
// is anything else (a method, an unpacking, a value built elsewhere).
py::object relation_declaration(py::handle model, py::handle name) {
    py::list bindings = list_of(model.attr(KORVANE_NAME("getattr"))(name));
    if (bindings.empty() || !is_a(bindings[0], kinds().assign_name)) return py::object();
    py::object statement = bindings[0].attr(KORVANE_NAME("statement"))();
    if (!is_a(statement, kinds().assign) && !is_a(statement, kinds().ann_assign)) return py::object();
    if (!is_a(statement.attr(KORVANE_NAME("parent")), kinds().class_def)) return py::object();
    py::object value = statement.attr(KORVANE_NAME("value"));
    return is_a(value, kinds().call) ? value : py::object();
}

// Whether the declaration may give `to_field`: by keyword, in a `**` mapping, or by
// position, which the first `__init__` along the field class's mro that names the
// parameter tells (ForeignKey takes it seventh, OneToOneField third).  A `*` argument
// may give it too.
bool may_give_to_field(py::handle call, py::handle field_class) {
    for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords")))) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        if (arg.is_none() || korvane::is_text(arg, "to_field")) return true;
    }
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    for (py::handle arg : args)
        if (is_a(arg, kinds().starred)) return true;
    for (py::handle klass : field_class.attr(KORVANE_NAME("mro"))()) {
        PyObject* inits = PyDict_GetItemWithError(klass.attr(KORVANE_NAME("locals")).ptr(),
                                                  KORVANE_NAME("__init__").ptr());
        if (!inits) {
            if (PyErr_Occurred()) throw py::error_already_set();
            continue;
        }
        for (py::handle init : py::reinterpret_borrow<py::object>(inits)) {
            if (!is_a(init, kinds().function)) continue;
            py::object parameters = init.attr(KORVANE_NAME("args"));
            py::list names = list_of(parameters.attr(KORVANE_NAME("posonlyargs")));
            for (py::handle parameter : list_of(parameters.attr(KORVANE_NAME("args"))))
                names.append(parameter);
            // the first parameter is `self`
            for (size_t i = 1; i < names.size(); ++i) {
                if (korvane::is_text(names[i].attr(KORVANE_NAME("name")), "to_field"))
                    return args.size() >= i;
            }
        }
    }
    return false;
}

// The model classes bound in `module` to `name`, compared as Django compares model
// names, without regard to case; a name bound in several branches may give several.
py::list models_named(py::handle module, py::handle name) {
    py::list found;
    py::object wanted = name.attr("lower")();
    for (py::handle key : list_of(module.attr(KORVANE_NAME("locals")))) {
        if (!PyUnicode_Check(key.ptr()) || !korvane::equals(key.attr("lower")(), wanted)) continue;
        try {
            for (py::handle value : module.attr(KORVANE_NAME("igetattr"))(key))
                if (is_model_class(value)) found.append(value);
        } catch (py::error_already_set& e) {
            if (!korvane::is_ordinary(e)) throw;
        }
    }
    return found;
}

// The models of the first module in `modnames` that can be built and binds `name`.
py::list models_in_first(const py::list& modnames, py::handle name) {
    py::object manager = KORVANE_IMPORTED("astroid", "MANAGER");
    for (py::handle modname : modnames) {
        py::object module;
        try {
            module = manager.attr(KORVANE_NAME("ast_from_module_name"))(modname);
        } catch (py::error_already_set& e) {
            if (!korvane::is_ordinary(e)) throw;
            continue;
        }
        py::list found = models_named(module, name);
        if (!found.empty()) return found;
    }
    return py::list();
}

py::str dotted(py::handle parts) { return korvane::join(".", parts); }

// Where the models of the app labelled `label` may live, seen from the module
// `modname`: `<label>.models` beside each package that holds the module, innermost
// first, then at the top and among Django's own apps.
py::list label_modules(py::handle label, py::handle modname) {
    py::list parts = modname.attr("split")(".");
    py::list modnames;
    for (size_t n = parts.size(); n-- > 0;) {
        py::list path = parts[py::slice(0, static_cast<py::ssize_t>(n), 1)];
        path.append(label);
        path.append(py::str("models"));
        modnames.append(dotted(path));
    }
    modnames.append(korvane::concat(korvane::concat(py::str("django.contrib."), label), py::str(".models")));
    return modnames;
}

// The models module of the app that holds the module `modname`: the module itself or
// the package above it when it is (or is in) a `models` package, else `models` beside it.
py::str own_models_module(py::handle modname) {
    py::list parts = modname.attr("split")(".");
    for (size_t n = parts.size(); n-- > 0;) {
        if (korvane::is_text(parts[n], "models"))
            return dotted(parts[py::slice(0, static_cast<py::ssize_t>(n + 1), 1)]);
    }
    py::list path = parts[py::slice(0, static_cast<py::ssize_t>(parts.size()) - 1, 1)];
    path.append(py::str("models"));
    return dotted(path);
}

// The models a lazy reference names: "self" (the model itself), "Model" (of the
// declaring module's app) or "app_label.Model".
py::list models_referenced(py::handle reference, py::handle declaration, py::handle model) {
    py::list result;
    if (korvane::is_text(reference, "self")) {
        result.append(model);
        return result;
    }
    py::object module = declaration.attr(KORVANE_NAME("root"))();
    py::object modname = module.attr(KORVANE_NAME("name"));
    py::list parts = reference.attr("split")(".");
    if (parts.size() == 2) return models_in_first(label_modules(parts[0], modname), parts[1]);
    if (parts.size() != 1) return result;
    result = models_named(module, reference);
    if (!result.empty()) return result;
    py::list modnames;
    modnames.append(own_models_module(modname));
    return models_in_first(modnames, reference);
}

// The models the relation points to: its `to` argument, a model class or a lazy
// reference; empty when it cannot be resolved (a setting read at run time, say).
py::list related_models(py::handle declaration, py::handle model) {
    py::object target = keyword_value(declaration, "to");
    if (!target) {
        py::list args = list_of(declaration.attr(KORVANE_NAME("args")));
        if (args.empty() || is_a(args[0], kinds().starred)) return py::list();
        target = args[0];
    }
    py::object value = infer(target);
    py::list result;
    if (is_model_class(value)) {
        result.append(value);
    } else if (is_a(value, kinds().constant) && PyUnicode_Check(value.attr(KORVANE_NAME("value")).ptr())) {
        result = models_referenced(value.attr(KORVANE_NAME("value")), declaration, model);
    }
    return result;
}

// Whether a field call says primary_key=True (by keyword, with a value that infers to
// a true constant).
bool declares_primary_key(py::handle call) {
    py::object flag = keyword_value(call, "primary_key");
    if (!flag) return false;
    py::object value = infer(flag);
    return is_a(value, kinds().constant) && truthy(value.attr(KORVANE_NAME("value")));
}

// A class-body field declaration `name = Field(...)` of a model class.
py::object field_call(py::handle binding, py::handle klass) {
    if (!is_a(binding, kinds().assign_name)) return py::object();
    py::object statement = binding.attr(KORVANE_NAME("statement"))();
    if (!is_a(statement, kinds().assign) || statement.attr(KORVANE_NAME("parent")).ptr() != klass.ptr())
        return py::object();
    py::object value = statement.attr(KORVANE_NAME("value"));
    return is_a(value, kinds().call) ? value : py::object();
}

// Whether `id` is the model's primary key.  Along the model's mro, where every base
// must resolve, the first class that binds `id` must bind it to a model field declared
// primary_key=True; a field that is no key, a property or a method there is what `.id`
// reads, since Django's own `id` does not replace it.  A model class that declares
// another primary key before that makes `id` no key; with neither, Django adds `id`
// as the key itself.
bool id_is_primary_key(py::handle model) {
    for (py::handle klass : model.attr(KORVANE_NAME("mro"))()) {
        for (py::handle base : list_of(klass.attr(KORVANE_NAME("bases")))) {
            if (!is_a(infer(base), kinds().class_def)) return false;  // a base not seen
        }
        bool model_class = is_model_class(klass);
        py::dict locals = klass.attr(KORVANE_NAME("locals"));
        if (locals.contains(KORVANE_NAME("id"))) {
            for (py::handle binding : locals[KORVANE_NAME("id")]) {
                py::object call = field_call(binding, klass);
                if (!model_class || !call || !declares_primary_key(call)) return false;
            }
            return true;
        }
        if (!model_class) continue;
        for (py::handle statement : klass.attr(KORVANE_NAME("body"))) {
            if (!is_a(statement, kinds().assign)) continue;
            py::object value = statement.attr(KORVANE_NAME("value"));
            if (is_a(value, kinds().call) && declares_primary_key(value)) return false;
        }
    }
    return true;
}

}  // namespace

bool reads_relation_key(py::handle model, py::handle relation, py::handle field_class,
                        py::handle key) try {
    py::handle foreign_key = KORVANE_NAME("django.db.models.fields.related.ForeignKey");
    // only a foreign key has a `_id` column; a many-to-many relation reads a manager
    if (!truthy(field_class.attr(KORVANE_NAME("is_subtype_of"))(foreign_key))) return false;
    py::object declaration = relation_declaration(model, relation);
    if (!declaration || may_give_to_field(declaration, field_class)) return false;
    if (korvane::is_text(key, "pk")) return true;
    py::list targets = related_models(declaration, model);
    if (targets.empty()) return false;
    for (py::handle target : targets)
        if (!id_is_primary_key(target)) return false;
    return true;
} catch (py::builtin_exception&) {  // a node of an unexpected shape (not a list, not a dict)
    return false;
}

}  // namespace korvane::ormcalls
