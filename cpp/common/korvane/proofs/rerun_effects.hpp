// What a node of a RunPython operation's forward code does when it runs a second time
// after a rollback that did nothing: nothing that differs, a hazard (rows created or
// deleted, SQL that writes rows or the schema, a field changed by its own value), or an
// effect that cannot be read; and the later operations of the migration that remove
// what the forward code reads.
#pragma once

#include <korvane/common.hpp>
#include <korvane/proofs/nodes.hpp>
#include <korvane/proofs/runpython_code.hpp>
#include <korvane/proofs/sql_statements.hpp>
#include <korvane/text.hpp>

#include <string>
#include <utility>
#include <vector>

namespace korvane::proofs {

// What a node of the forward code does when it runs again, as far as the proof reads
// it: nothing that differs, a hazard (rows created, deleted, SQL, a field changed by its
// own value), or an effect that cannot be read.
enum class Effect { kNone, kCreates, kDeletes, kRunsSql, kOwnValues, kUnread };

// Method names of Django's managers, QuerySets, model instances, the migration's app
// registry and database cursors, by what they do to the rows.
inline constexpr const char* kReads[] = {
    "aggregate", "alias", "all", "annotate", "count", "cursor", "defer", "distinct", "earliest",
    "exclude", "exists", "fetchall", "fetchmany", "fetchone", "filter", "first", "get",
    "get_app_config", "get_app_configs", "get_field", "get_fields", "get_model", "get_models",
    "get_queryset", "in_bulk", "iterator", "last", "latest", "none", "only", "order_by",
    "prefetch_related", "quote_name", "reverse", "select_related", "using", "values", "values_list"};
// Writes that leave the rows as one run did: updates of rows that exist, rows made only
// where missing (a content type of a model among them), a related manager's links.
inline constexpr const char* kRepeatableWrites[] = {
    "add", "bulk_update", "get_for_model", "get_for_models", "get_or_create", "set", "update",
    "update_or_create"};
inline constexpr const char* kCreates[] = {"bulk_create", "create"};
inline constexpr const char* kDeletes[] = {"clear", "delete", "remove"};
inline constexpr const char* kSqlMethods[] = {"callproc", "execute", "executemany", "raw"};
// The methods whose result is rows read (or a row that exists once they return).
inline constexpr const char* kRowSources[] = {
    "all", "create", "defer", "distinct", "earliest", "exclude", "filter", "first", "get",
    "get_or_create", "iterator", "last", "latest", "only", "order_by", "prefetch_related", "reverse",
    "select_related", "update_or_create", "using"};
// Modules (and the modules of packages) whose functions and classes touch no database:
// Python's values, text, clock and paths, and Django's values, expressions and fields.
inline constexpr const char* kNoDatabaseModules[] = {
    "_collections_abc", "_io", "builtins", "collections", "copy", "datetime", "decimal", "enum",
    "functools", "genericpath", "gettext", "hashlib", "html", "io", "ipaddress", "itertools", "json",
    "logging", "math", "ntpath", "operator", "os.path", "posixpath", "random", "re", "string",
    "textwrap", "time", "unicodedata", "unidecode", "urllib.parse", "uuid", "django.conf",
    "django.template.defaultfilters", "django.utils.crypto", "django.utils.dateparse",
    "django.utils.encoding", "django.utils.functional", "django.utils.html", "django.utils.text",
    "django.utils.timezone", "django.utils.translation", "django.db.models.aggregates",
    "django.db.models.expressions", "django.db.models.fields", "django.db.models.functions",
    "django.db.models.query_utils", "django.contrib.postgres.fields", "django.contrib.postgres.functions",
    "django.contrib.postgres.search"};
// Functions of other modules that only read the process's environment.
inline constexpr const char* kNoDatabaseFunctions[] = {"os.getenv", "os.getcwd", "os.fspath"};
// Methods of Python's own values (text, numbers, dates, lists, dicts, sets) that a
// value read or built calls; none is a name Django's database layer writes by.
inline constexpr const char* kValueMethods[] = {
    "append", "as_tuple", "astimezone", "capitalize", "casefold", "center", "copy", "date", "decode",
    "discard", "encode", "endswith", "extend", "find", "format", "fromkeys", "hex", "index", "insert",
    "intersection", "isalnum", "isalpha", "isdecimal", "isdigit", "isdisjoint", "islower", "isnumeric",
    "isoformat", "isspace", "issubset", "issuperset", "istitle", "isupper", "items", "join", "keys",
    "ljust", "lower", "lstrip", "normalize", "partition", "pop", "popitem", "quantize", "replace",
    "rfind", "rjust", "rpartition", "rsplit", "rstrip", "setdefault", "sort", "split", "splitlines",
    "startswith", "strftime", "strip", "swapcase", "time", "timestamp", "title", "total_seconds",
    "translate", "union", "upper", "zfill"};
// Methods on a field's value that make it longer each time they run.
inline constexpr const char* kGrowingMethods[] = {"append", "extend", "insert"};
// Transforms of a value that leave their result as it is when applied again.
inline constexpr const char* kSettlingMethods[] = {
    "capitalize", "casefold", "copy", "lower", "lstrip", "rstrip", "strip", "title", "upper"};
inline constexpr const char* kSettlingFunctions[] = {
    "Coalesce", "LTrim", "Lower", "RTrim", "Trim", "Upper", "bool", "float", "int", "list",
    "set", "slugify", "sorted", "str", "tuple"};
// The splits whose first or last part holds no separator any more.
inline constexpr const char* kSplits[] = {"partition", "rpartition", "rsplit", "split"};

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

// Python's wrappers of a sequence that hand its items on: `list(rows)`, `enumerate(rows)`.
inline constexpr const char* kItemWrappers[] = {"enumerate", "iter", "list", "reversed", "sorted", "tuple"};

// The sequence a wrapper call hands on (`rows` of `enumerate(rows)`); null for any
// other node.
inline py::object wrapped_items(py::handle node) {
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call"))) return py::object();
    py::object func = node.attr(KORVANE_NAME("func"));
    if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Name")) ||
        !is_one_of(func.attr(KORVANE_NAME("name")), kItemWrappers))
        return py::object();
    py::list args = list_of(node.attr(KORVANE_NAME("args")));
    if (py::len(args) == 0 || korvane::isinstance(args[0], KORVANE_IMPORTED("astroid", "Starred"))) return py::object();
    return args[0];
}

// The expression a chain of attributes, subscripts and calls starts from:
// `Desk` of `Desk.objects.using(db).create`.
inline py::object chain_root(py::handle expr) {
    py::object at = base_object(expr);
    while (korvane::isinstance(at, KORVANE_IMPORTED("astroid", "Call")))
        at = base_object(at.attr(KORVANE_NAME("func")));
    return at;
}

// Whether a dotted module name is `module` or lies in its package.
inline bool in_package(py::handle name, const char* module) {
    if (is_text(name, module)) return true;
    return truthy(name.attr("startswith")(concat(py::str(module), py::str("."))));
}

// Where the callee of a forward call comes from, by what inference gives: only modules
// without database access (`kQuiet`), Django's database layer and app registry or
// nothing known (`kByName`: the method's name tells), or other code (`kOther`).
enum class Origin { kQuiet, kByName, kOther };

// The dotted name of the module an inferred value comes from; null when not known.
inline py::object value_module_name(py::handle value) {
    if (value.is(KORVANE_IMPORTED("astroid", "Uninferable"))) return py::object();
    py::object root = root_of(value);
    py::object name = root ? getattr_or_null(root, KORVANE_NAME("name")) : py::object();
    return name && PyUnicode_Check(name.ptr()) ? name : py::object();
}

// Whether an inferred value is a function that only reads the environment.
inline bool is_quiet_function(py::handle value) {
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "FunctionDef"))) return false;
    try {
        return is_one_of(value.attr(KORVANE_NAME("qname"))(), kNoDatabaseFunctions);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return false;
    }
}

// Whether a module name lies among the modules without database access.
inline bool is_quiet_module(py::handle name) {
    for (const char* module : kNoDatabaseModules)
        if (in_package(name, module)) return true;
    return false;
}

// Whether the name a callee starts from is imported, in every binding, from modules
// without database access: `unidecode` after `from unidecode import unidecode`, also
// where the module is not installed for inference to read.
inline bool imported_quiet(py::handle callee) {
    py::object root = chain_root(callee);
    if (!korvane::isinstance(root, KORVANE_IMPORTED("astroid", "Name"))) return false;
    py::object name = root.attr(KORVANE_NAME("name"));
    py::list bindings = bindings_of(root);
    for (py::handle binding : bindings) {
        py::object module;
        if (korvane::isinstance(binding, KORVANE_IMPORTED("astroid", "ImportFrom"))) {
            if (truthy(binding.attr(KORVANE_NAME("level")))) return false;
            module = binding.attr(KORVANE_NAME("modname"));
        } else if (korvane::isinstance(binding, KORVANE_IMPORTED("astroid", "Import"))) {
            for (py::handle alias : binding.attr(KORVANE_NAME("names"))) {
                py::object dotted = alias[py::int_(0)], as = alias[py::int_(1)];
                if (!as.is_none() && equals(as, name)) module = dotted;
                else if (as.is_none() && equals(dotted.attr("split")(".")[py::int_(0)], name)) module = name;
            }
        }
        if (!module || !PyUnicode_Check(module.ptr()) || !is_quiet_module(module)) return false;
    }
    return !bindings.empty();
}

// An Uninferable value beside values that inference knows (the part of `datetime` it
// cannot read from its C module) leaves the known ones to tell; where inference knows
// none, the import the callee's name comes from tells.
inline Origin callee_origin(py::handle callee) {
    std::vector<py::object> values = inferred_values(callee);
    bool quiet = false;
    for (const py::object& value : values) quiet = quiet || !value.is(KORVANE_IMPORTED("astroid", "Uninferable"));
    if (!quiet && imported_quiet(callee)) return Origin::kQuiet;
    for (const py::object& value : values) {
        if (quiet && value.is(KORVANE_IMPORTED("astroid", "Uninferable"))) continue;
        py::object module = value_module_name(value);
        if (is_quiet_function(value) || (module && is_quiet_module(module))) continue;
        quiet = false;
        if (module && !in_package(module, "django.db") && !in_package(module, "django.apps")) return Origin::kOther;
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
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "NamedExpr")))
        return parent.attr(KORVANE_NAME("value"));
    if (!korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Assign"))) return py::object();
    if (!contains(parent.attr(KORVANE_NAME("targets")), at)) return py::object();
    return parent.attr(KORVANE_NAME("value"));
}

// Whether a binding is a parameter of a function.
inline bool is_parameter(py::handle binding) {
    py::object parent = getattr_or_null(binding, KORVANE_NAME("parent"));
    return parent && korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Arguments"));
}

// The `apps.get_model(...)` call a name is bound to, when every binding is one; null
// otherwise.
inline py::object registry_lookup(py::handle name) {
    if (!korvane::isinstance(name, KORVANE_IMPORTED("astroid", "Name"))) return py::object();
    py::list bindings = bindings_of(name);
    py::object lookup;
    for (py::handle binding : bindings) {
        bool iterated = false;
        py::object value = bound_source(binding, iterated);
        py::object method = value && !iterated && korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call"))
                                ? callee_name(value)
                                : py::object();
        if (!method || !is_text(method, "get_model")) return py::object();
        lookup = value;
    }
    return lookup;
}

// Whether a name is bound only to models of the migration's app registry
// (`Book = apps.get_model("library", "Book")`), which have no methods of the project.
inline bool is_registry_model(py::handle name) { return bool(registry_lookup(name)); }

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
        if (py::object items = wrapped_items(at)) return registry_rows(items, depth + 1);
        py::object method = callee_name(at);
        if (!method || !is_one_of(method, kRowSources)) return false;
        at = base_object(at.attr(KORVANE_NAME("func")));
    }
    return is_registry_model(at);
}

// Whether a method name may write rows: the writes named above, and `save`.
inline bool writes_by_name(py::handle method) {
    return is_one_of(method, kRepeatableWrites) || is_one_of(method, kCreates) || is_one_of(method, kDeletes) ||
           is_one_of(method, kSqlMethods) || is_text(method, "save");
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

// The code the forward code of one RunPython operation runs, and what the proof knows
// of the migration around it.
struct ForwardCode {
    py::object module;
    std::vector<py::object> bodies;
    py::set read;           // the bodies
    py::dict called;        // call -> the bodies it runs
    py::set created;        // the models the migration creates, lower case
    py::set accessors;      // the related managers of their relations (`tokens`, `book_set`)
    py::object app_label;   // the migration's app, or null
    py::object operations;  // the list of operations holding the RunPython call, or null
};

// The calls among the forward code that run `body`.
inline std::vector<py::object> calls_of(const ForwardCode& code, py::handle body) {
    std::vector<py::object> calls;
    for (auto item : code.called)
        if (contains(item.second, body)) calls.push_back(py::reinterpret_borrow<py::object>(item.first));
    return calls;
}

// The argument a call passes for parameter `name` at `position`; null when it passes
// none that can be read (a `*` or `**` argument, a default).
inline py::object argument_for(py::handle call, py::handle name, Py_ssize_t position) {
    Py_ssize_t index = 0;
    for (py::handle arg : list_of(call.attr(KORVANE_NAME("args")))) {
        if (korvane::isinstance(arg, KORVANE_IMPORTED("astroid", "Starred"))) return py::object();
        if (index++ == position) return py::reinterpret_borrow<py::object>(arg);
    }
    for (py::handle kw : list_of(call.attr(KORVANE_NAME("keywords"))))
        if (equals(kw.attr(KORVANE_NAME("arg")), name)) return kw.attr(KORVANE_NAME("value"));
    return py::object();
}

// The arguments the forward code passes for a parameter of a function it runs; empty
// where one cannot be read.
inline std::vector<py::object> passed_values(const ForwardCode& code, py::handle parameter) {
    py::object function = parameter.attr(KORVANE_NAME("scope"))();
    py::list names = list_of(function.attr(KORVANE_NAME("args")).attr(KORVANE_NAME("args")));
    Py_ssize_t position = -1;
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(py::len(names)); ++i)
        if (same(names[i], parameter)) position = i;
    if (position < 0 || !code.read.contains(function)) return {};
    // a method called on an instance is passed its instance first
    if (korvane::isinstance(function.attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "ClassDef"))) --position;
    std::vector<py::object> values;
    for (const py::object& call : calls_of(code, function)) {
        py::object value = position < 0 ? py::object() : argument_for(call, parameter.attr(KORVANE_NAME("name")), position);
        if (!value) return {};
        values.push_back(value);
    }
    return values;
}

inline Effect source_effect(const ForwardCode& code, py::handle expr, int depth);

// What the objects bound to a name are: rows read (kNone), instances built
// (kCreates), or not known (kUnread), over every binding of the name; a parameter
// holds what the forward code passes for it.
inline Effect name_source_effect(const ForwardCode& code, py::handle name, int depth) {
    py::list bindings = bindings_of(name);
    if (bindings.empty()) return Effect::kUnread;
    Effect effect = Effect::kNone;
    auto add = [&](Effect bound) {
        if (bound == Effect::kCreates || effect == Effect::kCreates) effect = Effect::kCreates;
        else if (bound != Effect::kNone) effect = bound;
    };
    for (py::handle binding : bindings) {
        if (is_parameter(binding)) {
            std::vector<py::object> values = passed_values(code, binding);
            if (values.empty()) add(Effect::kUnread);
            for (const py::object& value : values) add(source_effect(code, value, depth + 1));
            continue;
        }
        bool iterated = false;
        py::object value = bound_source(binding, iterated);
        add(value ? source_effect(code, value, depth + 1) : Effect::kUnread);
    }
    return effect;
}

// What the object an expression gives is, for a `save()` on it: a row read (kNone,
// also a related row reached from one, an item of rows read), an instance built
// (kCreates), or not known (kUnread).
inline Effect source_effect(const ForwardCode& code, py::handle expr, int depth) {
    if (depth > 4) return Effect::kUnread;
    py::object at = base_object(expr);
    if (korvane::isinstance(at, KORVANE_IMPORTED("astroid", "Name"))) return name_source_effect(code, at, depth);
    if (!korvane::isinstance(at, KORVANE_IMPORTED("astroid", "Call"))) return Effect::kUnread;
    if (py::object items = wrapped_items(at)) return source_effect(code, items, depth + 1);
    if (builds_model_instance(at)) return Effect::kCreates;
    py::object method = callee_name(at);
    return method && is_one_of(method, kRowSources) ? Effect::kNone : Effect::kUnread;
}

// The call that builds the instance an expression holds (`Desk(name="Wire")` for
// `desk` after `desk = Desk(name="Wire")`); null when there is none to read.
inline py::object builder_of(py::handle expr, int depth = 0) {
    if (depth > 4) return py::object();
    py::object at = base_object(expr);
    if (korvane::isinstance(at, KORVANE_IMPORTED("astroid", "Call")))
        return builds_model_instance(at) ? at : py::object();
    if (!korvane::isinstance(at, KORVANE_IMPORTED("astroid", "Name"))) return py::object();
    for (py::handle binding : bindings_of(at)) {
        bool iterated = false;
        py::object value = bound_source(binding, iterated);
        py::object built = value && !iterated ? builder_of(value, depth + 1) : py::object();
        if (built) return built;
    }
    return py::object();
}

// Whether the function around a `save()` clears the key of the object it saves
// (`row.pk = None`, `row.id = None`): the save then writes a copy as a new row.
inline bool clears_key(py::handle save, py::handle object) {
    py::object owner = object.attr(KORVANE_NAME("as_string"))();
    py::object scope = save.attr(KORVANE_NAME("scope"))();
    for (py::handle assign : scope.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Assign"))) {
        if (!is_none_const(assign.attr(KORVANE_NAME("value")))) continue;
        for (py::handle target : assign.attr(KORVANE_NAME("targets"))) {
            py::object attr = getattr_or_null(target, KORVANE_NAME("attrname"));
            if (attr && (is_text(attr, "pk") || is_text(attr, "id")) &&
                equals(target.attr(KORVANE_NAME("expr")).attr(KORVANE_NAME("as_string"))(), owner))
                return true;
        }
    }
    return false;
}

// ---- Rows created where a second run creates none --------------------------------------

// The name of the model an expression names, lower case: the model of an
// `apps.get_model(...)` name, or a model class inference shows; null otherwise.  With
// the registry form, `label` is the app label it names.
inline py::object model_name_of(const ForwardCode& code, py::handle expr, py::object& label, int depth = 0) {
    // a parameter: the model every call passes for it
    py::list bindings = korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name")) ? bindings_of(expr) : py::list();
    if (py::len(bindings) == 1 && is_parameter(bindings[0])) {
        py::object named;
        for (const py::object& value : depth < 3 ? passed_values(code, bindings[0]) : std::vector<py::object>()) {
            py::object one = model_name_of(code, value, label, depth + 1);
            if (!one || (named && !equals(one, named))) return py::object();
            named = one;
        }
        return named;
    }
    py::object lookup = registry_lookup(expr);
    if (lookup) {
        py::list args = list_of(lookup.attr(KORVANE_NAME("args")));
        if (py::len(args) == 0 || !is_str_const(args[py::len(args) - 1])) return py::object();
        py::object named = args[py::len(args) - 1].attr(KORVANE_NAME("value"));
        if (py::len(args) == 2 && is_str_const(args[0])) label = args[0].attr(KORVANE_NAME("value"));
        else if (py::len(args) == 1) {  // "app.Model"
            py::list parts = named.attr("rsplit")(".", 1);
            if (py::len(parts) == 2) label = parts[0];
        }
        return named.attr("rsplit")(".", 1)[py::int_(-1)].attr("lower")();
    }
    py::object value = inferred(expr);
    if (!value || !korvane::isinstance(value, KORVANE_IMPORTED("astroid", "ClassDef"))) return py::object();
    return value.attr(KORVANE_NAME("name")).attr("lower")();
}

// Whether the rows a create writes go into a model that the same migration creates:
// a rollback drops its table with them, and a second run creates them once.
inline bool model_created_here(const ForwardCode& code, py::handle model) {
    py::object label;
    py::object name = model_name_of(code, model, label);
    if (!name || !code.created.contains(name)) return false;
    return !label || !code.app_label || equals(label, code.app_label);
}

// Whether an expression holds a query of the rows of `model` (written as `model_text`):
// a call of a reading method on a chain that starts at it, directly or through a name
// bound to one in the same function.
inline bool holds_query_on(py::handle node, py::handle model_text, int depth = 0) {
    if (depth > 2) return false;
    for (py::handle call : node.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Call"))) {
        py::object method = callee_name(call);
        if (method && is_one_of(method, kReads) &&
            equals(chain_root(call.attr(KORVANE_NAME("func"))).attr(KORVANE_NAME("as_string"))(), model_text))
            return true;
    }
    for (py::handle name : node.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name")))
        for (py::handle binding : bindings_of(name)) {
            bool iterated = false;
            py::object value = bound_source(binding, iterated);
            if (value && !iterated && holds_query_on(value, model_text, depth + 1)) return true;
        }
    return false;
}

// Whether a statement list leaves its block when a test of the model's rows holds:
// `if Desk.objects.filter(...).exists(): return`.
inline bool exits_on_query(py::handle statement, py::handle model_text) {
    if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "If"))) return false;
    py::list body = statement.attr(KORVANE_NAME("body"));
    if (py::len(body) == 0) return false;
    py::handle last = body[py::len(body) - 1];
    bool exits = korvane::isinstance(last, KORVANE_IMPORTED("astroid", "Return")) ||
                 korvane::isinstance(last, KORVANE_IMPORTED("astroid", "Continue")) ||
                 korvane::isinstance(last, KORVANE_IMPORTED("astroid", "Break")) ||
                 korvane::isinstance(last, KORVANE_IMPORTED("astroid", "Raise"));
    return exits && holds_query_on(statement.attr(KORVANE_NAME("test")), model_text);
}

// Whether a create of rows of `model` runs only where a test of that model's rows in
// the same function finds none: under an `if` on a query of it, in the handler of a
// `try` that gets one, or after an `if` on one that leaves the block.
inline bool guarded_by_query(py::handle create, py::handle model) {
    py::object model_text = model.attr(KORVANE_NAME("as_string"))();
    py::object scope = create.attr(KORVANE_NAME("scope"))();
    py::object child = py::reinterpret_borrow<py::object>(create);
    for (py::object at = child.attr(KORVANE_NAME("parent")); at && !at.is_none() && !same(child, scope);
         child = at, at = at.attr(KORVANE_NAME("parent"))) {
        if (korvane::isinstance(at, KORVANE_IMPORTED("astroid", "If")) &&
            !same(at.attr(KORVANE_NAME("test")), child) && holds_query_on(at.attr(KORVANE_NAME("test")), model_text))
            return true;
        if (korvane::isinstance(at, KORVANE_IMPORTED("astroid", "ExceptHandler"))) {
            py::object attempt = at.attr(KORVANE_NAME("parent"));
            for (py::handle statement : attempt.attr(KORVANE_NAME("body")))
                if (holds_query_on(statement, model_text)) return true;
        }
        // an earlier statement of the same block that leaves it when rows are found
        py::object body = getattr_or_null(at, KORVANE_NAME("body"));
        if (!body || !PyList_Check(body.ptr()) || !contains(body, child)) continue;
        for (py::handle statement : body) {
            if (same(statement, child)) break;
            if (exits_on_query(statement, model_text)) return true;
        }
    }
    return false;
}

// The lookups of the query a `for` loop iterates, by method: (method, keyword) pairs
// of its `filter` and `exclude` calls, through a name bound to the query once.
inline std::vector<std::pair<py::object, py::object>> loop_lookups(py::handle iter) {
    std::vector<std::pair<py::object, py::object>> lookups;
    py::object at = base_object(iter);
    if (korvane::isinstance(at, KORVANE_IMPORTED("astroid", "Name"))) {
        py::list bindings = bindings_of(at);
        bool iterated = false;
        py::object value = py::len(bindings) == 1 ? bound_source(bindings[0], iterated) : py::object();
        if (!value || iterated) return lookups;
        at = base_object(value);
    }
    while (korvane::isinstance(at, KORVANE_IMPORTED("astroid", "Call"))) {
        py::object method = callee_name(at);
        if (method && (is_text(method, "filter") || is_text(method, "exclude")))
            for (py::handle kw : list_of(at.attr(KORVANE_NAME("keywords"))))
                lookups.emplace_back(method, py::reinterpret_borrow<py::object>(kw));
        at = base_object(at.attr(KORVANE_NAME("func")));
    }
    return lookups;
}

// Whether a value written to field `field` takes a row out of a query by its lookup:
// `None` out of `field__isnull=False`, another constant out of `field=C`, the constant
// itself out of `exclude(field=C)`.
inline bool takes_out(py::handle method, py::handle keyword, py::handle field, py::handle value) {
    py::object arg = keyword.attr(KORVANE_NAME("arg"));
    py::object looked = keyword.attr(KORVANE_NAME("value"));
    if (arg.is_none() || !is_const(looked) || !is_const(value)) return false;
    py::object written = value.attr(KORVANE_NAME("value")), wanted = looked.attr(KORVANE_NAME("value"));
    if (is_text(method, "filter") && equals(arg, concat(field, py::str("__isnull"))))
        return written.is_none() && wanted.is(py::bool_(false));
    if (!equals(arg, field)) return false;
    return is_text(method, "filter") ? !equals(written, wanted) : equals(written, wanted);
}

// Whether a create runs in a loop over rows that the loop's body takes out of the
// query it iterates (`for r in Recipe.objects.filter(nutrition__isnull=False): ...
// r.nutrition = None`): a second run finds none of them.
inline bool guarded_by_loop(py::handle create) {
    py::object scope = create.attr(KORVANE_NAME("scope"))();
    for (py::object at = create.attr(KORVANE_NAME("parent")); at && !at.is_none() && !same(at, scope);
         at = at.attr(KORVANE_NAME("parent"))) {
        if (!korvane::isinstance(at, KORVANE_IMPORTED("astroid", "For"))) continue;
        py::object target = at.attr(KORVANE_NAME("target"));
        if (!korvane::isinstance(target, KORVANE_IMPORTED("astroid", "AssignName"))) continue;
        std::vector<std::pair<py::object, py::object>> lookups = loop_lookups(at.attr(KORVANE_NAME("iter")));
        if (lookups.empty()) continue;
        for (py::handle assign : at.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Assign")))
            for (py::handle written : assign.attr(KORVANE_NAME("targets"))) {
                py::object owner = getattr_or_null(written, KORVANE_NAME("expr"));
                if (!owner || !korvane::isinstance(written, KORVANE_IMPORTED("astroid", "AssignAttr")) ||
                    !korvane::isinstance(owner, KORVANE_IMPORTED("astroid", "Name")) ||
                    !equals(owner.attr(KORVANE_NAME("name")), target.attr(KORVANE_NAME("name"))))
                    continue;
                for (const auto& [method, keyword] : lookups)
                    if (takes_out(method, keyword, written.attr(KORVANE_NAME("attrname")), assign.attr(KORVANE_NAME("value"))))
                        return true;
            }
    }
    return false;
}

// What a create does when it runs again: rows created again, unless the rows go into
// a model the same migration creates (named, or reached by a related manager of one
// of its relations: `account.tokens.create(...)`) or a test of that model's rows
// guards it, or the rows it reads are gone from its query after one run (not so for
// a copy: the rows it reads stay as they were).
inline Effect create_effect(const ForwardCode& code, py::handle create, py::handle model, py::handle manager,
                            bool copy = false) {
    py::object accessor = manager ? getattr_or_null(manager, KORVANE_NAME("attrname")) : py::object();
    if (accessor && code.accessors.contains(accessor.attr("lower")())) return Effect::kNone;
    if (model_created_here(code, model) || guarded_by_query(create, model) || (!copy && guarded_by_loop(create)))
        return Effect::kNone;
    return Effect::kCreates;
}

// ---- Fields changed by their own values -----------------------------------------------

// How a value stands to the value a field held before (the field written `field`,
// `row.tags` or `row.data["n"]`): not made from it, the same once settled (the value
// itself, `strip()` of it), or changed again by each run.
enum class Own { kNot, kSettled, kChanged };

inline Own own_use(py::handle expr, py::handle field, int depth);

inline Own worse(Own a, Own b) { return a > b ? a : b; }

// How the children of a node stand to the field's value, any use counting as a change.
inline Own children_use(py::handle node, py::handle field, int depth) {
    for (py::handle child : node.attr(KORVANE_NAME("get_children"))())
        if (own_use(child, field, depth) != Own::kNot) return Own::kChanged;
    return Own::kNot;
}

inline Own call_use(py::handle call, py::handle field, int depth) {
    py::object func = call.attr(KORVANE_NAME("func"));
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute"))) {
        Own object = own_use(func.attr(KORVANE_NAME("expr")), field, depth);
        if (object == Own::kNot) return children_use(call, field, depth);
        if (object == Own::kChanged) return object;
        py::object method = func.attr(KORVANE_NAME("attrname"));
        if (is_one_of(method, kSettlingMethods) && py::len(args) <= 1) return Own::kSettled;
        // a one-character text replaced by text without it leaves none to replace
        if (is_text(method, "replace") && py::len(args) == 2 && is_str_const(args[0]) && is_str_const(args[1])) {
            py::object old = args[0].attr(KORVANE_NAME("value"));
            if (py::len(old) == 1 && !contains(args[1].attr(KORVANE_NAME("value")), old)) return Own::kSettled;
        }
        return Own::kChanged;
    }
    Own use = Own::kNot;
    for (py::handle arg : args) use = worse(use, own_use(arg, field, depth));
    for (py::handle kw : list_of(call.attr(KORVANE_NAME("keywords"))))
        use = worse(use, own_use(kw.attr(KORVANE_NAME("value")), field, depth) == Own::kNot ? Own::kNot : Own::kChanged);
    if (use == Own::kNot) return use;
    py::object name = written_name(func);
    bool first_settled = py::len(args) >= 1 && own_use(args[0], field, depth) == Own::kSettled;
    return name && is_one_of(name, kSettlingFunctions) && first_settled && use == Own::kSettled ? Own::kSettled
                                                                                                 : Own::kChanged;
}

inline Own own_use(py::handle expr, py::handle field, int depth) {
    if (depth > 6) return Own::kChanged;
    py::handle attribute = KORVANE_IMPORTED("astroid", "Attribute");
    py::handle subscript = KORVANE_IMPORTED("astroid", "Subscript");
    if ((korvane::isinstance(expr, attribute) || korvane::isinstance(expr, subscript)) &&
        equals(expr.attr(KORVANE_NAME("as_string"))(), field))
        return Own::kSettled;
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name"))) {
        Own use = Own::kNot;
        for (py::handle binding : bindings_of(expr)) {
            bool iterated = false;
            py::object value = bound_source(binding, iterated);
            if (!value) continue;
            Own bound = own_use(value, field, depth + 1);
            // an item of the value: the same, item by item, in a comprehension that
            // makes the value anew; a change anywhere else
            if (iterated && bound != Own::kNot &&
                !korvane::isinstance(binding.attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "Comprehension")))
                bound = Own::kChanged;
            use = worse(use, bound);
        }
        return use;
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Call"))) return call_use(expr, field, depth);
    if (korvane::isinstance(expr, subscript)) {
        // the first or last part of a split of the value: no separator is left to split
        py::object value = expr.attr(KORVANE_NAME("value"));
        py::object index = expr.attr(KORVANE_NAME("slice"));
        py::object method = korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call")) ? callee_name(value)
                                                                                              : py::object();
        if (method && is_one_of(method, kSplits) &&
            own_use(value.attr(KORVANE_NAME("func")).attr(KORVANE_NAME("expr")), field, depth) == Own::kSettled) {
            py::object at = index.attr(KORVANE_NAME("as_string"))();
            if (is_text(at, "0") || is_text(at, "-1")) return Own::kSettled;
        }
        // the value cut to its first items (`row.slug[:63]`): nothing is left to cut
        if (korvane::isinstance(index, KORVANE_IMPORTED("astroid", "Slice")) &&
            own_use(value, field, depth) == Own::kSettled) {
            py::object lower = index.attr(KORVANE_NAME("lower")), step = index.attr(KORVANE_NAME("step"));
            bool from_start = lower.is_none() || (is_const(lower) && is_text(lower.attr(KORVANE_NAME("as_string"))(), "0"));
            if (from_start && step.is_none() && own_use(index, field, depth) == Own::kNot) return Own::kSettled;
        }
        return children_use(expr, field, depth);
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "BoolOp")) && is_text(expr.attr(KORVANE_NAME("op")), "or")) {
        // `row.title or "Untitled"`
        py::list values = expr.attr(KORVANE_NAME("values"));
        Own first = own_use(values[0], field, depth);
        for (Py_ssize_t i = 1; i < static_cast<Py_ssize_t>(py::len(values)); ++i)
            if (own_use(values[i], field, depth) != Own::kNot) return Own::kChanged;
        return first;
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "IfExp"))) {
        // a value kept or replaced by one not made from it settles; two values not made
        // from it, chosen by a test of it, may swap on each run
        Own body = own_use(expr.attr(KORVANE_NAME("body")), field, depth);
        Own orelse = own_use(expr.attr(KORVANE_NAME("orelse")), field, depth);
        Own test = own_use(expr.attr(KORVANE_NAME("test")), field, depth);
        if (body == Own::kChanged || orelse == Own::kChanged) return Own::kChanged;
        if (body == Own::kSettled || orelse == Own::kSettled) return Own::kSettled;
        return test == Own::kNot ? Own::kNot : Own::kChanged;
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "ListComp")) ||
        korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "SetComp")) ||
        korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "GeneratorExp"))) {
        // a new value made item by item from the old one settles where each item does
        py::list generators = expr.attr(KORVANE_NAME("generators"));
        if (py::len(generators) != 1) return children_use(expr, field, depth);
        Own items = own_use(generators[0].attr(KORVANE_NAME("iter")), field, depth);
        Own item = own_use(expr.attr(KORVANE_NAME("elt")), field, depth);
        if (items == Own::kSettled) return item == Own::kChanged ? item : Own::kSettled;
        return worse(items, item == Own::kNot ? Own::kNot : Own::kChanged);
    }
    return children_use(expr, field, depth);
}

// Whether an object may be a row whose fields a save writes: rows read, an item of
// them, or a parameter (a helper is handed the rows it changes).
inline bool may_be_row(const ForwardCode& code, py::handle owner) {
    py::object at = base_object(owner);
    if (korvane::isinstance(at, KORVANE_IMPORTED("astroid", "Name"))) {
        py::list bindings = bindings_of(at);
        bool parameters = !bindings.empty();
        for (py::handle binding : bindings) parameters = parameters && is_parameter(binding);
        if (parameters) return true;
    }
    return registry_rows(owner) || source_effect(code, owner, 0) == Effect::kNone;
}

// Whether an expression is a field of a row, or a part of one: `row.tags`,
// `row.data["items"]`, or a name bound to one.
inline bool is_row_field(const ForwardCode& code, py::handle expr, int depth = 0) {
    if (depth > 3) return false;
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Attribute")) ||
        korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "AssignAttr")))
        return may_be_row(code, expr.attr(KORVANE_NAME("expr")));
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Subscript")))
        return is_row_field(code, expr.attr(KORVANE_NAME("value")), depth + 1);
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name"))) return false;
    for (py::handle binding : bindings_of(expr)) {
        bool iterated = false;
        py::object value = bound_source(binding, iterated);
        if (value && !iterated && is_row_field(code, value, depth + 1)) return true;
    }
    return false;
}

inline std::string text_of(py::handle expr, int depth);

// Whether a change of a field runs only while the field lacks the text the change
// gives it, so that one run makes the test false:
// `if not row.queue.startswith("build-"): row.queue = "build-" + row.queue`.
inline bool guarded_by_own_text(py::handle assign, py::handle field) {
    std::string value = text_of(assign.attr(KORVANE_NAME("value")), 0);
    py::object scope = assign.attr(KORVANE_NAME("scope"))();
    py::object child = py::reinterpret_borrow<py::object>(assign);
    for (py::object at = child.attr(KORVANE_NAME("parent")); at && !at.is_none() && !same(at, scope);
         child = at, at = at.attr(KORVANE_NAME("parent"))) {
        if (!korvane::isinstance(at, KORVANE_IMPORTED("astroid", "If")) || same(at.attr(KORVANE_NAME("test")), child))
            continue;
        py::object test = at.attr(KORVANE_NAME("test"));
        if (!korvane::isinstance(test, KORVANE_IMPORTED("astroid", "UnaryOp")) || !is_text(test.attr(KORVANE_NAME("op")), "not"))
            continue;
        py::object call = test.attr(KORVANE_NAME("operand"));
        py::object method = korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call")) ? callee_name(call) : py::object();
        py::list args = method ? list_of(call.attr(KORVANE_NAME("args"))) : py::list();
        if (!method || py::len(args) != 1 || !is_str_const(args[0]) ||
            !korvane::isinstance(call.attr(KORVANE_NAME("func")), KORVANE_IMPORTED("astroid", "Attribute")) ||
            own_use(call.attr(KORVANE_NAME("func")).attr(KORVANE_NAME("expr")), field, 0) != Own::kSettled)
            continue;
        std::string part = text_of(args[0], 0);
        if (is_text(method, "startswith") && value.compare(0, part.size(), part) == 0) return true;
        if (is_text(method, "endswith") && value.size() >= part.size() &&
            value.compare(value.size() - part.size(), part.size(), part) == 0)
            return true;
    }
    return false;
}

// Whether a statement sets a field of a row from its own value by a change that a
// second run makes again: `row.views += 1`, `row.title = "[wire] " + row.title`,
// `row.meta = flatten(row.meta)`.  A value that settles (`row.title.strip()`) does not.
inline bool sets_field_by_own_value(const ForwardCode& code, py::handle node) {
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "AugAssign"))) {
        py::object target = node.attr(KORVANE_NAME("target"));
        return !korvane::isinstance(target, KORVANE_IMPORTED("astroid", "AssignName")) && is_row_field(code, target);
    }
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Assign"))) return false;
    for (py::handle target : node.attr(KORVANE_NAME("targets"))) {
        if (!korvane::isinstance(target, KORVANE_IMPORTED("astroid", "AssignAttr")) &&
            !korvane::isinstance(target, KORVANE_IMPORTED("astroid", "Subscript")))
            continue;
        if (!is_row_field(code, target)) continue;
        py::object field = target.attr(KORVANE_NAME("as_string"))();
        if (own_use(node.attr(KORVANE_NAME("value")), field, 0) == Own::kChanged && !guarded_by_own_text(node, field))
            return true;
    }
    return false;
}

// The fields an `update(...)` keyword's value reads: `F("views")`, and the field names
// a database function is given as text (`Concat("icon", Value(" "))`).
inline void add_expression_fields(py::handle node, py::set& fields) {
    for (py::handle call : node.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Call"))) {
        py::object name = callee_name(call);
        // an expression class (`F`, `Concat`, `Replace`), but a literal `Value`
        if (!name || is_text(name, "Value") || !truthy(name[py::int_(0)].attr("isupper")())) continue;
        for (py::handle arg : list_of(call.attr(KORVANE_NAME("args"))))
            if (is_str_const(arg)) fields.add(arg.attr(KORVANE_NAME("value")).attr("split")("__")[py::int_(0)]);
    }
}

// Whether an update's keyword value only settles the field it writes:
// `name=Lower("name")`, `title=Coalesce("title", Value(""))`.
inline bool settles_field(py::handle value, py::handle written) {
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call"))) return false;
    py::object name = callee_name(value);
    py::list args = list_of(value.attr(KORVANE_NAME("args")));
    if (!name || !is_one_of(name, kSettlingFunctions) || py::len(args) == 0) return false;
    py::handle first = args[0];
    py::object text;
    if (is_str_const(first)) text = first.attr(KORVANE_NAME("value"));
    else if (korvane::isinstance(first, KORVANE_IMPORTED("astroid", "Call")) && callee_name(first) &&
             is_text(callee_name(first), "F") && py::len(list_of(first.attr(KORVANE_NAME("args")))) == 1 &&
             is_str_const(first.attr(KORVANE_NAME("args"))[py::int_(0)]))
        text = first.attr(KORVANE_NAME("args"))[py::int_(0)].attr(KORVANE_NAME("value"));
    if (!text || !equals(text, written)) return false;
    py::set rest;
    for (Py_ssize_t i = 1; i < static_cast<Py_ssize_t>(py::len(args)); ++i) add_expression_fields(args[i], rest);
    return !rest.contains(written);
}

// Whether an `update(...)` computes a field it writes from a field it writes
// (`views=F("views") + 1`, a swap of two fields): a second run changes the rows again.
inline bool updates_by_own_values(py::handle call) {
    py::set written, read;
    py::list keywords = list_of(call.attr(KORVANE_NAME("keywords")));
    for (py::handle keyword : keywords) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        if (arg.is_none()) continue;
        written.add(arg);
    }
    for (py::handle keyword : keywords) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        if (arg.is_none() || settles_field(keyword.attr(KORVANE_NAME("value")), arg)) continue;
        add_expression_fields(keyword.attr(KORVANE_NAME("value")), read);
    }
    return truthy(written.attr("intersection")(read));
}

// ---- SQL ----------------------------------------------------------------------------

// The text of an expression as the code writes it, with the parts given at run time
// as `?`: literals, `%`, `+`, `str.format`, f-strings, `str.join` of a comprehension,
// and names bound once to such text.
inline std::string text_of(py::handle expr, int depth) {
    if (depth > 6) return "?";
    if (is_str_const(expr)) {
        py::bytes encoded = expr.attr(KORVANE_NAME("value")).attr("encode")("utf-8", "replace");
        return std::string(encoded);
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "JoinedStr"))) {
        std::string text;
        for (py::handle part : expr.attr(KORVANE_NAME("values")))
            text += is_str_const(part) ? text_of(part, depth + 1) : "?";
        return text;
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "BinOp"))) {
        py::object op = expr.attr(KORVANE_NAME("op"));
        std::string left = text_of(expr.attr(KORVANE_NAME("left")), depth + 1);
        if (is_text(op, "+")) return left + text_of(expr.attr(KORVANE_NAME("right")), depth + 1);
        if (!is_text(op, "%")) return "?";
        // `%s` takes the next value's text; `%%` is a `%`
        py::object right = expr.attr(KORVANE_NAME("right"));
        std::vector<std::string> values;
        if (korvane::isinstance(right, KORVANE_IMPORTED("astroid", "Tuple")))
            for (py::handle elt : right.attr(KORVANE_NAME("elts"))) values.push_back(text_of(elt, depth + 1));
        else
            values.push_back(text_of(right, depth + 1));
        std::string text;
        size_t next = 0;
        for (size_t i = 0; i < left.size(); ++i) {
            if (left[i] != '%' || i + 1 >= left.size()) {
                text += left[i];
            } else if (left[i + 1] == '%') {
                text += '%';
                ++i;
            } else {
                text += next < values.size() ? values[next++] : "?";
                while (i + 1 < left.size() && !std::isalpha(static_cast<unsigned char>(left[i + 1]))) ++i;
                ++i;
            }
        }
        return text;
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Call"))) {
        py::object func = expr.attr(KORVANE_NAME("func"));
        py::object method = getattr_or_null(func, KORVANE_NAME("attrname"));
        py::list args = list_of(expr.attr(KORVANE_NAME("args")));
        if (method && is_text(method, "format")) {
            std::string text = text_of(func.attr(KORVANE_NAME("expr")), depth + 1), formatted;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{') {
                    formatted += '{';
                    ++i;
                } else if (text[i] == '}' && i + 1 < text.size() && text[i + 1] == '}') {
                    formatted += '}';
                    ++i;
                } else if (text[i] == '{') {
                    size_t close = text.find('}', i);
                    formatted += "?";
                    i = close == std::string::npos ? text.size() : close;
                } else {
                    formatted += text[i];
                }
            }
            return formatted;
        }
        if (method && is_text(method, "join") && py::len(args) == 1) {
            // one item stands for them all
            py::object items = args[0];
            py::object elt = getattr_or_null(items, KORVANE_NAME("elt"));
            return elt ? text_of(elt, depth + 1) : "?";
        }
        return "?";
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name"))) {
        py::list bindings = bindings_of(expr);
        if (py::len(bindings) != 1) return "?";
        bool iterated = false;
        py::object value = bound_source(bindings[0], iterated);
        return value && !iterated ? text_of(value, depth + 1) : "?";
    }
    return "?";
}

// What a call that runs SQL does when it runs again, by the text it is given.
inline Effect sql_call_effect(py::handle call) {
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    py::object sql;
    if (py::len(args) > 0) sql = args[0];
    for (py::handle kw : list_of(call.attr(KORVANE_NAME("keywords"))))
        if (is_text(kw.attr(KORVANE_NAME("arg")), "sql") || is_text(kw.attr(KORVANE_NAME("arg")), "raw_query"))
            sql = kw.attr(KORVANE_NAME("value"));
    if (!sql || is_text(callee_name(call), "callproc")) return Effect::kUnread;
    switch (sql_text_effect(text_of(sql, 0))) {
        case SqlEffect::kRepeatable: return Effect::kNone;
        case SqlEffect::kHazard: return Effect::kRunsSql;
        default: return Effect::kUnread;
    }
}

// ---- One call of the forward code -----------------------------------------------------

// Whether an expression describes a model rather than its rows: it is reached through
// a model's `_meta` (its fields, its table), directly or through the names bound to it.
inline bool describes_model(py::handle expr, int depth = 0) {
    if (depth > 3) return false;
    for (py::handle attribute : expr.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Attribute")))
        if (is_text(attribute.attr(KORVANE_NAME("attrname")), "_meta")) return true;
    for (py::handle name : expr.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name")))
        for (py::handle binding : bindings_of(name)) {
            bool iterated = false;
            py::object value = bound_source(binding, iterated);
            if (value && describes_model(value, depth + 1)) return true;
        }
    return false;
}

// Whether a module that an import names is not the project's: a library's, or one the
// analysis cannot find.
inline bool imports_library(py::handle binding, py::handle name) {
    // `from x import y` names its module itself, relative level and all; `import x` by x
    bool from = korvane::isinstance(binding, KORVANE_IMPORTED("astroid", "ImportFrom"));
    try {
        return is_library_tree(binding.attr(KORVANE_NAME("do_import_module"))(from ? py::none() : py::reinterpret_borrow<py::object>(name)));
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return true;
    }
}

// Whether a call is the context manager of a `with` statement that a library gives
// (`transaction.atomic()`, `scopes_disabled()`): it sets the state the block runs in.
inline bool is_library_context(py::handle call) {
    py::object parent = getattr_or_null(call, KORVANE_NAME("parent"));
    if (!parent || !korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "With"))) return false;
    bool item = false;
    for (py::handle pair : parent.attr(KORVANE_NAME("items"))) item = item || same(pair[py::int_(0)], call);
    if (!item) return false;
    py::object root = chain_root(call.attr(KORVANE_NAME("func")));
    if (!korvane::isinstance(root, KORVANE_IMPORTED("astroid", "Name"))) return false;
    py::list bindings = bindings_of(root);
    for (py::handle binding : bindings) {
        bool imported = korvane::isinstance(binding, KORVANE_IMPORTED("astroid", "ImportFrom")) ||
                        korvane::isinstance(binding, KORVANE_IMPORTED("astroid", "Import"));
        if (!imported || !imports_library(binding, root.attr(KORVANE_NAME("name")))) return false;
    }
    return !bindings.empty();
}

// What one call of the forward code does when it runs again.  A call of code the proof
// reads does nothing of itself: that code is read where it stands.
inline Effect call_effect(const ForwardCode& code, py::handle call) {
    py::object callee = call.attr(KORVANE_NAME("func"));
    PyObject* runs = PyDict_GetItemWithError(code.called.ptr(), call.ptr());
    if (!runs && PyErr_Occurred()) throw py::error_already_set();
    if (runs) {
        for (py::handle body : py::reinterpret_borrow<py::list>(runs))
            if (!code.read.contains(body)) return Effect::kUnread;
        return Effect::kNone;
    }
    py::object method = getattr_or_null(callee, KORVANE_NAME("attrname"));
    // a field's list made longer: a second run adds the items again
    if (method && is_one_of(method, kGrowingMethods) && is_row_field(code, callee.attr(KORVANE_NAME("expr"))))
        return Effect::kOwnValues;
    if (builds_model_instance(call)) return Effect::kNone;
    Origin origin = callee_origin(callee);
    if (origin == Origin::kQuiet || is_library_context(call)) return Effect::kNone;
    if (origin == Origin::kOther || !method) return Effect::kUnread;
    if (is_one_of(method, kSqlMethods)) return sql_call_effect(call);
    if (is_text(method, "update") && updates_by_own_values(call)) return Effect::kOwnValues;
    if (is_one_of(method, kReads) || is_one_of(method, kRepeatableWrites)) return Effect::kNone;
    py::object object = callee.attr(KORVANE_NAME("expr"));
    if (is_one_of(method, kCreates)) return create_effect(code, call, chain_root(object), object);
    if (is_text(method, "save")) {
        Effect saved = source_effect(code, object, 0);
        if (saved == Effect::kCreates) {
            py::object built = builder_of(object);
            return built ? create_effect(code, call, built.attr(KORVANE_NAME("func")), py::handle()) : saved;
        }
        if (saved == Effect::kNone && clears_key(call, object))
            return create_effect(code, call, chain_root(object), py::handle(), true);
        return saved;
    }
    if (is_one_of(method, kDeletes)) return Effect::kDeletes;
    if (is_one_of(method, kValueMethods) || registry_value(object) || describes_model(object)) return Effect::kNone;
    return Effect::kUnread;
}

// What a node of the forward code does when it runs again.
inline Effect node_effect(const ForwardCode& code, py::handle node) {
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call"))) return call_effect(code, node);
    return sets_field_by_own_value(code, node) ? Effect::kOwnValues : Effect::kNone;
}

// ---- What later operations of the migration remove -----------------------------------

// What `read_names` holds where the forward code reads attributes by names made at
// run time (`getattr(row, f"{name}_old")`): any field at all.
constexpr const char* kAnyName = "*";

// The names the forward code reads fields and models by: attributes read, the text
// given to calls (`F("price")`, `values("price")`, `get_model("shop", "Product")`), the
// lookups of queries (`product__price__gt`), each part of a lookup path.
inline py::set read_names(const ForwardCode& code) {
    py::set names;
    auto add_path = [&](py::handle text) {
        for (py::handle part : text.attr("split")("__")) names.add(part.attr("lower")());
        py::list dotted = text.attr("rsplit")(".", 1);  // "app.Model"
        if (py::len(dotted) == 2) names.add(dotted[1].attr("lower")());
    };
    for (const py::object& body : code.bodies)
        for_each_run_node(body, [&](py::handle node) {
            if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute"))) {
                names.add(node.attr(KORVANE_NAME("attrname")).attr("lower")());
            } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call"))) {
                py::list args = list_of(node.attr(KORVANE_NAME("args")));
                for (py::handle arg : args)
                    if (is_str_const(arg)) add_path(arg.attr(KORVANE_NAME("value")));
                py::object method = callee_name(node);
                if (method && is_text(method, "getattr") && py::len(args) >= 2 && !is_str_const(args[1]))
                    names.add(kAnyName);
                if (!method || !is_one_of(method, kReads)) return;
                for (py::handle kw : list_of(node.attr(KORVANE_NAME("keywords")))) {
                    py::object arg = kw.attr(KORVANE_NAME("arg"));
                    if (!arg.is_none()) add_path(arg);
                }
            }
        });
    return names;
}

// The text an operation gives for `keyword`, or as its positional argument at
// `position`; null when it gives none as text.
inline py::object operation_text(py::handle operation, const char* keyword, size_t position) {
    bool spread = false;
    py::object value = runpython_argument(operation, position, keyword, spread);
    return value && is_str_const(value) ? value.attr(KORVANE_NAME("value")) : py::object();
}

// The first operation after the RunPython call in the same migration that removes a
// field or model its forward code reads: a `RemoveField` of a field read, a
// `DeleteModel` of a model read.  A rollback adds them back empty, and the forward code
// then copies nothing.  Null when there is none.
inline py::object removed_source(const ForwardCode& code, py::handle call) {
    if (!code.operations) return py::object();
    py::set names;
    bool after = false, read = false;
    for (py::handle operation : code.operations.attr(KORVANE_NAME("elts"))) {
        if (!after) {
            after = same(operation, call);
            continue;
        }
        if (!korvane::isinstance(operation, KORVANE_IMPORTED("astroid", "Call"))) continue;
        py::object kind = callee_name(operation);
        py::object removed;
        if (kind && is_text(kind, "RemoveField")) removed = operation_text(operation, "name", 1);
        else if (kind && is_text(kind, "DeleteModel")) removed = operation_text(operation, "name", 0);
        if (!removed) continue;
        if (!read) {
            names = read_names(code);
            read = true;
        }
        if (names.contains(kAnyName) || names.contains(removed.attr("lower")())) return py::reinterpret_borrow<py::object>(operation);
        // a relation removed, read from the other side by the related name that an
        // operation of the migration gives it
        if (is_text(kind, "RemoveField"))
            for (py::handle other : code.operations.attr(KORVANE_NAME("elts"))) {
                py::object defined = korvane::isinstance(other, KORVANE_IMPORTED("astroid", "Call"))
                                         ? operation_text(other, "name", 1) : py::object();
                if (!defined || !equals(defined, removed)) continue;
                bool spread = false;
                py::object field = runpython_argument(other, 2, "field", spread);
                if (!field || !korvane::isinstance(field, KORVANE_IMPORTED("astroid", "Call"))) continue;
                for (py::handle kw : list_of(field.attr(KORVANE_NAME("keywords"))))
                    if (is_text(kw.attr(KORVANE_NAME("arg")), "related_name") && is_str_const(kw.attr(KORVANE_NAME("value"))) &&
                        names.contains(kw.attr(KORVANE_NAME("value")).attr(KORVANE_NAME("value")).attr("lower")()))
                        return py::reinterpret_borrow<py::object>(operation);
            }
    }
    return py::object();
}

}  // namespace korvane::proofs
