// The field names a mapping written into a call may hold under keys the code
// computes: `{f"{prefix}{field}__icontains": query}`, `lookups[field + "__year"] = ...`,
// `kwargs[self._selector(kind)] = value`.  A key's text is followed through literals,
// f-strings, `%` formatting and `+`, local names and the loops over literal lists that
// bind them, what the project's callers pass for a parameter, what a project function
// returns, and the texts the project gives a setting of a settings object; the field a
// key names is its text up to the first `__` (a lookup path names its first field so),
// known where that much of the text is.
#pragma once

#include <korvane/proofs/call_targets.hpp>

#include <utility>
#include <vector>

namespace korvane::proofs {

// More texts than this for one key and its field names are not known.
constexpr size_t kMostTexts = 64;

namespace keys_detail {

// A text a key may be (a str: the project's text is never made a C++ string), all
// of it, or (`whole` false) only its start.
struct Text {
    py::str text;
    bool whole = true;
};
using Texts = std::vector<Text>;

// A text of which nothing is known.
inline Texts unknown_text() { return Texts{Text{py::str(""), false}}; }

// Every text of the one followed by every text of the other; too many of them are a
// text of which nothing is known.
inline Texts concatenated(const Texts& first, const Texts& second) {
    Texts out;
    for (const Text& a : first) {
        if (!a.whole) {
            out.push_back(a);
        } else {
            for (const Text& b : second) out.push_back(Text{py::str(a.text + b.text), b.whole});
        }
        if (out.size() > kMostTexts) return unknown_text();
    }
    return out;
}

Texts texts_of(Reading& reading, py::handle expr, int depth, py::set& following);

// The texts of `"%s__%s" % (a, b)`: each `%s` takes the texts of its argument in
// turn, `%%` is a percent sign; any other conversion (a number) is a text not known.
inline Texts formatted_texts(Reading& reading, py::handle format, py::handle args, int depth, py::set& following) {
    py::str pattern = format.attr(KORVANE_NAME("value"));
    py::list values;
    if (korvane::isinstance(args, KORVANE_IMPORTED("astroid", "Tuple"))) values = args.attr(KORVANE_NAME("elts"));
    else values.append(args);
    Texts known{Text{py::str(""), true}};
    Py_ssize_t size = PyUnicode_GET_LENGTH(pattern.ptr()), at = 0, next = 0;
    while (at < size) {
        Py_ssize_t percent = py::cast<Py_ssize_t>(pattern.attr("find")("%", at));
        py::str literal = pattern[py::slice(at, percent < 0 ? size : percent, 1)];
        known = concatenated(known, Texts{Text{literal, true}});
        if (percent < 0) break;
        py::str conversion = percent + 1 < size ? py::str(pattern[py::int_(percent + 1)]) : py::str("");
        at = percent + 2;
        if (is_text(conversion, "%")) {
            known = concatenated(known, Texts{Text{py::str("%"), true}});
        } else if (is_text(conversion, "s") && next < py::len(values)) {
            known = concatenated(known, texts_of(reading, values[py::int_(next++)], depth - 1, following));
        } else {
            ++next;
            known = concatenated(known, unknown_text());
        }
    }
    return known;
}

// The module a name read in a function is bound in at module level (a constant
// of the module), with those bindings; `frame` itself where it is not.
inline py::object module_scope_of(py::handle name_node, py::object& bindings) {
    py::object found = name_node.attr(KORVANE_NAME("lookup"))(name_node.attr(KORVANE_NAME("name")));
    py::object scope = found[py::int_(0)];
    if (!korvane::isinstance(scope, KORVANE_IMPORTED("astroid", "Module")) || py::len(found[py::int_(1)]) == 0)
        return name_node.attr(KORVANE_NAME("frame"))();
    bindings = scope.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(name_node.attr(KORVANE_NAME("name")));
    return scope;
}

// The values the class family of `cls` assigns to an attribute of its instances;
// false where they are not known.  A base the analysis cannot resolve is taken to leave
// what the project assigns (`code_scope = ()`): no library knows the project's own
// names.  A library class that binds it still leaves it unknown.
inline bool family_values(Reading& reading, py::handle cls, py::handle attr, py::list& values) {
    py::list family = reach_detail::class_family(reading, cls);
    bool library = false;
    return reach_detail::assigned_values(family, attr, values, library) && !reach_detail::library_binds(family, attr) &&
           py::len(values) > 0;
}

// Whether a value keeps some of the elements of the list a name holds
// (`names = [n for n in names if n not in skipped]`): it adds none of its own.
inline bool filters_itself(py::handle value, py::handle name_node) {
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "ListComp"))) return false;
    py::list generators = list_of(value.attr(KORVANE_NAME("generators")));
    if (py::len(generators) != 1) return false;
    py::object target = generators[0].attr(KORVANE_NAME("target")), iter = generators[0].attr(KORVANE_NAME("iter"));
    py::object element = value.attr(KORVANE_NAME("elt"));
    return korvane::isinstance(element, KORVANE_IMPORTED("astroid", "Name")) &&
           korvane::isinstance(target, KORVANE_IMPORTED("astroid", "AssignName")) &&
           equals(element.attr(KORVANE_NAME("name")), target.attr(KORVANE_NAME("name"))) &&
           korvane::isinstance(iter, KORVANE_IMPORTED("astroid", "Name")) &&
           equals(iter.attr(KORVANE_NAME("name")), name_node.attr(KORVANE_NAME("name")));
}

// The values every class of the project assigns in its body to the attribute `attr`
// (`filter_fields = ("project", "slug")` on each view); false where a class binds it
// otherwise, or the project's modules are not known or cannot be read.
inline bool project_class_values(Reading& reading, py::handle attr, py::list& values) {
    py::object modules = reading.modules_naming(attr);
    if (modules.is_none()) return false;
    for (py::handle module : modules) {
        py::object tree = reading.readable_tree(module);
        if (!tree) return false;
        for (py::handle cls : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "ClassDef"))) {
            py::object bound = cls.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(attr);
            if (bound.is_none()) continue;
            for (py::handle binding : bound) {
                py::object statement = binding.attr(KORVANE_NAME("parent"));
                if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
                    !same(statement.attr(KORVANE_NAME("parent")), cls))
                    return false;
                values.append(statement.attr(KORVANE_NAME("value")));
            }
        }
    }
    return py::len(values) > 0;
}

// The elements a loop over a literal list takes: a display, a name bound to displays
// (extended with `+=`), an attribute of `self` its class family binds to displays, an
// attribute of an object a function is handed (`view.filter_fields`), which the
// project's classes bind to displays; false where they are not known.
inline bool loop_elements(Reading& reading, py::handle iterable, py::list& elements) {
    if (korvane::isinstance(iterable, KORVANE_IMPORTED("astroid", "List")) ||
        korvane::isinstance(iterable, KORVANE_IMPORTED("astroid", "Tuple")) ||
        korvane::isinstance(iterable, KORVANE_IMPORTED("astroid", "Set"))) {
        elements.attr("extend")(iterable.attr(KORVANE_NAME("elts")));
        return true;
    }
    if (korvane::isinstance(iterable, KORVANE_IMPORTED("astroid", "Attribute"))) {
        py::object owner = iterable.attr(KORVANE_NAME("expr"));
        py::object cls = reach_detail::self_class(owner);
        py::list values;
        if (!cls) {
            py::object frame = owner.attr(KORVANE_NAME("frame"))();
            bool handed = korvane::isinstance(owner, KORVANE_IMPORTED("astroid", "Name")) &&
                          korvane::isinstance(frame, KORVANE_IMPORTED("astroid", "FunctionDef")) &&
                          callers_detail::parameter_position(frame, owner.attr(KORVANE_NAME("name"))) >= 0 &&
                          py::len(frame.attr(KORVANE_NAME("locals"))[owner.attr(KORVANE_NAME("name"))]) == 1;
            if (!handed || !project_class_values(reading, iterable.attr(KORVANE_NAME("attrname")), values)) return false;
            for (py::handle value : values)
                if (!loop_elements(reading, value, elements)) return false;
            return true;
        }
        if (!family_values(reading, cls, iterable.attr(KORVANE_NAME("attrname")), values)) return false;
        for (py::handle value : values)
            if (!loop_elements(reading, value, elements)) return false;
        return true;
    }
    if (!korvane::isinstance(iterable, KORVANE_IMPORTED("astroid", "Name"))) return false;
    py::object bindings = iterable.attr(KORVANE_NAME("frame"))().attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(
        iterable.attr(KORVANE_NAME("name")));
    if (bindings.is_none()) module_scope_of(iterable, bindings);
    if (bindings.is_none()) return false;
    for (py::handle binding : bindings) {
        py::object statement = binding.attr(KORVANE_NAME("parent"));
        if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) &&
            !korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "AugAssign")))
            return false;
        py::object value = statement.attr(KORVANE_NAME("value"));
        if (filters_itself(value, iterable)) continue;
        // `names = MODULE_NAMES`: the module's list
        if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Name")) &&
            !contains(value.attr(KORVANE_NAME("frame"))().attr(KORVANE_NAME("locals")), value.attr(KORVANE_NAME("name")))) {
            if (!loop_elements(reading, value, elements)) return false;
            continue;
        }
        if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "List")) &&
            !korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Tuple")))
            return false;
        elements.attr("extend")(value.attr(KORVANE_NAME("elts")));
    }
    return true;
}

// The field names `field.name` gives where `field` runs over a model's fields
// (`for field in obj._meta.fields`, `[f.name for f in self._meta.get_fields()]`): those
// the class family of `obj` declares; false for any other expression.
inline bool field_name_texts(Reading& reading, py::handle expr, Texts& out) {
    static const char* const attributes[] = {"name", "attname"};
    static const char* const listings[] = {"fields", "concrete_fields", "local_fields", "get_fields",
                                           "local_concrete_fields"};
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !is_one_of(expr.attr(KORVANE_NAME("attrname")), attributes) ||
        !korvane::isinstance(expr.attr(KORVANE_NAME("expr")), KORVANE_IMPORTED("astroid", "Name")))
        return false;
    py::object field = expr.attr(KORVANE_NAME("expr"));
    py::list bindings = list_of(field.attr(KORVANE_NAME("lookup"))(field.attr(KORVANE_NAME("name")))[py::int_(1)]);
    if (py::len(bindings) != 1) return false;
    py::object loop = bindings[0].attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(loop, KORVANE_IMPORTED("astroid", "For")) &&
        !korvane::isinstance(loop, KORVANE_IMPORTED("astroid", "Comprehension")))
        return false;
    py::object listing = loop.attr(KORVANE_NAME("iter"));
    if (korvane::isinstance(listing, KORVANE_IMPORTED("astroid", "Call"))) listing = listing.attr(KORVANE_NAME("func"));
    if (!korvane::isinstance(listing, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !is_one_of(listing.attr(KORVANE_NAME("attrname")), listings))
        return false;
    py::object meta = listing.attr(KORVANE_NAME("expr"));
    if (!korvane::isinstance(meta, KORVANE_IMPORTED("astroid", "Attribute")) || !is_text(meta.attr(KORVANE_NAME("attrname")), "_meta"))
        return false;
    py::list classes;
    if (!instance_classes(reading, meta.attr(KORVANE_NAME("expr")), classes)) {
        // `Model._meta`: the class itself
        py::object cls = inferred(meta.attr(KORVANE_NAME("expr")));
        if (!cls || !korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef"))) return false;
        classes.append(cls);
    }
    for (py::handle cls : classes)
        for (py::handle name : declared_field_names(reading, cls)) out.push_back(Text{py::reinterpret_borrow<py::str>(name), true});
    return !out.empty() && out.size() <= kMostTexts * 4;
}

// The name one construction of a field class gives the field: the target of its
// declaration in a class body (`slug = SlugField(...)`), the literal key of a mapping
// of fields (`{"slug": SlugField(...)}`), the literal name it is paired with
// (`("slug", SlugField(...))`) or given beside it (`name="slug", field=...`); none where it is bound to a local name that is only read
// from (`field.max_length`), so never set on a model; false where it goes elsewhere.
inline bool constructed_field_names(py::handle call, py::list& names) {
    for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords"))))
        if (is_text(keyword.attr(KORVANE_NAME("arg")), "name")) return false;
    py::object parent = call.attr(KORVANE_NAME("parent"));
    // `AddField(model_name="brand", name="slug", field=SlugField(...))`
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Keyword"))) {
        if (!is_text(parent.attr(KORVANE_NAME("arg")), "field")) return false;
        for (py::handle keyword : list_of(parent.attr(KORVANE_NAME("parent")).attr(KORVANE_NAME("keywords"))))
            if (is_text(keyword.attr(KORVANE_NAME("arg")), "name") && is_str_const(keyword.attr(KORVANE_NAME("value")))) {
                names.append(keyword.attr(KORVANE_NAME("value")).attr(KORVANE_NAME("value")));
                return true;
            }
        return false;
    }
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Dict"))) {
        for (py::handle item : parent.attr(KORVANE_NAME("items")))
            if (same(item[py::int_(1)], call)) {
                if (!is_str_const(item[py::int_(0)])) return false;
                names.append(item[py::int_(0)].attr(KORVANE_NAME("value")));
            }
        return true;
    }
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Tuple"))) {
        py::list elements = list_of(parent.attr(KORVANE_NAME("elts")));
        if (py::len(elements) != 2 || !same(elements[1], call) || !is_str_const(elements[0])) return false;
        names.append(elements[0].attr(KORVANE_NAME("value")));
        return true;
    }
    if (!korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Assign"))) return false;
    bool in_class = korvane::isinstance(parent.attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "ClassDef"));
    for (py::handle target : parent.attr(KORVANE_NAME("targets"))) {
        if (!korvane::isinstance(target, KORVANE_IMPORTED("astroid", "AssignName"))) return false;
        if (in_class) {
            names.append(target.attr(KORVANE_NAME("name")));
            continue;
        }
        // a local field only read from
        py::object frame = target.attr(KORVANE_NAME("frame"))();
        for (py::handle use : frame.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name"))) {
            if (!equals(use.attr(KORVANE_NAME("name")), target.attr(KORVANE_NAME("name")))) continue;
            py::object read = use.attr(KORVANE_NAME("parent"));
            py::object above = read.attr(KORVANE_NAME("parent"));
            if (!korvane::isinstance(read, KORVANE_IMPORTED("astroid", "Attribute")) ||
                (korvane::isinstance(above, KORVANE_IMPORTED("astroid", "Call")) && same(above.attr(KORVANE_NAME("func")), read)))
                return false;
        }
    }
    return true;
}

// The names `self.name` or `self.attname` may be in a method of a project subclass of
// Django's Field: those the project gives the fields it builds of that class or of a
// project subclass of it (with the `_id` of a relation's column); false for any other
// expression, or where one is built elsewhere or imported under another name.
inline bool own_field_name_texts(Reading& reading, py::handle expr, Texts& out) {
    static const char* const attributes[] = {"name", "attname"};
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !is_one_of(expr.attr(KORVANE_NAME("attrname")), attributes))
        return false;
    py::object cls = reach_detail::self_class(expr.attr(KORVANE_NAME("expr")));
    if (!cls || reach_detail::is_library_node(cls) ||
        !reach_detail::derives_from(cls, py::str("django.db.models.fields.Field")))
        return false;
    py::object found = reading.remembered(py::make_tuple("field class names", cls.attr(KORVANE_NAME("qname"))()),
                                          [&]() -> py::object {
        py::list family;
        family.append(cls);
        py::set classes;
        if (!named_subclasses(reading, family, classes)) return py::none();
        py::list names;
        for (py::handle class_name : classes) {
            py::object modules = reading.modules_naming(class_name);
            if (modules.is_none()) return py::none();
            for (py::handle module : modules) {
                py::object tree = reading.readable_tree(module);
                if (!tree) return py::none();
                for (py::handle imported : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "ImportFrom")))
                    for (py::handle pair : imported.attr(KORVANE_NAME("names")))
                        if (equals(pair[py::int_(0)], class_name) && !pair[py::int_(1)].is_none() &&
                            !equals(pair[py::int_(1)], class_name))
                            return py::none();
                for (py::handle call : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Call"))) {
                    py::object called = callee_name(call);
                    if (called && equals(called, class_name) && !constructed_field_names(call, names)) return py::none();
                }
            }
        }
        return std::move(names);
    });
    if (found.is_none() || py::len(found) == 0 || py::len(found) > kMostTexts) return false;
    for (py::handle name : found) {
        out.push_back(Text{py::reinterpret_borrow<py::str>(name), true});
        out.push_back(Text{py::str(name + py::str("_id")), true});
    }
    return true;
}

// Whether a node is a model's `_meta.unique_together`.
inline bool is_unique_together(py::handle node) {
    return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute")) &&
           is_text(node.attr(KORVANE_NAME("attrname")), "unique_together") &&
           korvane::isinstance(node.attr(KORVANE_NAME("expr")), KORVANE_IMPORTED("astroid", "Attribute")) &&
           is_text(node.attr(KORVANE_NAME("expr")).attr(KORVANE_NAME("attrname")), "_meta");
}

// The names a loop over a model's `_meta.unique_together`, or over one of its sets
// (`for params in opts.unique_together: for param in params`), takes: every name the
// project's models list in a `Meta.unique_together`; false for any other loop, or where
// one of those is no literal.
inline bool unique_together_texts(Reading& reading, py::handle iterable, Texts& out) {
    if (!is_unique_together(iterable)) {
        if (!korvane::isinstance(iterable, KORVANE_IMPORTED("astroid", "Name"))) return false;
        py::list bindings = list_of(iterable.attr(KORVANE_NAME("lookup"))(iterable.attr(KORVANE_NAME("name")))[py::int_(1)]);
        if (py::len(bindings) == 0) return false;
        for (py::handle binding : bindings) {
            py::object loop = binding.attr(KORVANE_NAME("parent"));
            if (!korvane::isinstance(loop, KORVANE_IMPORTED("astroid", "For")) || !same(loop.attr(KORVANE_NAME("target")), binding) ||
                !is_unique_together(loop.attr(KORVANE_NAME("iter"))))
                return false;
        }
    }
    py::object found = reading.remembered(py::str("unique together names"), [&]() -> py::object {
        py::object modules = reading.modules_naming(py::str("unique_together"));
        if (modules.is_none()) return py::none();
        py::set names;
        for (py::handle module : modules) {
            py::object tree = reading.readable_tree(module);
            if (!tree) return py::none();
            for (py::handle meta : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "ClassDef"))) {
                if (!is_text(meta.attr(KORVANE_NAME("name")), "Meta")) continue;
                py::object bound = meta.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))("unique_together");
                if (bound.is_none()) continue;
                for (py::handle binding : bound) {
                    py::object statement = binding.attr(KORVANE_NAME("parent"));
                    if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign"))) return py::none();
                    std::vector<py::object> pending{statement.attr(KORVANE_NAME("value"))};
                    while (!pending.empty()) {
                        py::object value = pending.back();
                        pending.pop_back();
                        if (is_str_const(value)) {
                            names.add(value.attr(KORVANE_NAME("value")));
                        } else if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "List")) ||
                                   korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Tuple")) ||
                                   korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Set"))) {
                            for (py::handle element : value.attr(KORVANE_NAME("elts")))
                                pending.push_back(py::reinterpret_borrow<py::object>(element));
                        } else {
                            return py::none();
                        }
                    }
                }
            }
        }
        return std::move(names);
    });
    if (found.is_none() || py::len(found) > kMostTexts * 4) return false;
    for (py::handle name : found) out.push_back(Text{py::reinterpret_borrow<py::str>(name), true});
    // none listed: the loop takes nothing, and its key names no field
    if (out.empty()) out.push_back(Text{py::str("None"), true});
    return true;
}

// Whether a test around `node` rules out an element of the loop that binds the name
// written `written` by its type: in the body of `if isinstance(x, (tuple, list)):` a
// text, in its `else` a tuple or list display.
inline bool ruled_out_by_type(py::handle node, py::handle written, py::handle element) {
    bool text = is_str_const(element);
    bool sequence = korvane::isinstance(element, KORVANE_IMPORTED("astroid", "Tuple")) ||
                    korvane::isinstance(element, KORVANE_IMPORTED("astroid", "List"));
    if (!text && !sequence) return false;
    py::object child = py::reinterpret_borrow<py::object>(node);
    for (py::object parent = child.attr(KORVANE_NAME("parent"));
         !parent.is_none() && !korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "FunctionDef"));
         child = parent, parent = parent.attr(KORVANE_NAME("parent"))) {
        if (!korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "If"))) continue;
        py::object test = parent.attr(KORVANE_NAME("test"));
        if (!korvane::isinstance(test, KORVANE_IMPORTED("astroid", "Call")) || !is_text(callee_name(test), "isinstance"))
            continue;
        py::list args = list_of(test.attr(KORVANE_NAME("args")));
        if (py::len(args) != 2 || !korvane::isinstance(args[0], KORVANE_IMPORTED("astroid", "Name")) ||
            !equals(args[0].attr(KORVANE_NAME("name")), written))
            continue;
        py::list types;
        if (korvane::isinstance(args[1], KORVANE_IMPORTED("astroid", "Tuple"))) types = list_of(args[1].attr(KORVANE_NAME("elts")));
        else types.append(args[1]);
        bool sequences = true;
        for (py::handle type : types)
            if (!korvane::isinstance(type, KORVANE_IMPORTED("astroid", "Name")) ||
                !(is_text(type.attr(KORVANE_NAME("name")), "tuple") || is_text(type.attr(KORVANE_NAME("name")), "list")))
                sequences = false;
        if (!sequences) continue;
        if (contains(parent.attr(KORVANE_NAME("body")), child)) return text;
        if (contains(parent.attr(KORVANE_NAME("orelse")), child)) return sequence;
    }
    return false;
}

// The texts of the item at `index` of what a loop's name holds where it is unpacked
// (`param, field = item` over `for item in (("member", "members"), ...)`): of each
// element of the loop, the item at that place of a display, the element itself where
// a test around the unpacking keeps texts out; unknown otherwise.
inline Texts unpacked_texts(Reading& reading, py::handle statement, py::handle value, Py_ssize_t index, Py_ssize_t size,
                            int depth, py::set& following);

bool mapping_key_texts(Reading& reading, py::handle expr, int depth, py::set& following, Texts& out);

// The value a name's binding is assigned: the whole value of `name = value`, the
// element at its place of `a, b = x, y`; none for any other binding.
inline py::object assigned_value(py::handle binding) {
    py::object statement = binding.attr(KORVANE_NAME("parent"));
    if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")))
        return py::len(statement.attr(KORVANE_NAME("targets"))) == 1 ? statement.attr(KORVANE_NAME("value")) : py::object();
    py::object assign = statement.attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Tuple")) ||
        !korvane::isinstance(assign, KORVANE_IMPORTED("astroid", "Assign")) || py::len(assign.attr(KORVANE_NAME("targets"))) != 1)
        return py::object();
    py::object value = assign.attr(KORVANE_NAME("value"));
    py::list names = list_of(statement.attr(KORVANE_NAME("elts")));
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Tuple")) || py::len(value.attr(KORVANE_NAME("elts"))) != py::len(names))
        return py::object();
    for (Py_ssize_t i = 0; i < py::len(names); ++i)
        if (same(names[i], binding)) return value.attr(KORVANE_NAME("elts"))[py::int_(i)];
    return py::object();
}

// The keys of the mappings a list may hold as elements: those of a display's elements,
// of a local list's display and of what the function appends to it, of what the
// project's callers pass for a parameter; false where one is not known, or the list is
// grown otherwise (`extend`, `insert`, an item assigned).
inline bool element_key_texts(Reading& reading, py::handle expr, int depth, py::set& following, Texts& out) {
    if (depth < 0) return false;
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "List")) ||
        korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Tuple"))) {
        for (py::handle element : expr.attr(KORVANE_NAME("elts")))
            if (!mapping_key_texts(reading, element, depth, following, out)) return false;
        return true;
    }
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name"))) return false;
    py::object name = expr.attr(KORVANE_NAME("name"));
    py::object found = expr.attr(KORVANE_NAME("lookup"))(name);
    py::object scope = found[py::int_(0)];
    py::list bindings = list_of(found[py::int_(1)]);
    if (py::len(bindings) == 0) return false;
    for (py::handle binding : bindings) {
        py::object statement = binding.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Arguments")) &&
            korvane::isinstance(scope, KORVANE_IMPORTED("astroid", "FunctionDef"))) {
            py::list passed;
            if (!passed_values(reading, scope, name, passed)) return false;
            for (py::handle value : passed)
                if (!element_key_texts(reading, value[py::int_(2)], depth - 1, following, out)) return false;
            continue;
        }
        py::object value = assigned_value(binding);
        if (!value || !element_key_texts(reading, value, depth - 1, following, out)) return false;
    }
    if (!korvane::isinstance(scope, KORVANE_IMPORTED("astroid", "FunctionDef"))) return true;
    for (py::handle use : scope.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name"))) {
        if (!equals(use.attr(KORVANE_NAME("name")), name)) continue;
        py::object parent = use.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Subscript")) && same(parent.attr(KORVANE_NAME("value")), use) &&
            !is_text(parent.attr(KORVANE_NAME("ctx")).attr(KORVANE_NAME("name")), "Load"))
            return false;
        if (!korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Attribute"))) continue;
        py::object attr = parent.attr(KORVANE_NAME("attrname"));
        if (is_text(attr, "extend") || is_text(attr, "insert") || is_text(attr, "__setitem__")) return false;
        if (!is_text(attr, "append")) continue;
        py::object call = parent.attr(KORVANE_NAME("parent"));
        if (!korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call")) || py::len(call.attr(KORVANE_NAME("args"))) != 1 ||
            !mapping_key_texts(reading, call.attr(KORVANE_NAME("args"))[py::int_(0)], depth, following, out))
            return false;
    }
    return true;
}

// The keys the mappings an expression may be hold: a dict display's keys (those of its
// `**` parts too), what a local name is bound to, the elements of the list a loop runs
// over (of the list of `zip(...)` that the loop's name takes its items from), what the
// project's callers pass for a parameter; false where one is not known.
inline bool mapping_key_texts(Reading& reading, py::handle expr, int depth, py::set& following, Texts& out) {
    if (depth < 0 || out.size() > kMostTexts) return false;
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Dict"))) {
        for (py::handle item : expr.attr(KORVANE_NAME("items"))) {
            py::object key = item[py::int_(0)], value = item[py::int_(1)];
            if (korvane::isinstance(key, KORVANE_IMPORTED("astroid", "DictUnpack"))) {
                if (!mapping_key_texts(reading, value, depth, following, out)) return false;
                continue;
            }
            Texts each = texts_of(reading, key, depth - 1, following);
            out.insert(out.end(), each.begin(), each.end());
        }
        return out.size() <= kMostTexts;
    }
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name"))) return false;
    py::object name = expr.attr(KORVANE_NAME("name"));
    py::object found = expr.attr(KORVANE_NAME("lookup"))(name);
    py::object scope = found[py::int_(0)];
    py::list bindings = list_of(found[py::int_(1)]);
    if (py::len(bindings) == 0) return false;
    for (py::handle binding : bindings) {
        py::tuple key = py::make_tuple("mapping keys", binding.attr(KORVANE_NAME("lineno")),
                                       binding.attr(KORVANE_NAME("col_offset")), name);
        if (following.contains(key)) continue;
        following.add(key);
        bool known = false;
        py::object statement = binding.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) &&
            py::len(statement.attr(KORVANE_NAME("targets"))) == 1) {
            known = mapping_key_texts(reading, statement.attr(KORVANE_NAME("value")), depth - 1, following, out);
        } else if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "For")) &&
                   same(statement.attr(KORVANE_NAME("target")), binding)) {
            known = element_key_texts(reading, statement.attr(KORVANE_NAME("iter")), depth, following, out);
        } else if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Tuple")) &&
                   korvane::isinstance(statement.attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "For")) &&
                   same(statement.attr(KORVANE_NAME("parent")).attr(KORVANE_NAME("target")), statement)) {
            // `for instance, values in zip(instances, list_of_values)`: an element of the
            // list at the same place
            py::object iter = statement.attr(KORVANE_NAME("parent")).attr(KORVANE_NAME("iter"));
            py::list names = list_of(statement.attr(KORVANE_NAME("elts")));
            if (korvane::isinstance(iter, KORVANE_IMPORTED("astroid", "Call")) &&
                korvane::isinstance(iter.attr(KORVANE_NAME("func")), KORVANE_IMPORTED("astroid", "Name")) &&
                is_text(iter.attr(KORVANE_NAME("func")).attr(KORVANE_NAME("name")), "zip") &&
                py::len(list_of(iter.attr(KORVANE_NAME("keywords")))) == 0 &&
                py::len(iter.attr(KORVANE_NAME("args"))) == py::len(names))
                for (Py_ssize_t i = 0; i < py::len(names); ++i)
                    if (same(names[i], binding))
                        known = element_key_texts(reading, iter.attr(KORVANE_NAME("args"))[py::int_(i)], depth,
                                                  following, out);
        } else if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Arguments")) &&
                   korvane::isinstance(scope, KORVANE_IMPORTED("astroid", "FunctionDef"))) {
            py::list passed;
            known = passed_values(reading, scope, name, passed);
            for (py::handle value : passed)
                if (known) known = mapping_key_texts(reading, value[py::int_(2)], depth - 1, following, out);
        }
        following.attr("discard")(key);
        if (!known) return false;
    }
    return out.size() <= kMostTexts;
}

// The texts the key of `for key, value in mapping.items()` may be: the keys of the
// mappings `mapping` may be; unknown where they are not known.
inline Texts items_key_texts(Reading& reading, py::handle loop, py::handle binding, int depth, py::set& following) {
    py::object iter = loop.attr(KORVANE_NAME("iter"));
    py::list names = list_of(loop.attr(KORVANE_NAME("target")).attr(KORVANE_NAME("elts")));
    if (py::len(names) != 2 || !same(names[0], binding) || !korvane::isinstance(iter, KORVANE_IMPORTED("astroid", "Call")) ||
        !is_text(callee_name(iter), "items") || !korvane::isinstance(iter.attr(KORVANE_NAME("func")), KORVANE_IMPORTED("astroid", "Attribute")) ||
        py::len(iter.attr(KORVANE_NAME("args"))) != 0)
        return unknown_text();
    Texts keys;
    if (!mapping_key_texts(reading, iter.attr(KORVANE_NAME("func")).attr(KORVANE_NAME("expr")), depth - 1, following, keys) ||
        keys.empty())
        return unknown_text();
    return keys;
}

// The texts of one binding of a name: an assignment's value, a loop's elements, what
// the project's callers pass for a parameter and its default.
inline Texts binding_texts(Reading& reading, py::handle name_node, py::handle scope, py::handle binding, int depth,
                           py::set& following) {
    py::object statement = binding.attr(KORVANE_NAME("parent"));
    if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) &&
        py::len(statement.attr(KORVANE_NAME("targets"))) == 1 &&
        same(statement.attr(KORVANE_NAME("targets"))[py::int_(0)], binding))
        return texts_of(reading, statement.attr(KORVANE_NAME("value")), depth - 1, following);
    if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Tuple")) &&
        korvane::isinstance(statement.attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "Assign")) &&
        py::len(statement.attr(KORVANE_NAME("parent")).attr(KORVANE_NAME("targets"))) == 1) {
        py::list names = list_of(statement.attr(KORVANE_NAME("elts")));
        for (Py_ssize_t i = 0; i < py::len(names); ++i)
            if (same(names[i], binding))
                return unpacked_texts(reading, statement.attr(KORVANE_NAME("parent")),
                                      statement.attr(KORVANE_NAME("parent")).attr(KORVANE_NAME("value")), i, py::len(names),
                                      depth, following);
        return unknown_text();
    }
    if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "For")) &&
        same(statement.attr(KORVANE_NAME("target")), binding)) {
        py::object iterable = statement.attr(KORVANE_NAME("iter"));
        static const char* const comprehensions[] = {"ListComp", "SetComp", "GeneratorExp"};
        for (const char* kind : comprehensions)
            if (korvane::isinstance(iterable, import_attr("astroid", kind)))
                return texts_of(reading, iterable.attr(KORVANE_NAME("elt")), depth - 1, following);
        Texts together;
        if (unique_together_texts(reading, iterable, together)) return together;
        py::list elements;
        if (!loop_elements(reading, iterable, elements)) return unknown_text();
        Texts out;
        for (py::handle element : elements) {
            if (ruled_out_by_type(name_node, name_node.attr(KORVANE_NAME("name")), element)) continue;
            Texts each = texts_of(reading, element, depth - 1, following);
            out.insert(out.end(), each.begin(), each.end());
        }
        return out.size() > kMostTexts ? unknown_text() : out;
    }
    if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Tuple")) &&
        korvane::isinstance(statement.attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "For")) &&
        same(statement.attr(KORVANE_NAME("parent")).attr(KORVANE_NAME("target")), statement))
        return items_key_texts(reading, statement.attr(KORVANE_NAME("parent")), binding, depth, following);
    if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Arguments")) ||
        !korvane::isinstance(scope, KORVANE_IMPORTED("astroid", "FunctionDef")))
        return unknown_text();
    py::list passed;
    if (!passed_values(reading, scope, name_node.attr(KORVANE_NAME("name")), passed)) return unknown_text();
    Texts out;
    for (py::handle value : passed) {
        Texts each = texts_of(reading, value[py::int_(2)], depth - 1, following);
        out.insert(out.end(), each.begin(), each.end());
    }
    return out.size() > kMostTexts ? unknown_text() : out;
}

// The texts the bindings of a name reach it with; a binding met again while it is
// followed adds none of its own.
inline Texts name_texts(Reading& reading, py::handle name_node, int depth, py::set& following) {
    py::object found = name_node.attr(KORVANE_NAME("lookup"))(name_node.attr(KORVANE_NAME("name")));
    py::object scope = found[py::int_(0)];
    py::list bindings = list_of(found[py::int_(1)]);
    if (py::len(bindings) == 0) return unknown_text();
    Texts out;
    for (py::handle binding : bindings) {
        py::tuple key = py::make_tuple(binding.attr(KORVANE_NAME("lineno")), binding.attr(KORVANE_NAME("col_offset")),
                                       name_node.attr(KORVANE_NAME("name")));
        if (following.contains(key)) continue;
        following.add(key);
        Texts each = binding_texts(reading, name_node, scope, binding, depth, following);
        following.attr("discard")(key);
        out.insert(out.end(), each.begin(), each.end());
    }
    return out.size() > kMostTexts ? unknown_text() : out;
}

// Adds the texts a project function returns; false where the callee is no project
// function.
inline bool returned_texts(Reading& reading, py::handle call, int depth, py::set& following, Texts& out) {
    py::object callee = inferred(call.attr(KORVANE_NAME("func")));
    if (!callee) return false;
    py::object function = function_of(callee);
    if (!korvane::isinstance(function, KORVANE_IMPORTED("astroid", "FunctionDef")) ||
        reach_detail::is_library_node(function))
        return false;
    bool any = false;
    for (py::handle ret : function.attr(KORVANE_NAME("nodes_of_class"))(
             KORVANE_IMPORTED("astroid", "Return"),
             py::arg("skip_klass") = py::make_tuple(KORVANE_IMPORTED("astroid", "FunctionDef"),
                                                    KORVANE_IMPORTED("astroid", "Lambda")))) {
        py::object value = ret.attr(KORVANE_NAME("value"));
        Texts each = value.is_none() ? unknown_text() : texts_of(reading, value, depth - 1, following);
        out.insert(out.end(), each.begin(), each.end());
        any = true;
    }
    return any;
}

// The values a module-level name is bound to, following one `from ... import` of it:
// those its assignments give (at module level, or in a function that declares it
// `global`); false where one binding is of another kind.
inline bool module_values(py::handle name_node, py::list& values) {
    py::object found = name_node.attr(KORVANE_NAME("lookup"))(name_node.attr(KORVANE_NAME("name")));
    if (!korvane::isinstance(found[py::int_(0)], KORVANE_IMPORTED("astroid", "Module"))) return false;
    py::list bindings = list_of(found[py::int_(1)]);
    if (py::len(bindings) == 1 && korvane::isinstance(bindings[0], KORVANE_IMPORTED("astroid", "ImportFrom"))) {
        py::object import = bindings[0];
        try {
            py::object real = import.attr(KORVANE_NAME("real_name"))(name_node.attr(KORVANE_NAME("name")));
            py::object module = import.attr(KORVANE_NAME("do_import_module"))(import.attr(KORVANE_NAME("modname")));
            bindings = list_of(module.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(real));
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
            return false;
        }
    }
    for (py::handle binding : bindings) {
        py::object statement = binding.attr(KORVANE_NAME("parent"));
        if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
            py::len(statement.attr(KORVANE_NAME("targets"))) != 1 ||
            !same(statement.attr(KORVANE_NAME("targets"))[py::int_(0)], binding))
            return false;
        values.append(statement.attr(KORVANE_NAME("value")));
    }
    return py::len(values) > 0;
}

// The values the project gives anywhere under a setting's name: an item of a mapping
// display (`DEFAULTS = {"USER_ID_FIELD": "id"}`), a keyword (`override(USER_ID_FIELD=
// ...)`), an item or attribute assigned (`conf["USER_ID_FIELD"] = ...`); false where a
// module naming it cannot be read.
inline bool setting_values(Reading& reading, py::handle setting, py::list& values) {
    py::object modules = reading.modules_naming(setting);
    if (modules.is_none()) return false;
    py::tuple kinds = py::make_tuple(KORVANE_IMPORTED("astroid", "Dict"), KORVANE_IMPORTED("astroid", "Keyword"),
                                     KORVANE_IMPORTED("astroid", "AssignAttr"), KORVANE_IMPORTED("astroid", "Subscript"));
    for (py::handle module : modules) {
        py::object tree = reading.readable_tree(module);
        if (!tree) return false;
        for (py::handle node : tree.attr(KORVANE_NAME("nodes_of_class"))(kinds)) {
            if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Dict"))) {
                for (py::handle item : node.attr(KORVANE_NAME("items"))) {
                    py::object key = item[py::int_(0)];
                    if (is_str_const(key) && equals(key.attr(KORVANE_NAME("value")), setting)) values.append(item[py::int_(1)]);
                }
            } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Keyword"))) {
                if (equals(node.attr(KORVANE_NAME("arg")), setting)) values.append(node.attr(KORVANE_NAME("value")));
            } else {
                bool named = korvane::isinstance(node, KORVANE_IMPORTED("astroid", "AssignAttr"))
                                 ? equals(node.attr(KORVANE_NAME("attrname")), setting)
                                 : is_str_const(node.attr(KORVANE_NAME("slice"))) &&
                                       equals(node.attr(KORVANE_NAME("slice")).attr(KORVANE_NAME("value")), setting);
                if (!named) continue;
                py::object statement = node.attr(KORVANE_NAME("parent"));
                bool assigned = korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) &&
                                same(statement.attr(KORVANE_NAME("targets"))[py::int_(0)], node);
                if (assigned && py::len(statement.attr(KORVANE_NAME("targets"))) == 1) {
                    values.append(statement.attr(KORVANE_NAME("value")));
                    continue;
                }
                // set some other way (`+=`, unpacked, a loop's target): not known
                bool read = korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Subscript")) &&
                            !korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "AugAssign")) &&
                            !(korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) &&
                              list_of(statement.attr(KORVANE_NAME("targets"))).contains(node));
                if (!read) return false;
            }
        }
    }
    return true;
}

// The values the project gives a Django setting: those `setting_values` finds, and the
// module-level assignments of its name in the modules that name it (a settings
// module's `EVENTS_OPTIONS = {"url": ...}`); false where one is not known.
inline bool django_setting_values(Reading& reading, py::handle setting, py::list& values) {
    if (!setting_values(reading, setting, values)) return false;
    py::object modules = reading.modules_naming(setting);
    if (modules.is_none()) return false;
    for (py::handle module : modules) {
        py::object tree = reading.readable_tree(module);
        if (!tree) return false;
        py::object bound = tree.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(setting);
        if (bound.is_none()) continue;
        for (py::handle binding : bound) {
            py::object value = assigned_value(binding);
            if (!value) return false;
            values.append(value);
        }
    }
    return true;
}

// The texts a setting of a settings object gives (`api_settings.USER_ID_FIELD`, where
// `api_settings = APISettings(USER_SETTINGS, DEFAULTS)` at module level, of a project
// class that has no attribute of that name of its own): every text the project gives
// under the setting's name; false for any other expression, or where one is not known.
inline bool setting_texts(Reading& reading, py::handle expr, int depth, py::set& following, Texts& out) {
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    py::object owner = expr.attr(KORVANE_NAME("expr"));
    if (!korvane::isinstance(owner, KORVANE_IMPORTED("astroid", "Name"))) return false;
    py::list made;
    if (!module_values(owner, made)) return false;
    py::object setting = expr.attr(KORVANE_NAME("attrname"));
    for (py::handle each : made) {
        if (!korvane::isinstance(each, KORVANE_IMPORTED("astroid", "Call"))) return false;
        py::object cls = inferred(each.attr(KORVANE_NAME("func")));
        if (!cls || !korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) ||
            is_library_tree(cls.attr(KORVANE_NAME("root"))()))
            return false;
        for (py::handle ancestor : lineage(cls))
            if (contains(ancestor.attr(KORVANE_NAME("locals")), setting)) return false;
    }
    py::list values;
    if (!setting_values(reading, setting, values) || py::len(values) == 0) return false;
    for (py::handle value : values) {
        Texts each = texts_of(reading, value, depth - 1, following);
        for (const Text& text : each)
            if (!text.whole) return false;
        out.insert(out.end(), each.begin(), each.end());
    }
    return out.size() <= kMostTexts;
}

// The texts of a keyword a function takes out of its `**kwargs` (`kwargs.pop("slug_field",
// None)`): what the project's callers pass under that keyword, and a text default;
// false for any other expression, or where what they pass is not known.
inline bool kwargs_texts(Reading& reading, py::handle expr, int depth, py::set& following, Texts& out) {
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Call"))) return false;
    py::object func = expr.attr(KORVANE_NAME("func"));
    py::list args = list_of(expr.attr(KORVANE_NAME("args")));
    if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !(is_text(func.attr(KORVANE_NAME("attrname")), "pop") || is_text(func.attr(KORVANE_NAME("attrname")), "get")) ||
        PyList_GET_SIZE(args.ptr()) == 0 || PyList_GET_SIZE(args.ptr()) > 2 || !is_str_const(args[0]) ||
        !korvane::isinstance(func.attr(KORVANE_NAME("expr")), KORVANE_IMPORTED("astroid", "Name")))
        return false;
    py::object function = expr.attr(KORVANE_NAME("frame"))();
    if (!korvane::isinstance(function, KORVANE_IMPORTED("astroid", "FunctionDef"))) return false;
    py::object kwarg = getattr_or_null(function.attr(KORVANE_NAME("args")), KORVANE_NAME("kwarg"));
    if (!kwarg || kwarg.is_none() || !equals(kwarg, func.attr(KORVANE_NAME("expr")).attr(KORVANE_NAME("name")))) return false;
    py::list passed;
    if (!passed_keywords(reading, function, passed)) return false;
    py::object keyword = args[0].attr(KORVANE_NAME("value"));
    py::list values;
    for (py::handle item : passed) {
        if (item[py::int_(0)].is_none()) return false;  // a mapping spread into the call
        if (equals(item[py::int_(0)], keyword)) values.append(item[py::int_(1)]);
    }
    if (PyList_GET_SIZE(args.ptr()) == 2 && !is_none_const(args[1])) values.append(args[1]);  // None names no field
    if (py::len(values) == 0) return false;
    for (py::handle value : values) {
        Texts each = texts_of(reading, value, depth - 1, following);
        out.insert(out.end(), each.begin(), each.end());
    }
    return out.size() <= kMostTexts;
}

// The texts an expression may be; what is not known of one is its end (or all of it).
inline Texts texts_of(Reading& reading, py::handle expr, int depth, py::set& following) {
    if (depth < 0) return unknown_text();
    if (is_str_const(expr)) return Texts{Text{expr.attr(KORVANE_NAME("value")), true}};
    // None formats as "None", and names no field as a key
    if (is_none_const(expr)) return Texts{Text{py::str("None"), true}};
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "JoinedStr"))) {
        Texts known{Text{py::str(""), true}};
        for (py::handle part : expr.attr(KORVANE_NAME("values"))) {
            bool formatted = korvane::isinstance(part, KORVANE_IMPORTED("astroid", "FormattedValue"));
            Texts texts = !formatted ? texts_of(reading, part, depth, following)
                          : part.attr(KORVANE_NAME("format_spec")).is_none()
                              ? texts_of(reading, part.attr(KORVANE_NAME("value")), depth - 1, following)
                              : unknown_text();
            known = concatenated(known, texts);
        }
        return known;
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "BinOp"))) {
        py::object op = expr.attr(KORVANE_NAME("op"));
        py::object left = expr.attr(KORVANE_NAME("left")), right = expr.attr(KORVANE_NAME("right"));
        if (is_text(op, "%") && is_str_const(left)) return formatted_texts(reading, left, right, depth, following);
        if (is_text(op, "+"))
            return concatenated(texts_of(reading, left, depth - 1, following), texts_of(reading, right, depth - 1, following));
        return unknown_text();
    }
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name"))) return name_texts(reading, expr, depth, following);
    Texts fields;
    if (field_name_texts(reading, expr, fields)) return fields;
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Attribute"))) {
        // an attribute of `self`: what its class family assigns to it
        py::object cls = reach_detail::self_class(expr.attr(KORVANE_NAME("expr")));
        py::list values;
        if (cls && family_values(reading, cls, expr.attr(KORVANE_NAME("attrname")), values)) {
            Texts out;
            for (py::handle value : values) {
                Texts each = texts_of(reading, value, depth - 1, following);
                out.insert(out.end(), each.begin(), each.end());
            }
            return out.size() > kMostTexts ? unknown_text() : out;
        }
    }
    Texts own;
    if (own_field_name_texts(reading, expr, own)) return own;
    Texts settings;
    if (setting_texts(reading, expr, depth, following, settings)) return settings;
    Texts handed;
    if (kwargs_texts(reading, expr, depth, following, handed)) return handed;
    Texts returned;
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Call")) && returned_texts(reading, expr, depth, following, returned))
        return returned.size() > kMostTexts ? unknown_text() : returned;
    py::object value = inferred(expr);
    if (!value || !is_str_const(value)) return unknown_text();
    return Texts{Text{value.attr(KORVANE_NAME("value")), true}};
}

inline Texts unpacked_texts(Reading& reading, py::handle statement, py::handle value, Py_ssize_t index, Py_ssize_t size,
                            int depth, py::set& following) {
    auto item_of = [&](py::handle display) -> py::object {
        py::list elts = list_of(display.attr(KORVANE_NAME("elts")));
        return py::len(elts) == size ? py::object(elts[index]) : py::object();
    };
    if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Tuple")) ||
        korvane::isinstance(value, KORVANE_IMPORTED("astroid", "List"))) {
        py::object item = item_of(value);
        return item ? texts_of(reading, item, depth - 1, following) : unknown_text();
    }
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Name"))) return unknown_text();
    py::list bindings = list_of(value.attr(KORVANE_NAME("lookup"))(value.attr(KORVANE_NAME("name")))[py::int_(1)]);
    if (py::len(bindings) != 1) return unknown_text();
    py::object loop = bindings[0].attr(KORVANE_NAME("parent"));
    py::list elements;
    if (!korvane::isinstance(loop, KORVANE_IMPORTED("astroid", "For")) || !same(loop.attr(KORVANE_NAME("target")), bindings[0]) ||
        !loop_elements(reading, loop.attr(KORVANE_NAME("iter")), elements))
        return unknown_text();
    Texts out;
    for (py::handle element : elements) {
        if (ruled_out_by_type(statement, value.attr(KORVANE_NAME("name")), element)) continue;
        bool display = korvane::isinstance(element, KORVANE_IMPORTED("astroid", "Tuple")) ||
                       korvane::isinstance(element, KORVANE_IMPORTED("astroid", "List"));
        py::object item = display ? item_of(element) : py::object();
        if (!item) return unknown_text();
        Texts each = texts_of(reading, item, depth - 1, following);
        out.insert(out.end(), each.begin(), each.end());
    }
    return out.size() > kMostTexts ? unknown_text() : out;
}

}  // namespace keys_detail

// The field names a computed key may name: the start of each of its texts up to the
// first `__`; false where one is not known.
inline bool key_field_names(Reading& reading, py::handle key, py::set& names) {
    using namespace keys_detail;
    py::set following;
    Texts texts = texts_of(reading, key, kMostFollows + 2, following);
    if (texts.empty()) return false;
    for (const Text& text : texts) {
        Py_ssize_t end = py::cast<Py_ssize_t>(text.text.attr("find")("__"));
        if (end < 0 && !text.whole) return false;
        names.add(end < 0 ? text.text : py::str(text.text[py::slice(0, end, 1)]));
    }
    return true;
}

// Whether a computed key may name the field `name`: one of its texts names it, or
// begins with what is known of it (`f"request_{flag}"` names only the fields whose
// names begin so).
inline bool key_may_name(Reading& reading, py::handle key, py::handle name) {
    using namespace keys_detail;
    py::set following;
    Texts texts = texts_of(reading, key, kMostFollows + 2, following);
    if (texts.empty()) return true;
    for (const Text& text : texts) {
        Py_ssize_t end = py::cast<Py_ssize_t>(text.text.attr("find")("__"));
        if (end < 0 && !text.whole) {
            if (truthy(name.attr("startswith")(text.text))) return true;
        } else if (equals(end < 0 ? text.text : py::str(text.text[py::slice(0, end, 1)]), name)) {
            return true;
        }
    }
    return false;
}

// What a mapping written into a call may hold: the field names its keys may name and
// the values it may hold, each known or not; a value comes with the names its key may
// name (None where they are not known).
struct MappingItems {
    py::set names;
    bool names_known = true;
    py::list values;  // (names or None, value node)
    bool values_known = true;

    void unknown() { names_known = values_known = false; }
};

namespace keys_detail {

void add_mapping(Reading& reading, py::handle mapping, int depth, MappingItems& items);

// Whether a key, as written, ends in a lookup that Django refuses None for
// (`f"{field}__in"`, `"%s__gte" % name`, `name + "__icontains"`): a filter by it raises
// rather than match a NULL, so its value never stores nor expects the field's None.
inline bool refuses_none_lookup(py::handle key) {
    static const char* const lookups[] = {"in", "gt", "gte", "lt", "lte", "contains", "icontains", "startswith",
                                          "istartswith", "endswith", "iendswith", "range", "regex", "iregex"};
    py::object end;
    if (is_str_const(key)) {
        end = key.attr(KORVANE_NAME("value"));
    } else if (korvane::isinstance(key, KORVANE_IMPORTED("astroid", "JoinedStr"))) {
        py::list parts = list_of(key.attr(KORVANE_NAME("values")));
        if (py::len(parts) > 0 && is_str_const(parts[py::len(parts) - 1])) end = parts[py::len(parts) - 1].attr(KORVANE_NAME("value"));
    } else if (korvane::isinstance(key, KORVANE_IMPORTED("astroid", "BinOp"))) {
        py::object op = key.attr(KORVANE_NAME("op"));
        py::object side = key.attr(is_text(op, "%") ? KORVANE_NAME("left") : KORVANE_NAME("right"));
        if ((is_text(op, "+") || is_text(op, "%")) && is_str_const(side)) end = side.attr(KORVANE_NAME("value"));
    }
    if (!end || !truthy(end.attr("__contains__")("__"))) return false;
    return is_one_of(end.attr("rsplit")("__", 1)[py::int_(1)], lookups);
}

// An item stored under a computed or literal key; its value is kept with the names its
// key may name (None where they are not known).  An item under a key that refuses None
// is none of the field's.
inline void add_item(Reading& reading, py::handle key, py::handle value, MappingItems& items) {
    if (refuses_none_lookup(key)) return;
    py::set names;
    bool known = key_field_names(reading, key, names);
    if (known) items.names.attr("update")(names);
    else items.names_known = false;
    if (value) items.values.append(py::make_tuple(known ? py::object(names) : py::object(py::none()), value));
    else items.values_known = false;
}

// The items of a dict display, its `**` parts included.
inline void add_display(Reading& reading, py::handle display, int depth, MappingItems& items) {
    for (py::handle item : display.attr(KORVANE_NAME("items"))) {
        py::object key = item[py::int_(0)];
        if (korvane::isinstance(key, KORVANE_IMPORTED("astroid", "DictUnpack"))) add_mapping(reading, item[py::int_(1)], depth - 1, items);
        else add_item(reading, key, item[py::int_(1)], items);
    }
}

// The items a call's keywords give (`dict(a=1, **other)`).
inline void add_keywords(Reading& reading, py::handle call, int depth, MappingItems& items) {
    for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords")))) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        if (arg.is_none()) {
            add_mapping(reading, keyword.attr(KORVANE_NAME("value")), depth - 1, items);
        } else {
            items.names.add(arg);
            items.values.append(py::make_tuple(py::set(py::make_tuple(arg)), keyword.attr(KORVANE_NAME("value"))));
        }
    }
}

// The names of the attributes of an object (`obj.__dict__`, `vars(obj)`,
// `model_to_dict(obj)`): those its class family binds; the values are not known.
inline void add_attributes(Reading& reading, py::handle obj, MappingItems& items) {
    items.values_known = false;
    py::object cls = reach_detail::self_class(obj);
    if (!cls) {
        py::object value = inferred(obj);
        cls = value ? getattr_or_null(value, KORVANE_NAME("_proxied")) : py::object();
    }
    if (!cls || !korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) || reach_detail::has_unresolved_base(cls)) {
        items.names_known = false;
        return;
    }
    for (py::handle each : reach_detail::class_family(reading, cls))
        for (const py::str* kind : {&KORVANE_NAME("locals"), &KORVANE_NAME("instance_attrs")})
            for (py::handle name : each.attr(*kind)) items.names.add(name);
}

// The items one use of a local mapping adds: an item stored under a key, `update()`
// with a display, keywords or another mapping, `setdefault(key, value)`; a use that
// may add items that are not known, or hands the mapping on elsewhere than into a call
// or out of its function, leaves them unknown.
inline void add_use(Reading& reading, py::handle use, int depth, MappingItems& items) {
    py::object parent = use.attr(KORVANE_NAME("parent"));
    // `mapping or {}`: used as the operation is
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "BoolOp"))) return add_use(reading, parent, depth, items);
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Keyword"))) {
        py::object arg = parent.attr(KORVANE_NAME("arg"));
        if (!arg.is_none() && !is_text(arg, "defaults")) items.unknown();
        return;
    }
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Subscript"))) {
        static py::object& store = korvane::keep(import_attr("astroid.const", "Context").attr("Store"));
        if (!same(parent.attr(KORVANE_NAME("ctx")), store)) return;
        py::object assign = parent.attr(KORVANE_NAME("parent"));
        bool assigned = korvane::isinstance(assign, KORVANE_IMPORTED("astroid", "Assign"));
        add_item(reading, parent.attr(KORVANE_NAME("slice")), assigned ? py::object(assign.attr(KORVANE_NAME("value"))) : py::object(),
                 items);
        return;
    }
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Compare")) ||
        korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Return")))
        return;
    // the test of an `if` or `while`: only read for its truth
    if ((korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "If")) ||
         korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "While"))) &&
        same(parent.attr(KORVANE_NAME("test")), use))
        return;
    // copied into another mapping: `other.update(mapping)`, `dict(mapping)`
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Call")) && !same(parent.attr(KORVANE_NAME("func")), use)) {
        py::object called = callee_name(parent);
        if (called && (is_text(called, "update") || is_text(called, "dict"))) return;
        // only read by a builtin: `if any(mapping):`, `len(mapping)`
        static const char* const readers[] = {"any", "all", "len", "bool", "sorted", "list", "tuple", "set"};
        if (called && korvane::isinstance(parent.attr(KORVANE_NAME("func")), KORVANE_IMPORTED("astroid", "Name")) &&
            is_one_of(called, readers))
            return;
    }
    if (!korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Attribute"))) {
        items.unknown();
        return;
    }
    py::object method = parent.attr(KORVANE_NAME("attrname"));
    py::object call = parent.attr(KORVANE_NAME("parent"));
    bool called = korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call")) && same(call.attr(KORVANE_NAME("func")), parent);
    if (called && is_text(method, "update")) {
        for (py::handle arg : list_of(call.attr(KORVANE_NAME("args")))) add_mapping(reading, arg, depth - 1, items);
        add_keywords(reading, call, depth, items);
        return;
    }
    if (called && is_text(method, "setdefault")) {
        py::list args = list_of(call.attr(KORVANE_NAME("args")));
        if (py::len(args) == 0) items.unknown();
        else add_item(reading, args[0], py::len(args) > 1 ? py::object(args[1]) : py::object(), items);
        return;
    }
    static const char* const reading_methods[] = {"get", "items", "keys", "values", "copy", "pop"};
    if (!is_one_of(method, reading_methods)) items.unknown();
}

// The names a serializer's `validated_data` may hold, in its `create()` or `update()`:
// the fields its `Meta.fields` list less those it lists or declares read-only; false
// where the method is no serializer's or the fields are not known.
inline bool validated_names(py::handle frame, py::handle name, MappingItems& items) {
    if (!is_text(name, "validated_data") || !(is_text(frame.attr(KORVANE_NAME("name")), "create") ||
                                              is_text(frame.attr(KORVANE_NAME("name")), "update")))
        return false;
    py::object cls = frame.attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) || !targets_detail::written_among_bases(cls, "Serializer"))
        return false;
    py::object meta = cls.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(py::str("Meta"));
    if (meta.is_none() || !korvane::isinstance(meta[py::int_(0)], KORVANE_IMPORTED("astroid", "ClassDef"))) return false;
    auto listed = [&](const char* option) -> py::object {
        py::object bound = meta[py::int_(0)].attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(py::str(option));
        if (bound.is_none()) return py::list();
        py::object statement = bound[py::int_(0)].attr(KORVANE_NAME("parent"));
        if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign"))) return py::object();
        py::object value = statement.attr(KORVANE_NAME("value"));
        py::list names;
        if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "List")) &&
            !korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Tuple")))
            return py::object();
        for (py::handle element : value.attr(KORVANE_NAME("elts"))) {
            if (!is_str_const(element)) return py::object();
            names.append(element.attr(KORVANE_NAME("value")));
        }
        return std::move(names);
    };
    py::object fields = listed("fields"), read_only = listed("read_only_fields");
    if (!fields || !read_only || py::len(fields) == 0) return false;
    for (py::handle field : fields) {
        if (read_only.contains(field)) continue;
        py::object declared = cls.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(field);
        if (!declared.is_none()) {
            py::object statement = declared[py::int_(0)].attr(KORVANE_NAME("parent"));
            bool read_only_field = false;
            if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) &&
                korvane::isinstance(statement.attr(KORVANE_NAME("value")), KORVANE_IMPORTED("astroid", "Call")))
                for (py::handle keyword : list_of(statement.attr(KORVANE_NAME("value")).attr(KORVANE_NAME("keywords"))))
                    read_only_field = read_only_field || (is_text(keyword.attr(KORVANE_NAME("arg")), "read_only") &&
                                                          is_const(keyword.attr(KORVANE_NAME("value"))) &&
                                                          truthy(keyword.attr(KORVANE_NAME("value")).attr(KORVANE_NAME("value"))));
            if (read_only_field) continue;
        }
        items.names.add(field);
    }
    items.values_known = false;  // what clients send
    return true;
}

// The items a local (or module) name is bound to, and the uses of it that add some.
inline void add_name(Reading& reading, py::handle mapping, int depth, MappingItems& items) {
    py::object frame = mapping.attr(KORVANE_NAME("frame"))();
    py::object name = mapping.attr(KORVANE_NAME("name"));
    py::object bindings = frame.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(name);
    if (bindings.is_none()) frame = module_scope_of(mapping, bindings);
    if (bindings.is_none()) {
        items.unknown();
        return;
    }
    for (py::handle binding : bindings) {
        // `*args` and `**kwargs` are bound by the arguments node itself
        bool arguments = korvane::isinstance(binding, KORVANE_IMPORTED("astroid", "Arguments"));
        py::object statement = arguments ? py::reinterpret_borrow<py::object>(binding) : binding.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Arguments"))) {
            py::list passed;
            bool function = korvane::isinstance(frame, KORVANE_IMPORTED("astroid", "FunctionDef"));
            if (function && equals(statement.attr(KORVANE_NAME("kwarg")), name)) {
                // its own `**kwargs`: the keywords its callers give
                if (!passed_keywords(reading, frame, passed)) {
                    items.unknown();
                    continue;
                }
                for (py::handle item : passed) {
                    if (item[py::int_(0)].is_none()) {
                        add_mapping(reading, item[py::int_(1)], depth - 1, items);
                    } else {
                        items.names.add(item[py::int_(0)]);
                        items.values.append(py::make_tuple(py::set(py::make_tuple(item[py::int_(0)])), item[py::int_(1)]));
                    }
                }
                continue;
            }
            if (function && validated_names(frame, name, items)) continue;
            if (!function || !passed_values(reading, frame, name, passed)) {
                items.unknown();
                continue;
            }
            for (py::handle value : passed) add_mapping(reading, value[py::int_(2)], depth - 1, items);
            continue;
        }
        if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
            py::len(statement.attr(KORVANE_NAME("targets"))) != 1) {
            items.unknown();
            continue;
        }
        add_mapping(reading, statement.attr(KORVANE_NAME("value")), depth - 1, items);
    }
    // a module's name may be changed in any function of the module
    bool module = korvane::isinstance(frame, KORVANE_IMPORTED("astroid", "Module"));
    py::object nested = module ? py::object(py::none())
                               : py::object(py::make_tuple(KORVANE_IMPORTED("astroid", "FunctionDef"),
                                                           KORVANE_IMPORTED("astroid", "Lambda"),
                                                           KORVANE_IMPORTED("astroid", "ClassDef")));
    for (py::handle use : frame.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name"),
                                                                     py::arg("skip_klass") = nested))
        if (equals(use.attr(KORVANE_NAME("name")), name)) add_use(reading, use, depth, items);
}

// The items a mapping may hold: a display, `dict(...)`, a copy of another, a name its
// function builds (and changes), that the project's callers pass or that a class
// family assigns to an attribute, what a project function returns, the attributes of
// an object.
inline void add_mapping(Reading& reading, py::handle mapping, int depth, MappingItems& items) {
    if (depth < 0) {
        items.unknown();
        return;
    }
    if (is_none_const(mapping)) return;  // a parameter's None, replaced in the function
    if (korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "Dict"))) return add_display(reading, mapping, depth, items);
    if (korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "Name"))) return add_name(reading, mapping, depth, items);
    if (korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "BoolOp"))) {
        // `options or {}`, `a and b`: either operand
        for (py::handle operand : mapping.attr(KORVANE_NAME("values"))) add_mapping(reading, operand, depth - 1, items);
        return;
    }
    if (korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "DictComp")))  // `{f"cfp__{k}": v for ...}`
        return add_item(reading, mapping.attr(KORVANE_NAME("key")), mapping.attr(KORVANE_NAME("value")), items);
    if (korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "IfExp"))) {
        // `{"headers": h} if h else {}`: either branch
        add_mapping(reading, mapping.attr(KORVANE_NAME("body")), depth - 1, items);
        return add_mapping(reading, mapping.attr(KORVANE_NAME("orelse")), depth - 1, items);
    }
    if (korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "Attribute"))) {
        py::object owner = mapping.attr(KORVANE_NAME("expr"));
        if (is_text(mapping.attr(KORVANE_NAME("attrname")), "__dict__")) return add_attributes(reading, owner, items);
        py::object cls = reach_detail::self_class(owner);
        py::list values;
        if (!cls || !family_values(reading, cls, mapping.attr(KORVANE_NAME("attrname")), values)) {
            items.unknown();
            return;
        }
        for (py::handle value : values) add_mapping(reading, value, depth - 1, items);
        return;
    }
    if (!korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "Call"))) {
        items.unknown();
        return;
    }
    py::object func = mapping.attr(KORVANE_NAME("func"));
    py::list args = list_of(mapping.attr(KORVANE_NAME("args")));
    py::object called = written_name(func);
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Name")) && is_text(called, "dict")) {
        for (py::handle arg : args) add_mapping(reading, arg, depth - 1, items);
        return add_keywords(reading, mapping, depth, items);
    }
    if (called && (is_text(called, "vars") || is_text(called, "model_to_dict")) && py::len(args) > 0)
        return add_attributes(reading, args[0], items);
    // `getattr(settings, "EVENTS_OPTIONS", {})`: what the project gives that setting, or
    // the default
    py::list given;
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Name")) && is_text(called, "getattr") && py::len(args) >= 2 &&
        written_name(args[0]) && is_text(written_name(args[0]), "settings") && is_str_const(args[1]) &&
        django_setting_values(reading, args[1].attr(KORVANE_NAME("value")), given)) {
        for (py::handle value : given) add_mapping(reading, value, depth - 1, items);
        if (py::len(args) > 2) add_mapping(reading, args[2], depth - 1, items);
        return;
    }
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) && is_text(called, "copy") && args.empty())
        return add_mapping(reading, func.attr(KORVANE_NAME("expr")), depth - 1, items);
    py::object function = reach_detail::project_function(mapping);
    py::list returned;
    if (!function || !reach_detail::returned_values(function, returned)) {
        items.unknown();
        return;
    }
    for (py::handle value : returned) add_mapping(reading, value, depth - 1, items);
}

}  // namespace keys_detail

// What a mapping written into a call may hold.
inline MappingItems mapping_items(Reading& reading, py::handle mapping) {
    MappingItems items;
    keys_detail::add_mapping(reading, mapping, kMostFollows, items);
    return items;
}

}  // namespace korvane::proofs
