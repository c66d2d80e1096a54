// What the callers of a project function pass for one of its parameters, one call
// level up: a model class (`def bump(model, ...): model.objects.create(...)`), a
// literal field name, or a mapping whose keys the function writes into a call
// (`model.objects.create(**filter_kwargs)`, mappings.hpp).  A call that spreads its
// arguments, a use of the function other than a call, a module naming it that cannot
// be read, more calls than kMostCallers, and no call at all (it is called from outside
// the project) leave them unknown.
#pragma once

#include <korvane/proofs/mappings.hpp>
#include <korvane/proofs/project_reading.hpp>

namespace korvane::proofs {

// More calls of one function than this and what its callers pass is not read.
constexpr int kMostCallers = 64;

namespace callers_detail {

// The position of a parameter among those a call may pass by position; -1 for a
// keyword-only one.
inline Py_ssize_t parameter_position(py::handle function, py::handle param) {
    py::object args = function.attr(KORVANE_NAME("args"));
    Py_ssize_t position = 0;
    for (const py::str* kind : {&KORVANE_NAME("posonlyargs"), &KORVANE_NAME("args")}) {
        py::object names = getattr_or_null(args, *kind);
        if (!names || names.is_none()) continue;
        for (py::handle arg : names) {
            if (equals(arg.attr(KORVANE_NAME("name")), param)) return position;
            ++position;
        }
    }
    return -1;
}

// The value of a parameter's default, or a null object where it has none.
inline py::object default_value(py::handle function, py::handle param) {
    try {
        return function.attr(KORVANE_NAME("args")).attr(KORVANE_NAME("default_value"))(param);
    } catch (py::error_already_set& e) {
        if (!e.matches(KORVANE_IMPORTED("astroid.exceptions", "NoDefault"))) throw;
        return py::object();
    }
}

// The value a call passes for the parameter at `position` (by keyword or position);
// null when it passes none.  False where the call spreads arguments that may hold it.
inline bool passed_value(py::handle call, py::handle param, Py_ssize_t position, py::object& value) {
    bool spread = false;
    for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords")))) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        if (arg.is_none()) spread = true;
        else if (equals(arg, param)) value = keyword.attr(KORVANE_NAME("value"));
    }
    if (value) return true;
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(args.ptr()) && i <= position; ++i) {
        if (korvane::isinstance(args[i], KORVANE_IMPORTED("astroid", "Starred"))) return false;
        if (i == position) value = args[i];
    }
    return value || !spread;
}

// Whether `callee`, what inference gives for a name, is the function itself.
inline bool is_function(py::handle callee, py::handle function) {
    py::object node = function_of(callee);
    if (same(node, function)) return true;
    return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "FunctionDef")) &&
           same_qname(node.attr(KORVANE_NAME("qname"))(), function.attr(KORVANE_NAME("qname"))()) &&
           equals(node.attr(KORVANE_NAME("lineno")), function.attr(KORVANE_NAME("lineno")));
}

// The class whose constructor a function is (`__init__` of a class), or null.
inline py::object constructed_class(py::handle function) {
    py::object owner = function.attr(KORVANE_NAME("parent"));
    if (!is_text(function.attr(KORVANE_NAME("name")), "__init__") ||
        !korvane::isinstance(owner, KORVANE_IMPORTED("astroid", "ClassDef")))
        return py::object();
    return owner;
}

// The name calls of a function are written under: its own, or its class's for a
// constructor.
inline py::object called_name(py::handle function) {
    py::object cls = constructed_class(function);
    return (cls ? cls : py::reinterpret_borrow<py::object>(function)).attr(KORVANE_NAME("name"));
}

// Whether a node lies in a class that derives from `cls` (by its ancestry, or a base
// written under its name).
inline bool in_subclass(py::handle node, py::handle cls) {
    py::object scope = node.attr(KORVANE_NAME("scope"))();
    py::object owner = scope.attr(KORVANE_NAME("parent"));
    if (!owner || !korvane::isinstance(owner, KORVANE_IMPORTED("astroid", "ClassDef")) || same(owner, cls)) return false;
    py::object name = cls.attr(KORVANE_NAME("name"));
    for (py::handle base : list_of(owner.attr(KORVANE_NAME("bases")))) {
        py::object written = written_name(base);
        if (written && equals(written, name)) return true;
    }
    try {
        for (py::handle ancestor : owner.attr(KORVANE_NAME("ancestors"))())
            if (same_qname(ancestor.attr(KORVANE_NAME("qname"))(), cls.attr(KORVANE_NAME("qname"))())) return true;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return true;
    }
    return false;
}

// Whether `callee`, what inference gives for a mention, is the function, or its class
// where it is a constructor.
inline bool calls_function(py::handle callee, py::handle function) {
    py::object cls = constructed_class(function);
    if (!cls) return is_function(callee, function);
    return korvane::isinstance(callee, KORVANE_IMPORTED("astroid", "ClassDef")) &&
           same_qname(callee.attr(KORVANE_NAME("qname"))(), cls.attr(KORVANE_NAME("qname"))());
}

// Whether a mention of a class names it in `super(Class, self)`: no call of it.
inline bool names_super_class(py::handle mention) {
    py::object parent = mention.attr(KORVANE_NAME("parent"));
    return korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Call")) && is_text(callee_name(parent), "super") &&
           !same(parent.attr(KORVANE_NAME("func")), mention);
}

// What one mention of the function's name passes, added to `passed` as (path, module
// name, value node); false where it leaves the value unknown.
// Whether a mention is written in a type annotation (`director: Director = None`,
// `def run(d: Optional[Director])`): it names a type, and hands nothing on.
inline bool in_annotation(py::handle mention) {
    py::object node = py::reinterpret_borrow<py::object>(mention);
    for (int up = 0; up < 4; ++up) {
        py::object parent = getattr_or_null(node, KORVANE_NAME("parent"));
        if (!parent || parent.is_none()) return false;
        if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "AnnAssign")))
            return same(parent.attr(KORVANE_NAME("annotation")), node);
        if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "FunctionDef")))
            return same(parent.attr(KORVANE_NAME("returns")), node);
        if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Arguments"))) {
            for (const char* kind : {"annotations", "posonlyargs_annotations", "kwonlyargs_annotations"})
                for (py::handle each : list_of(parent.attr(kind)))
                    if (same(each, node)) return true;
            return same(parent.attr("varargannotation"), node) || same(parent.attr("kwargannotation"), node);
        }
        if (!korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Subscript")) &&
            !korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Tuple")) &&
            !korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "BinOp")))
            return false;
        node = parent;
    }
    return false;
}

inline bool mention_passes(py::handle mention, py::handle function, py::handle param, py::handle module,
                           int& calls, py::list& passed) {
    py::object callee = inferred(mention);
    if ((callee && !calls_function(callee, function)) || names_super_class(mention))
        return true;  // another object of that name, or the class named to super()
    if (in_annotation(mention)) return true;
    py::object call = mention.attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call")) || !same(call.attr(KORVANE_NAME("func")), mention))
        return false;  // handed on as a value: it may be called anywhere
    if (++calls > kMostCallers) return false;
    Py_ssize_t position = callers_detail::parameter_position(function, param);
    bool bound = (korvane::isinstance(mention, KORVANE_IMPORTED("astroid", "Attribute")) &&
                  !is_text(function.attr(KORVANE_NAME("type")), "function") &&
                  !is_text(function.attr(KORVANE_NAME("type")), "staticmethod")) ||
                 constructed_class(function);
    if (bound && position >= 0) --position;
    py::object value;
    if (!passed_value(call, param, position, value)) return false;
    if (!value) {  // the default stands
        value = default_value(function, param);
        if (value) passed.append(py::make_tuple(py::none(), function.attr(KORVANE_NAME("root"))().attr(KORVANE_NAME("name")), value));
        return true;
    }
    passed.append(py::make_tuple(module[py::int_(0)], module[py::int_(1)], value));
    return true;
}

// The argument of a call given at `position` or under the keyword `keyword`; null
// where it gives none.
inline py::object call_argument(py::handle call, Py_ssize_t position, const char* keyword) {
    for (py::handle each : list_of(call.attr(KORVANE_NAME("keywords"))))
        if (is_text(each.attr(KORVANE_NAME("arg")), keyword)) return each.attr(KORVANE_NAME("value"));
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    return position >= 0 && position < py::len(args) ? py::object(args[position]) : py::object();
}

// What pytest passes for a test function's parameter that a decorator
// `@pytest.mark.parametrize("a, b", [(1, 2), pytest.param(3, 4)])` names: the values of
// its cases at that parameter's position, added to `values`.  `listed` tells whether a
// decorator names it; false where one does and the cases are not written out as
// displays (a name, `indirect=` handing them to a fixture).
inline bool parametrized_values(py::handle function, py::handle param, bool& listed, py::list& values) {
    listed = false;
    py::object decorators = getattr_or_null(function, KORVANE_NAME("decorators"));
    if (!decorators || decorators.is_none()) return true;
    for (py::handle decorator : decorators.attr(KORVANE_NAME("nodes"))) {
        if (!korvane::isinstance(decorator, KORVANE_IMPORTED("astroid", "Call"))) continue;
        py::object func = decorator.attr(KORVANE_NAME("func"));
        if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) ||
            !is_text(func.attr(KORVANE_NAME("attrname")), "parametrize") ||
            !is_text(written_name(func.attr(KORVANE_NAME("expr"))), "mark"))
            continue;
        py::object names = call_argument(decorator, 0, "argnames");
        py::list written;
        if (names && is_str_const(names)) {
            for (py::handle part : names.attr(KORVANE_NAME("value")).attr("split")(",")) written.append(part.attr("strip")());
        } else if (names && (korvane::isinstance(names, KORVANE_IMPORTED("astroid", "List")) ||
                             korvane::isinstance(names, KORVANE_IMPORTED("astroid", "Tuple")))) {
            for (py::handle element : names.attr(KORVANE_NAME("elts")))
                written.append(is_str_const(element) ? py::object(element.attr(KORVANE_NAME("value"))) : py::object(py::none()));
        }
        Py_ssize_t at = -1;
        for (Py_ssize_t i = 0; i < py::len(written); ++i)
            if (equals(written[i], param)) at = i;
        if (at < 0) {
            if (!names || py::len(written) == 0) return false;  // names not written out: it may be one
            continue;
        }
        listed = true;
        py::object cases = call_argument(decorator, 1, "argvalues");
        if (!cases || call_argument(decorator, -1, "indirect") ||
            !(korvane::isinstance(cases, KORVANE_IMPORTED("astroid", "List")) ||
              korvane::isinstance(cases, KORVANE_IMPORTED("astroid", "Tuple"))))
            return false;
        for (py::handle each : cases.attr(KORVANE_NAME("elts"))) {
            py::object item = py::reinterpret_borrow<py::object>(each);
            py::list parts;
            if (korvane::isinstance(item, KORVANE_IMPORTED("astroid", "Call")) && is_text(callee_name(item), "param")) {
                parts = list_of(item.attr(KORVANE_NAME("args")));  // pytest.param(*values, id=..., marks=...)
            } else if (py::len(written) == 1) {
                parts.append(item);
            } else if (korvane::isinstance(item, KORVANE_IMPORTED("astroid", "List")) ||
                       korvane::isinstance(item, KORVANE_IMPORTED("astroid", "Tuple"))) {
                parts = list_of(item.attr(KORVANE_NAME("elts")));
            }
            if (py::len(parts) != py::len(written)) return false;
            if (korvane::isinstance(parts[at], KORVANE_IMPORTED("astroid", "Starred"))) return false;
            values.append(parts[at]);
        }
    }
    return true;
}

}  // namespace callers_detail

// What the calls of `function` in the project pass for its parameter `param`: (path,
// module name, value node) in `passed`, and true; false where it is not known.  A call
// that leaves the parameter at its default passes the default.
inline bool passed_values(Reading& reading, py::handle function, py::handle param, py::list& passed) {
    py::object name = callers_detail::called_name(function);
    py::tuple key = py::make_tuple("passed", function.attr(KORVANE_NAME("qname"))(),
                                   function.attr(KORVANE_NAME("lineno")), param);
    py::object answer = reading.remembered(key, [&]() -> py::object {
        py::object modules = reading.modules_naming(name);
        if (modules.is_none()) return py::none();
        int calls = 0;
        py::list values;
        // a test's parameter that pytest fills from the cases its decorator lists
        bool listed = false;
        py::list cases;
        if (!callers_detail::parametrized_values(function, param, listed, cases)) return py::none();
        py::object home = function.attr(KORVANE_NAME("root"))().attr(KORVANE_NAME("name"));
        for (py::handle value : cases) values.append(py::make_tuple(py::none(), home, value));
        calls += listed ? 1 : 0;
        py::tuple mentions =
            py::make_tuple(KORVANE_IMPORTED("astroid", "Name"), KORVANE_IMPORTED("astroid", "Attribute"));
        py::object constructed = callers_detail::constructed_class(function);
        for (py::handle module : modules) {
            py::object tree = reading.readable_tree(module);
            if (!tree) return py::none();
            for (py::handle mention : tree.attr(KORVANE_NAME("nodes_of_class"))(mentions)) {
                py::object written = written_name(mention);
                // a subclass's constructor hands on values of its own
                if (constructed && written && is_text(written, "__init__") &&
                    callers_detail::in_subclass(mention, constructed))
                    return py::none();
                if (!written || !equals(written, name)) continue;
                if (!callers_detail::mention_passes(mention, function, param, module, calls, values))
                    return py::none();
            }
        }
        if (calls == 0) return py::none();  // a function the project never calls is called from elsewhere
        // a default, and a test's cases, are written in the function's own module
        py::list placed;
        for (py::handle value : values) {
            py::object path = value[py::int_(0)];
            for (py::handle module : modules)
                if (path.is_none() && equals(module[py::int_(1)], value[py::int_(1)])) path = module[py::int_(0)];
            placed.append(py::make_tuple(path, value[py::int_(1)], value[py::int_(2)]));
        }
        return std::move(placed);
    });
    if (answer.is_none()) return false;
    passed.attr("extend")(answer);
    return true;
}

// What the project's callers pass for a name (an astroid `Name`) bound only as a parameter
// of the function it is read in: true with `passed` extended; false for any other name,
// or where the callers are not known.
inline bool passed_for_parameter(Reading& reading, py::handle name, py::list& passed) {
    py::object found = name.attr(KORVANE_NAME("lookup"))(name.attr(KORVANE_NAME("name")));
    py::object scope = found[py::int_(0)];
    py::list bindings = list_of(found[py::int_(1)]);
    if (py::len(bindings) != 1 ||
        !korvane::isinstance(bindings[0].attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "Arguments")) ||
        !korvane::isinstance(scope, KORVANE_IMPORTED("astroid", "FunctionDef")))
        return false;
    return passed_values(reading, scope, name.attr(KORVANE_NAME("name")), passed);
}

// What the calls of `function` in the project pass for its `**kwargs`: (key, value
// node) of each keyword that names no other parameter, and (None, mapping node) of each
// `**mapping` written into the call; false where it is not known.
inline bool passed_keywords(Reading& reading, py::handle function, py::list& passed) {
    py::object name = callers_detail::called_name(function);
    py::tuple key = py::make_tuple("keywords", function.attr(KORVANE_NAME("qname"))(), function.attr(KORVANE_NAME("lineno")));
    py::object answer = reading.remembered(key, [&]() -> py::object {
        py::object modules = reading.modules_naming(name);
        if (modules.is_none()) return py::none();
        py::set named;
        py::object args = function.attr(KORVANE_NAME("args"));
        for (const py::str* kind : {&KORVANE_NAME("posonlyargs"), &KORVANE_NAME("args"), &KORVANE_NAME("kwonlyargs")}) {
            py::object params = getattr_or_null(args, *kind);
            if (params && !params.is_none())
                for (py::handle param : params) named.add(param.attr(KORVANE_NAME("name")));
        }
        int calls = 0;
        py::list items;
        py::tuple mentions =
            py::make_tuple(KORVANE_IMPORTED("astroid", "Name"), KORVANE_IMPORTED("astroid", "Attribute"));
        for (py::handle module : modules) {
            py::object tree = reading.readable_tree(module);
            if (!tree) return py::none();
            for (py::handle mention : tree.attr(KORVANE_NAME("nodes_of_class"))(mentions)) {
                py::object written = written_name(mention);
                if (!written || !equals(written, name)) continue;
                py::object callee = inferred(mention);
                if ((callee && !callers_detail::calls_function(callee, function)) ||
                    callers_detail::names_super_class(mention))
                    continue;
                py::object call = mention.attr(KORVANE_NAME("parent"));
                if (!korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call")) ||
                    !same(call.attr(KORVANE_NAME("func")), mention) || ++calls > kMostCallers)
                    return py::none();
                for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords")))) {
                    py::object arg = keyword.attr(KORVANE_NAME("arg"));
                    if (arg.is_none() || !named.contains(arg)) items.append(py::make_tuple(arg, keyword.attr(KORVANE_NAME("value"))));
                }
            }
        }
        return calls > 0 ? py::object(std::move(items)) : py::object(py::none());
    });
    if (answer.is_none()) return false;
    passed.attr("extend")(answer);
    return true;
}

// What the calls of `function` in the project pass for its parameter `param` that it
// writes into a call as a mapping: (path, module name, key, value node) in `passed`,
// and true; false where the keys are not known.
inline bool passed_items(Reading& reading, py::handle function, py::handle param, py::list& passed) {
    py::list values;
    if (!passed_values(reading, function, param, values)) return false;
    for (py::handle value : values) {
        if (is_none_const(value[py::int_(2)])) continue;  // no mapping: `extra=None`, filled in the function
        KnownItems known = known_items(value[py::int_(2)]);
        if (!known.known || known.parameter) return false;
        for (py::handle item : known.items)
            passed.append(py::make_tuple(value[py::int_(0)], value[py::int_(1)], item[py::int_(0)], item[py::int_(1)]));
    }
    return true;
}

}  // namespace korvane::proofs
