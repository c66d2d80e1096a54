// What a migration's RunPython operation runs, and whether its forward code may run a
// second time after a rollback that did nothing (`RunPython.noop`) and leave the rows
// as one run did.
//
// The code RunPython runs is the function it is given (a function of the module, a
// lambda, an instance of a module class with `__call__`, a method of one) and what that
// code calls in the module: every name in it that reads a function or class of the
// module, and every method call that inference resolves to one, each body once.
//
// The forward code runs again safely where every call in it touches no rows or writes
// rows that already exist: reads, `update()`, `bulk_update()`, `get_or_create()`,
// `update_or_create()`, `save()` of a row it read, Python's own types and a few
// libraries without database access.  Anything else stops the no-op reverse code:
// rows created (`create`, `bulk_create`, `save()` of an instance it builds), rows
// deleted, SQL run, rows changed by their own values (`update(views=F("views") + 1)`,
// `book.views += 1`), which a second run changes again, and a call whose effect cannot
// be read.  The answer names the first such place in line order.
#pragma once

#include <korvane/common.hpp>
#include <korvane/proofs/reasons.hpp>
#include <korvane/text.hpp>

#include <utility>
#include <vector>

namespace korvane::proofs {

// ---- The code RunPython runs ---------------------------------------------------------

// Whether a call is a RunPython operation: `migrations.RunPython(...)` or `RunPython(...)`.
inline bool is_runpython(py::handle call) {
    py::object func = getattr_or_null(call, KORVANE_NAME("func"));
    if (!func) return false;
    py::object name = getattr_or_null(func, KORVANE_NAME("attrname"));
    if (!name) name = getattr_or_null(func, KORVANE_NAME("name"));
    return name && is_text(name, "RunPython");
}

// The argument of a RunPython call at `position` or named `keyword`: its forward code
// (0, "code") or reverse code (1, "reverse_code").  Null when the call does not name it;
// `spread` is set when a `*` or `**` argument may carry it.
inline py::object runpython_argument(py::handle call, size_t position, const char* keyword,
                                     bool& spread) {
    spread = false;
    py::handle starred = KORVANE_IMPORTED("astroid", "Starred");
    py::object args = call.attr(KORVANE_NAME("args"));
    size_t index = 0;
    for (py::handle arg : args.is_none() ? py::list() : py::list(args)) {
        if (korvane::isinstance(arg, starred)) {
            spread = true;
            return py::object();
        }
        if (index++ == position) return py::reinterpret_borrow<py::object>(arg);
    }
    py::object keywords = call.attr(KORVANE_NAME("keywords"));
    for (py::handle kw : keywords.is_none() ? py::list() : py::list(keywords)) {
        py::object arg = kw.attr(KORVANE_NAME("arg"));
        if (arg.is_none()) spread = true;
        else if (is_text(arg, keyword)) return kw.attr(KORVANE_NAME("value"));
    }
    return py::object();
}

// Whether a node belongs to the module `module` (identity of the trees' roots).
inline bool in_module(py::handle node, py::handle module) {
    try {
        return node.attr(KORVANE_NAME("root"))().ptr() == module.ptr();
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return false;
    }
}

// The method `name` of a class of the module, defined in its own body; null otherwise.
inline py::object own_method(py::handle cls, const char* name) {
    py::object locals = getattr_or_null(cls, KORVANE_NAME("locals"));
    if (!locals || !PyDict_Check(locals.ptr())) return py::object();
    PyObject* bound = PyDict_GetItemString(locals.ptr(), name);
    if (!bound || !PyList_Check(bound) || PyList_GET_SIZE(bound) != 1) return py::object();
    py::object method = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(bound, 0));
    if (!korvane::isinstance(method, KORVANE_IMPORTED("astroid", "FunctionDef"))) return py::object();
    return method;
}

// The values inference gives for a node, at most `most`; empty where it fails.  An
// Uninferable value is kept, so that a caller sees that one value is not known.
inline std::vector<py::object> inferred_values(py::handle node, size_t most = 8) {
    std::vector<py::object> values;
    try {
        for (py::handle value : node.attr(KORVANE_NAME("infer"))()) {
            values.push_back(py::reinterpret_borrow<py::object>(value));
            if (values.size() > most) return {};
        }
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return {};
    }
    return values;
}

// The function of the module that an inferred value runs when called: a function or
// a lambda of the module, a method of one of its classes (bound or not), `__call__` of
// an instance of one, `__init__` of one of its classes.  Null for anything else.
inline py::object module_code_of_value(py::handle value, py::handle module) {
    if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Lambda")))  // FunctionDef too
        return in_module(value, module) ? py::reinterpret_borrow<py::object>(value) : py::object();
    if (korvane::isinstance(value, KORVANE_IMPORTED("astroid.bases", "Proxy"))) {
        py::object proxied = getattr_or_null(value, KORVANE_NAME("_proxied"));
        if (!proxied || !in_module(proxied, module)) return py::object();
        if (korvane::isinstance(proxied, KORVANE_IMPORTED("astroid", "Lambda"))) return proxied;
        if (korvane::isinstance(proxied, KORVANE_IMPORTED("astroid", "ClassDef")))
            return own_method(proxied, "__call__");
        return py::object();
    }
    if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "ClassDef")) && in_module(value, module))
        return own_method(value, "__init__");
    return py::object();
}

// The functions of the module that a name's bindings are, by the scope's own lookup:
// every binding a function or class of the module, else nothing (`known` false).
inline std::vector<py::object> looked_up_code(py::handle name, py::handle module, bool& known) {
    known = false;
    std::vector<py::object> code;
    py::object found;
    try {
        found = name.attr(KORVANE_NAME("lookup"))(name.attr(KORVANE_NAME("name")));
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return code;
    }
    py::list bindings = found[py::int_(1)];
    if (bindings.empty()) return code;
    py::handle function = KORVANE_IMPORTED("astroid", "FunctionDef");
    py::handle cls = KORVANE_IMPORTED("astroid", "ClassDef");
    for (py::handle binding : bindings) {
        bool is_function = korvane::isinstance(binding, function);
        if ((!is_function && !korvane::isinstance(binding, cls)) || !in_module(binding, module)) {
            code.clear();
            return code;
        }
        py::object body = is_function ? py::reinterpret_borrow<py::object>(binding) : own_method(binding, "__init__");
        if (body) code.push_back(body);
    }
    known = true;
    return code;
}

// The functions of the module that calling `callee` runs first; `known` tells whether
// the callee is code of the module at all (a class without `__init__` runs none).
inline std::vector<py::object> module_code_called(py::handle callee, py::handle module, bool& known) {
    if (korvane::isinstance(callee, KORVANE_IMPORTED("astroid", "Name")))
        return looked_up_code(callee, module, known);
    known = false;
    std::vector<py::object> code;
    if (korvane::isinstance(callee, KORVANE_IMPORTED("astroid", "Lambda"))) {
        known = in_module(callee, module);
        if (known) code.push_back(py::reinterpret_borrow<py::object>(callee));
        return code;
    }
    std::vector<py::object> values = inferred_values(callee);
    for (const py::object& value : values) {
        py::object body = module_code_of_value(value, module);
        if (!body) return {};
        code.push_back(body);
    }
    known = !code.empty();
    return code;
}

// Calls `visit(node)` for every node of a body that runs with it: the nodes below a
// function or lambda, without the functions and classes defined in it (they run only
// when called, and are reached then).
template <typename Visit>
void for_each_run_node(py::handle body, Visit&& visit) {
    py::handle function = KORVANE_IMPORTED("astroid", "FunctionDef");
    py::handle cls = KORVANE_IMPORTED("astroid", "ClassDef");
    std::vector<py::object> pending{py::reinterpret_borrow<py::object>(body)};
    bool top = true;
    while (!pending.empty()) {
        py::object node = std::move(pending.back());
        pending.pop_back();
        if (!top && (korvane::isinstance(node, function) || korvane::isinstance(node, cls))) continue;
        top = false;
        visit(node);
        std::vector<py::object> children;
        for (py::handle child : node.attr(KORVANE_NAME("get_children"))())
            children.push_back(py::reinterpret_borrow<py::object>(child));
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
    }
}

// Adds to `bodies` what the bodies already there call in the module, each body once:
// the functions and classes their names read, the module methods their calls reach.
inline void add_called_code(std::vector<py::object>& bodies, py::handle module) {
    py::set seen;
    for (const py::object& body : bodies) seen.add(body);
    py::handle name_class = KORVANE_IMPORTED("astroid", "Name");
    py::handle call_class = KORVANE_IMPORTED("astroid", "Call");
    for (size_t next = 0; next < bodies.size(); ++next) {
        py::object body = bodies[next];
        for_each_run_node(body, [&](py::handle node) {
            // a name read (called or not), or the callee of a call that is no name
            py::object reached;
            if (korvane::isinstance(node, name_class)) {
                reached = py::reinterpret_borrow<py::object>(node);
            } else if (korvane::isinstance(node, call_class)) {
                reached = node.attr(KORVANE_NAME("func"));
                if (korvane::isinstance(reached, name_class)) return;
            } else {
                return;
            }
            bool known = false;
            for (const py::object& code : module_code_called(reached, module, known)) {
                if (seen.contains(code)) continue;
                seen.add(code);
                bodies.push_back(code);
            }
        });
    }
}

// The code that running the RunPython argument `argument` runs in the module: the
// function it names and what that calls there.  Empty when the argument is not code
// of the module.
inline std::vector<py::object> code_run_by(py::handle argument, py::handle module) {
    bool known = false;
    std::vector<py::object> bodies = module_code_called(argument, module, known);
    if (!known || bodies.empty()) return {};
    add_called_code(bodies, module);
    return bodies;
}

// Every body of the module that its RunPython operations run, forward or reverse.
inline py::set code_run_by_runpython(py::handle module) {
    py::set run;
    for (py::handle call : module.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Call"))) {
        if (!is_runpython(call)) continue;
        const std::pair<size_t, const char*> arguments[] = {{0, "code"}, {1, "reverse_code"}};
        for (const auto& [position, keyword] : arguments) {
            bool spread = false;
            py::object argument = runpython_argument(call, position, keyword, spread);
            if (!argument) continue;
            for (const py::object& body : code_run_by(argument, module)) run.add(body);
        }
    }
    return run;
}

// Whether `node` lies in code that RunPython runs (`run`, from `code_run_by_runpython`):
// the nearest function around it is run, or a lambda around it on the way there is.
inline bool runs_in(py::handle node, const py::set& run) {
    py::handle function = KORVANE_IMPORTED("astroid", "FunctionDef");
    py::handle lambda = KORVANE_IMPORTED("astroid", "Lambda");
    for (py::object at = getattr_or_null(node, KORVANE_NAME("parent")); at && !at.is_none();
         at = getattr_or_null(at, KORVANE_NAME("parent"))) {
        if (!korvane::isinstance(at, lambda)) continue;  // FunctionDef is a Lambda
        if (run.contains(at)) return true;
        if (korvane::isinstance(at, function)) return false;
    }
    return false;
}

// ---- Whether the forward code can run again ------------------------------------------

// What a call of the forward code does to the rows, as far as the proof reads it.
enum class Effect { kNone, kCreates, kDeletes, kRunsSql, kOwnValues, kUnread };

// Method names of Django's managers, QuerySets, model instances, the migration's app
// registry and database cursors, by what they do to the rows.
inline constexpr const char* kReads[] = {
    "aggregate", "alias", "all", "annotate", "count", "cursor", "defer", "distinct", "earliest",
    "exclude", "exists", "filter", "first", "get", "get_model", "get_queryset", "in_bulk",
    "iterator", "last", "latest", "none", "only", "order_by", "prefetch_related", "reverse",
    "select_related", "using", "values", "values_list"};
inline constexpr const char* kRepeatableWrites[] = {"bulk_update", "get_or_create", "update",
                                                    "update_or_create"};
inline constexpr const char* kCreates[] = {"bulk_create", "create"};
inline constexpr const char* kDeletes[] = {"clear", "delete", "remove"};
inline constexpr const char* kSqlMethods[] = {"callproc", "execute", "executemany", "raw"};
// The methods whose result is rows read (or a row that exists once they return).
inline constexpr const char* kRowSources[] = {
    "all", "defer", "distinct", "earliest", "exclude", "filter", "first", "get", "get_or_create",
    "iterator", "last", "latest", "only", "order_by", "prefetch_related", "reverse",
    "select_related", "update_or_create", "using"};
// Modules (and the modules of packages) whose functions and classes touch no database.
inline constexpr const char* kNoDatabaseModules[] = {
    "builtins", "collections", "datetime", "decimal", "functools", "hashlib", "itertools",
    "json", "logging", "math", "operator", "re", "string", "uuid", "django.utils.crypto",
    "django.utils.functional", "django.utils.text", "django.utils.timezone",
    "django.db.models.aggregates", "django.db.models.expressions", "django.db.models.functions",
    "django.db.models.query_utils"};

// Whether a dotted module name is `module` or lies in its package.
inline bool in_package(py::handle name, const char* module) {
    if (is_text(name, module)) return true;
    return truthy(name.attr("startswith")(concat(py::str(module), py::str("."))));
}

// Where the callee of a forward call comes from, by what inference gives: only modules
// without database access (`kQuiet`), Django's database layer or nothing known
// (`kByName`: the method's name tells), or other code (`kOther`).
enum class Origin { kQuiet, kByName, kOther };

// The dotted name of the module an inferred value comes from; null when not known.
inline py::object value_module_name(py::handle value) {
    if (value.is(KORVANE_IMPORTED("astroid", "Uninferable"))) return py::object();
    try {
        py::object name = value.attr(KORVANE_NAME("root"))().attr(KORVANE_NAME("name"));
        return PyUnicode_Check(name.ptr()) ? name : py::object();
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::object();
    }
}

inline Origin callee_origin(py::handle callee) {
    std::vector<py::object> values = inferred_values(callee);
    bool quiet = !values.empty();
    for (const py::object& value : values) {
        py::object module = value_module_name(value);
        bool no_database = false;
        for (const char* name : kNoDatabaseModules) no_database = no_database || (module && in_package(module, name));
        if (no_database) continue;
        quiet = false;
        if (module && !in_package(module, "django.db")) return Origin::kOther;
    }
    return quiet ? Origin::kQuiet : Origin::kByName;
}

// The value assigned to a name where it is bound: the iterated expression of a `for`
// or comprehension target, the value of an assignment; null for any other binding (a
// parameter, an import, a `with` target).  Tuple targets give the whole value.
inline py::object bound_source(py::handle binding, bool& iterated) {
    py::object at = py::reinterpret_borrow<py::object>(binding);
    py::object parent = getattr_or_null(at, KORVANE_NAME("parent"));
    while (parent && (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Tuple")) ||
                      korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "List")) ||
                      korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Starred")))) {
        at = parent;
        parent = getattr_or_null(at, KORVANE_NAME("parent"));
    }
    if (!parent) return py::object();
    iterated = korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "For")) ||
               korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Comprehension"));
    if (iterated) {
        if (parent.attr(KORVANE_NAME("target")).ptr() != at.ptr()) return py::object();
        return parent.attr(KORVANE_NAME("iter"));
    }
    if (!korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Assign"))) return py::object();
    if (!contains(parent.attr(KORVANE_NAME("targets")), at)) return py::object();
    return parent.attr(KORVANE_NAME("value"));
}

// The bindings of a name in its scope; empty where the lookup fails.
inline py::list bindings_of(py::handle name) {
    try {
        return name.attr(KORVANE_NAME("lookup"))(name.attr(KORVANE_NAME("name")))[py::int_(1)];
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::list();
    }
}

// Whether a name is bound only to models of the migration's app registry
// (`Book = apps.get_model("library", "Book")`), which have no methods of the project.
inline bool is_registry_model(py::handle name) {
    if (!korvane::isinstance(name, KORVANE_IMPORTED("astroid", "Name"))) return false;
    py::list bindings = bindings_of(name);
    for (py::handle binding : bindings) {
        bool iterated = false;
        py::object value = bound_source(binding, iterated);
        py::object func = value && !iterated ? getattr_or_null(value, KORVANE_NAME("func")) : py::object();
        py::object method = func ? getattr_or_null(func, KORVANE_NAME("attrname")) : py::object();
        if (!method || !is_text(method, "get_model")) return false;
    }
    return !bindings.empty();
}

// Whether a call builds a model instance without saving it: its callee is a model of
// the app registry, or inference shows it is a model class.
inline bool builds_model_instance(py::handle call) {
    py::object callee = call.attr(KORVANE_NAME("func"));
    if (is_registry_model(callee)) return true;
    std::vector<py::object> values = inferred_values(callee);
    py::object& is_model = KORVANE_IMPORTED("korvane.staticanalysis.helpers", "is_model");
    for (const py::object& value : values)
        if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "ClassDef")) || !truthy(is_model(value)))
            return false;
    return !values.empty();
}

// The object an attribute access or a subscript is taken of, down to the first
// expression that is neither.
inline py::object base_object(py::handle expr) {
    py::object at = py::reinterpret_borrow<py::object>(expr);
    while (true) {
        py::object inner = getattr_or_null(at, KORVANE_NAME("expr"));  // Attribute
        if (!inner && korvane::isinstance(at, KORVANE_IMPORTED("astroid", "Subscript")))
            inner = at.attr(KORVANE_NAME("value"));
        if (!inner) return at;
        at = inner;
    }
}

// Whether an expression gives rows read from a model of the app registry, or a value
// of one (`book.title` where `book` iterates `Book.objects.all()`): the call chain that
// reads them starts at a registry model.
inline bool registry_rows(py::handle expr, int depth = 0) {
    if (depth > 4) return false;
    py::object at = base_object(expr);
    if (korvane::isinstance(at, KORVANE_IMPORTED("astroid", "Name"))) {
        py::list bindings = bindings_of(at);
        for (py::handle binding : bindings) {
            bool iterated = false;
            py::object value = bound_source(binding, iterated);
            if (!value || !registry_rows(value, depth + 1)) return false;
        }
        return !bindings.empty();
    }
    // down the chain of reading calls: `Book.objects.filter(...).iterator()`
    while (korvane::isinstance(at, KORVANE_IMPORTED("astroid", "Call"))) {
        py::object method = getattr_or_null(at.attr(KORVANE_NAME("func")), KORVANE_NAME("attrname"));
        if (!method || !is_one_of(method, kRowSources)) return false;
        at = base_object(at.attr(KORVANE_NAME("func")));
    }
    return is_registry_model(at);
}

// Whether a method name may write rows: the writes named above, and the related
// managers' `add` and `set`.
inline bool writes_by_name(py::handle method) {
    return is_one_of(method, kRepeatableWrites) || is_one_of(method, kCreates) || is_one_of(method, kDeletes) ||
           is_one_of(method, kSqlMethods) || is_text(method, "save") || is_text(method, "add") ||
           is_text(method, "set");
}

// Whether an expression is a field value of a registry row (`book.title`), or what a
// method of one that writes nothing gives (`book.title.strip()`): a registry model has
// no methods of the project, and what its related managers write is named by name.
inline bool registry_value(py::handle expr, int depth = 0) {
    if (depth > 8) return false;
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Attribute")) ||
        korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Subscript")))
        return registry_rows(expr);
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Call"))) return false;
    py::object func = expr.attr(KORVANE_NAME("func"));
    py::object method = getattr_or_null(func, KORVANE_NAME("attrname"));
    return method && !writes_by_name(method) && registry_value(func.attr(KORVANE_NAME("expr")), depth + 1);
}

inline Effect source_effect(py::handle expr, int depth);

// What the objects bound to a name are: rows read (kNone), instances built
// (kCreates), or not known (kUnread), over every binding of the name.
inline Effect name_source_effect(py::handle name, int depth) {
    py::list bindings = bindings_of(name);
    if (bindings.empty()) return Effect::kUnread;
    Effect effect = Effect::kNone;
    for (py::handle binding : bindings) {
        bool iterated = false;
        py::object value = bound_source(binding, iterated);
        Effect bound = value ? source_effect(value, depth + 1) : Effect::kUnread;
        if (bound == Effect::kCreates) return bound;
        if (bound != Effect::kNone) effect = bound;
    }
    return effect;
}

// What the object an expression gives is, for a `save()` on it: a row read (kNone,
// also a related row reached from one, an item of rows read), an instance built
// (kCreates), or not known (kUnread).
inline Effect source_effect(py::handle expr, int depth) {
    if (depth > 4) return Effect::kUnread;
    py::object at = base_object(expr);
    if (korvane::isinstance(at, KORVANE_IMPORTED("astroid", "Name"))) return name_source_effect(at, depth);
    if (!korvane::isinstance(at, KORVANE_IMPORTED("astroid", "Call"))) return Effect::kUnread;
    if (builds_model_instance(at)) return Effect::kCreates;
    py::object method = getattr_or_null(at.attr(KORVANE_NAME("func")), KORVANE_NAME("attrname"));
    return method && is_one_of(method, kRowSources) ? Effect::kNone : Effect::kUnread;
}

// The fields an `F("name")` below `node` reads (the first part of a lookup path).
inline py::set f_expression_fields(py::handle node) {
    py::set fields;
    for (py::handle call : node.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Call"))) {
        py::object func = call.attr(KORVANE_NAME("func"));
        py::object name = getattr_or_null(func, KORVANE_NAME("name"));
        if (!name) name = getattr_or_null(func, KORVANE_NAME("attrname"));
        py::object args = call.attr(KORVANE_NAME("args"));
        if (!name || !is_text(name, "F") || args.is_none() || py::len(args) != 1) continue;
        py::object value = getattr_or_null(args[py::int_(0)], KORVANE_NAME("value"));
        if (value && PyUnicode_Check(value.ptr())) fields.add(value.attr("split")("__")[py::int_(0)]);
    }
    return fields;
}

// Whether an `update(...)` computes a field it writes from a field it writes
// (`views=F("views") + 1`, a swap of two fields): a second run changes the rows again.
inline bool updates_by_own_values(py::handle call) {
    py::object keywords = call.attr(KORVANE_NAME("keywords"));
    if (keywords.is_none()) return false;
    py::set written, read;
    for (py::handle keyword : keywords) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        if (arg.is_none()) continue;
        written.add(arg);
        read.attr("update")(f_expression_fields(keyword.attr(KORVANE_NAME("value"))));
    }
    return truthy(written.attr("intersection")(read));
}

// Whether an attribute target is a field of a row the forward code read.
inline bool is_row_field(py::handle target) {
    py::object owner = target.attr(KORVANE_NAME("expr"));
    return registry_rows(owner) || source_effect(owner, 0) == Effect::kNone;
}

// Whether a statement sets a field of a row by an operator on its own value:
// `row.views += 1`, `row.views = row.views + 1`, `row.title = "[wire] " + row.title`; a
// second run of code that saves it changes it again.  A method's result
// (`row.title.strip()`) is taken to settle.
inline bool sets_attribute_by_own_value(py::handle node) {
    py::handle assign_attr = KORVANE_IMPORTED("astroid", "AssignAttr");
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "AugAssign"))) {
        py::object target = node.attr(KORVANE_NAME("target"));
        return korvane::isinstance(target, assign_attr) && is_row_field(target);
    }
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Assign"))) return false;
    py::object value = node.attr(KORVANE_NAME("value"));
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "BinOp"))) return false;
    for (py::handle target : node.attr(KORVANE_NAME("targets"))) {
        if (!korvane::isinstance(target, assign_attr) || !is_row_field(target)) continue;
        py::object owner = target.attr(KORVANE_NAME("expr")).attr(KORVANE_NAME("as_string"))();
        for (py::handle read : value.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Attribute")))
            if (equals(read.attr(KORVANE_NAME("attrname")), target.attr(KORVANE_NAME("attrname"))) &&
                equals(read.attr(KORVANE_NAME("expr")).attr(KORVANE_NAME("as_string"))(), owner))
                return true;
    }
    return false;
}

// What one call of the forward code does to the rows.  A call of the module's own code
// does nothing of itself: that code is read where it stands.
inline Effect call_effect(py::handle call, py::handle module) {
    py::object callee = call.attr(KORVANE_NAME("func"));
    bool known = false;
    module_code_called(callee, module, known);
    if (known || builds_model_instance(call)) return Effect::kNone;
    Origin origin = callee_origin(callee);
    if (origin == Origin::kQuiet) return Effect::kNone;
    py::object method = getattr_or_null(callee, KORVANE_NAME("attrname"));
    if (origin == Origin::kOther || !method) return Effect::kUnread;
    if (is_text(method, "update") && updates_by_own_values(call)) return Effect::kOwnValues;
    if (is_one_of(method, kReads) || is_one_of(method, kRepeatableWrites)) return Effect::kNone;
    if (is_text(method, "save")) return source_effect(callee.attr(KORVANE_NAME("expr")), 0);
    if (is_one_of(method, kCreates)) return Effect::kCreates;
    if (is_one_of(method, kDeletes)) return Effect::kDeletes;
    if (is_one_of(method, kSqlMethods)) return Effect::kRunsSql;
    if (!writes_by_name(method) && registry_value(callee.attr(KORVANE_NAME("expr")))) return Effect::kNone;
    return Effect::kUnread;
}

inline const char* effect_wording(Effect effect) {
    switch (effect) {
        case Effect::kCreates: return kCreatesRows;
        case Effect::kDeletes: return kDeletesRows;
        case Effect::kRunsSql: return kRunsSql;
        case Effect::kOwnValues: return kChangesByOwnValues;
        default: return kUnreadEffect;
    }
}

// `reason: path:line` of a node: the module's file relative to the working directory
// (the project root on the fix roads), and the line of the node or of the nearest node
// around it that has one.
inline py::str reason_at_node(const char* reason, py::handle node) {
    py::object line = py::none();
    for (py::object at = py::reinterpret_borrow<py::object>(node); at && !at.is_none() && line.is_none();
         at = getattr_or_null(at, KORVANE_NAME("parent")))
        line = getattr_or_null(at, KORVANE_NAME("lineno"));
    py::object module = node.attr(KORVANE_NAME("root"))();
    py::object path = module.attr(KORVANE_NAME("file"));
    if (path.is_none()) return reason_at(py::str(reason), module.attr(KORVANE_NAME("name")), line);
    try {
        py::object relative = import_attr("os.path", "relpath")(path);
        if (!truthy(relative.attr("startswith")(".."))) path = relative;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
    }
    return reason_at(py::str(reason), path, line);
}

// The (line, column) of a node, for line order; nodes a fix made without a position
// sort last.
inline std::pair<long, long> position_of(py::handle node) {
    py::object line = getattr_or_null(node, KORVANE_NAME("lineno"));
    py::object column = getattr_or_null(node, KORVANE_NAME("col_offset"));
    if (!line || !column || !PyLong_Check(line.ptr()) || !PyLong_Check(column.ptr())) return {1L << 30, 0};
    return {PyLong_AsLong(line.ptr()), PyLong_AsLong(column.ptr())};
}

// The first call of the forward code, in line order, whose effect a second run would
// not leave as one run did, worded with its place; null when there is none.
inline py::object first_stop(py::handle call) {
    py::object module = call.attr(KORVANE_NAME("root"))();
    bool spread = false;
    py::object forward = runpython_argument(call, 0, "code", spread);
    std::vector<py::object> bodies = forward ? code_run_by(forward, module) : std::vector<py::object>();
    if (bodies.empty())
        return reason_at_node(kUnreadForwardCode, forward ? forward : call);
    py::object first;
    std::pair<long, long> first_at;
    Effect first_effect = Effect::kNone;
    py::handle call_class = KORVANE_IMPORTED("astroid", "Call");
    for (const py::object& body : bodies) {
        for_each_run_node(body, [&](py::handle node) {
            Effect effect = korvane::isinstance(node, call_class) ? call_effect(node, module)
                            : sets_attribute_by_own_value(node) ? Effect::kOwnValues
                                                                : Effect::kNone;
            if (effect == Effect::kNone) return;
            std::pair<long, long> at = position_of(node);
            if (first && !(at < first_at)) return;
            first = py::reinterpret_borrow<py::object>(node);
            first_at = at;
            first_effect = effect;
        });
    }
    if (!first) return py::object();
    return reason_at_node(effect_wording(first_effect), first);
}

// Why the RunPython operation `call` may not get a reverse code that does nothing:
// "<what the forward code does>: path:line" (`the forward code creates rows: ...`);
// null when running its forward code again changes nothing.  Code the proof cannot
// read to the end (inference giving up on odd code) stops it at the operation.
inline py::object reverse_code_stop(py::handle call) {
    try {
        return first_stop(call);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return reason_at_node(kUnreadForwardCode, call);
    }
}

}  // namespace korvane::proofs
