// Whether the results of a QuerySet held by a name are fetched anyway in the same
// function, so that its len(), its truth test or its count() there costs no query of
// its own, and exists() in its place would add one.
//
// Later: the name is iterated (a `for` loop or a comprehension over it), indexed or
// sliced, asked for its `first()` or `last()`, unpacked into a call or display
// (`add(*perms)`), tested for a member (`perm in perms`), returned, or passed to a
// call (`list()`, `enumerate()`, `render()`, ...).  A name that stands in a list, tuple
// or set display, or as a dict value, is passed on or returned with that display when
// the display itself is an argument or the returned value (`render(request, "t.html",
// {"items": items})`, `return [items, total]`).  Its len() or its truth test fills the
// result cache that the later use reads.  Any call counts, also one that only builds
// a query of what it is given (`filter(pk__in=items)`): the rule drops a finding
// there, it never makes one.  The later use counts unless a binding of the name
// between the two surely runs before it: one in a branch (`if not users: users =
// [admin]`) leaves the QuerySet in the name on the other road.
//
// Earlier: the name was evaluated above, by a statement that surely runs before the
// finding (control_flow.cpp), with no binding of the name and no `update()` or
// `delete()` of it in between (nor after it in a loop that brings the finding round
// again): iterated, listed, measured, tested for its truth or a member.  Its len(),
// truth and count() then read the cache, and exists() would read it too.  An earlier
// len() or truth test counts only where no finding is made of it in its turn: a fix
// would take it away.  So one that a later truth test or len() of the name reads
// again is no finding, and that one is then no finding either.
//
// The rule is syntactic, per function (the frame: a function, lambda, class body or
// module; comprehensions belong to the function around them, nested functions and
// classes do not, and a comprehension's own variables are its own).
#include "ormcalls.hpp"

#include <algorithm>
#include <vector>

namespace korvane::ormcalls {

namespace {

// What one occurrence of a name does to the QuerySet it holds.
enum : long {
    kLater = 1,        // a use that counts as evaluating it later
    kEvaluates = 2,    // fetches its results into its cache
    kFindingSite = 4,  // its len() or its truth test in an `if` or under `not`: a finding there
    kBinds = 8,        // binds the name anew
    kClears = 16,      // `update()` or `delete()`, which empty the cache
};

// The occurrences of one name in a frame, in source order; `blocked` when a binding
// has no position.
struct Event {
    long line, col;
    long flags;
    py::object node;
};
struct Occurrences {
    std::vector<Event> events;
    bool blocked = false;
};

bool precedes(const Event& a, const Event& b) {
    return a.line < b.line || (a.line == b.line && a.col < b.col);
}

// The node's (line, column), or false when it has none.
bool position(py::handle node, long& line, long& col, bool end = false) {
    py::object l = getattr_or_null(node, end ? KORVANE_NAME("end_lineno") : KORVANE_NAME("lineno"));
    py::object c = getattr_or_null(node, end ? KORVANE_NAME("end_col_offset") : KORVANE_NAME("col_offset"));
    if (!l || !c || !PyLong_Check(l.ptr()) || !PyLong_Check(c.ptr())) return false;
    line = PyLong_AsLong(l.ptr());
    col = PyLong_AsLong(c.ptr());
    return true;
}

// Where a binding takes effect: after the value of an assignment, after the iterable
// of a loop or comprehension; elsewhere where it stands.
py::object effective_place(py::handle binding) {
    py::object owner = py::reinterpret_borrow<py::object>(binding);
    py::object parent = owner.attr(KORVANE_NAME("parent"));
    while (korvane::isinstance(parent, KORVANE_IMPORTED("astroid.nodes", "Tuple")) ||
           korvane::isinstance(parent, KORVANE_IMPORTED("astroid.nodes", "List")) ||
           korvane::isinstance(parent, KORVANE_IMPORTED("astroid.nodes", "Starred"))) {
        owner = parent;
        parent = owner.attr(KORVANE_NAME("parent"));
    }
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid.nodes", "Assign")) ||
        korvane::isinstance(parent, KORVANE_IMPORTED("astroid.nodes", "AnnAssign")) ||
        korvane::isinstance(parent, KORVANE_IMPORTED("astroid.nodes", "AugAssign")))
        return parent;
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid.nodes", "For")) ||
        korvane::isinstance(parent, KORVANE_IMPORTED("astroid.nodes", "Comprehension"))) {
        py::object target = parent.attr(KORVANE_NAME("target"));
        if (target.ptr() == owner.ptr()) return parent.attr(KORVANE_NAME("iter"));
    }
    return py::object();
}

// The occurrences of the names of one frame, gathered in one walk.
class Index {
  public:
    void add(py::handle name, py::handle node, long flags) {
        if (!PyUnicode_Check(name.ptr())) return;
        Occurrences& slot = slot_of(name);
        Event event{0, 0, flags, py::reinterpret_borrow<py::object>(node)};
        py::object place = flags & kBinds ? effective_place(node) : py::object();
        bool placed = place && position(place, event.line, event.col, true);
        if (!placed && !position(node, event.line, event.col)) {
            if (flags & kBinds) slot.blocked = true;
            return;
        }
        slot.events.push_back(std::move(event));
    }

    // name -> a capsule of its Occurrences, their events in source order.
    py::dict finish() {
        py::dict names;
        for (auto item : places_) {
            Occurrences& slot = slots_[item.second.cast<size_t>()];
            std::stable_sort(slot.events.begin(), slot.events.end(), precedes);
            names[item.first] = py::capsule(new Occurrences(std::move(slot)),
                                            [](void* p) { delete static_cast<Occurrences*>(p); });
        }
        return names;
    }

  private:
    Occurrences& slot_of(py::handle name) {
        PyObject* found = PyDict_GetItemWithError(places_.ptr(), name.ptr());
        if (found) return slots_[PyLong_AsSize_t(found)];
        if (PyErr_Occurred()) throw py::error_already_set();
        places_[name] = py::int_(slots_.size());
        slots_.emplace_back();
        return slots_.back();
    }
    py::dict places_;  // name -> its place in slots_
    std::vector<Occurrences> slots_;
};

bool is_kind(py::handle node, py::handle kind) { return korvane::isinstance(node, kind); }

bool is_loaded(py::handle node) {
    static py::object& load = korvane::keep(import_attr("astroid.const", "Context").attr("Load"));
    py::object ctx = getattr_or_null(node, KORVANE_NAME("ctx"));
    return ctx && ctx.ptr() == load.ptr();
}

// A builtin that iterates what it is given first, or takes its length or truth, at
// once; a name the module binds itself is no builtin.
bool evaluates_its_argument(py::handle func) {
    if (!is_kind(func, KORVANE_IMPORTED("astroid.nodes", "Name"))) return false;
    py::object name = func.attr(KORVANE_NAME("name"));
    static const char* const builtins[] = {"list", "tuple", "set",  "frozenset", "sorted",
                                           "enumerate", "iter", "any", "all", "bool"};
    bool known = false;
    for (const char* builtin : builtins) known = known || korvane::is_text(name, builtin);
    if (!known) return false;
    py::object scope = func.attr(KORVANE_NAME("lookup"))(name)[py::int_(0)];
    py::object scope_name = getattr_or_null(scope, KORVANE_NAME("name"));
    return scope_name && korvane::is_text(scope_name, "builtins");
}

// A name given to a call: handed on; its length, or a builtin's evaluation, if first.
long call_argument(py::handle name, py::handle call) {
    py::object args = call.attr(KORVANE_NAME("args"));
    if (args.is_none() || !korvane::contains(args, name)) return 0;
    if (py::len(args) == 0 || args[py::int_(0)].ptr() != name.ptr()) return kLater;
    py::object func = call.attr(KORVANE_NAME("func"));
    if (is_kind(func, KORVANE_IMPORTED("astroid.nodes", "Name")) &&
        korvane::is_text(func.attr(KORVANE_NAME("name")), "len"))
        return py::len(args) == 1 ? kLater | kEvaluates | kFindingSite : kLater;
    return evaluates_its_argument(func) ? kLater | kEvaluates : kLater;
}

// Whether a name that stands in a list, tuple or set display, or as a dict value
// (displays nested), is handed on with it: the display is an argument, a keyword's
// value or the returned value.
bool handed_on_in_display(py::handle name) {
    py::object node = py::reinterpret_borrow<py::object>(name);
    py::object parent = node.attr(KORVANE_NAME("parent"));
    bool in_display = false;
    for (;;) {
        bool element = (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "List")) ||
                        is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Tuple")) ||
                        is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Set"))) &&
                       korvane::contains(parent.attr(KORVANE_NAME("elts")), node);
        bool value = false;
        if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Dict")))
            for (py::handle item : parent.attr(KORVANE_NAME("items")))
                value = value || py::reinterpret_borrow<py::tuple>(item)[1].ptr() == node.ptr();
        if (!element && !value) break;
        in_display = true;
        node = parent;
        parent = node.attr(KORVANE_NAME("parent"));
    }
    if (!in_display) return false;
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Call"))) return call_argument(node, parent) != 0;
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Keyword")) ||
        is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Return")))
        return true;
    return false;
}

// What a name whose parent is an attribute access does: `name.first()` and
// `name.last()` read it, `name.update()` and `name.delete()` empty its cache.
long method_receiver(py::handle attribute) {
    py::object call = attribute.attr(KORVANE_NAME("parent"));
    if (!is_kind(call, KORVANE_IMPORTED("astroid.nodes", "Call")) ||
        !is_field(call, KORVANE_NAME("func"), attribute))
        return 0;
    py::object method = attribute.attr(KORVANE_NAME("attrname"));
    if (korvane::is_text(method, "first") || korvane::is_text(method, "last")) return kLater;
    if (korvane::is_text(method, "update") || korvane::is_text(method, "delete")) return kClears;
    return 0;
}

// What a name's truth test does, in the tests of its parent.
long truth_use(py::handle name, py::handle parent) {
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "If")))
        return is_field(parent, KORVANE_NAME("test"), name) ? kEvaluates | kFindingSite : 0;
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "UnaryOp")))
        return korvane::is_text(parent.attr(KORVANE_NAME("op")), "not") ? kEvaluates | kFindingSite : 0;
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "BoolOp"))) {
        py::object values = parent.attr(KORVANE_NAME("values"));
        bool last = py::len(values) > 0 && values[py::int_(py::len(values) - 1)].ptr() == name.ptr();
        return !last || is_truth_test(parent) ? kEvaluates : 0;
    }
    return is_truth_test(name) ? kEvaluates : 0;
}

// What one occurrence of a name (a `Name` node, read) does to what it holds.
long classify(py::handle name) {
    py::object parent = name.attr(KORVANE_NAME("parent"));
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "For"))) {
        if (!is_field(parent, KORVANE_NAME("iter"), name)) return 0;
        // an async loop asks for an asynchronous iterator, which a QuerySet here is not
        return is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "AsyncFor")) ? kLater : kLater | kEvaluates;
    }
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Comprehension")) &&
        is_field(parent, KORVANE_NAME("iter"), name))
        return kLater | kEvaluates;
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Subscript")))
        return is_field(parent, KORVANE_NAME("value"), name) && is_loaded(parent) ? kLater : 0;
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Starred")))
        return is_loaded(parent) ? kLater | kEvaluates : 0;
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Return"))) return kLater;
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Compare"))) {
        for (py::handle pair : parent.attr(KORVANE_NAME("ops"))) {
            py::tuple op = py::reinterpret_borrow<py::tuple>(pair);
            bool member_test = korvane::is_text(op[0], "in") || korvane::is_text(op[0], "not in");
            if (member_test && op[1].ptr() == name.ptr()) return kLater | kEvaluates;
        }
        return 0;
    }
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Attribute"))) return method_receiver(parent);
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Call"))) return call_argument(name, parent);
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Keyword"))) {
        py::object call = parent.attr(KORVANE_NAME("parent"));
        return is_kind(call, KORVANE_IMPORTED("astroid.nodes", "Call")) ? kLater : 0;
    }
    if (handed_on_in_display(name)) return kLater;
    return truth_use(name, parent);
}

// The names an import statement binds: the alias, else the imported name (its first
// dotted part for `import a.b`).
void bind_imported(Index& index, py::handle statement, bool from_import) {
    for (py::handle pair : statement.attr(KORVANE_NAME("names"))) {
        py::object name = py::reinterpret_borrow<py::tuple>(pair)[0];
        py::object alias = py::reinterpret_borrow<py::tuple>(pair)[1];
        if (!alias.is_none()) {
            index.add(alias, statement, kBinds);
        } else if (from_import) {
            if (!korvane::is_text(name, "*")) index.add(name, statement, kBinds);
        } else if (PyUnicode_Check(name.ptr())) {
            index.add(name.attr("split")(".")[py::int_(0)], statement, kBinds);
        }
    }
}

// Whether a target of a comprehension binds `name`.
bool target_binds(py::handle target, py::handle name) {
    if (is_kind(target, KORVANE_IMPORTED("astroid.nodes", "AssignName")))
        return korvane::equals(target.attr(KORVANE_NAME("name")), name);
    if (is_kind(target, KORVANE_IMPORTED("astroid.nodes", "Starred")))
        return target_binds(target.attr(KORVANE_NAME("value")), name);
    if (is_kind(target, KORVANE_IMPORTED("astroid.nodes", "Tuple")) ||
        is_kind(target, KORVANE_IMPORTED("astroid.nodes", "List"))) {
        for (py::handle element : target.attr(KORVANE_NAME("elts")))
            if (target_binds(element, name)) return true;
    }
    return false;
}

// Whether an occurrence of `name` belongs to a comprehension that binds the name
// itself: its target, or a read of it there.  A comprehension's variables have a scope
// of their own; of a comprehension only the first iterable is read in the function.
bool comprehension_own(py::handle node, py::handle name) {
    static py::object& scopes = korvane::keep(py::make_tuple(
        import_attr("astroid.nodes", "ListComp"), import_attr("astroid.nodes", "SetComp"),
        import_attr("astroid.nodes", "DictComp"), import_attr("astroid.nodes", "GeneratorExp")));
    py::object below, child = py::reinterpret_borrow<py::object>(node);
    // a comprehension is an expression: none stands above the statement
    while (!truthy(child.attr(KORVANE_NAME("is_statement")))) {
        py::object parent = child.attr(KORVANE_NAME("parent"));
        if (parent.is_none()) return false;
        if (is_kind(parent, scopes)) {
            py::list generators = parent.attr(KORVANE_NAME("generators"));
            bool first_iterable = PyList_GET_SIZE(generators.ptr()) > 0 &&
                                  child.ptr() == PyList_GET_ITEM(generators.ptr(), 0) &&
                                  is_field(child, KORVANE_NAME("iter"), below);
            if (!first_iterable)
                for (py::handle generator : generators)
                    if (target_binds(generator.attr(KORVANE_NAME("target")), name)) return true;
        }
        below = child;
        child = parent;
    }
    return false;
}

// Notes what one node does to the names of the frame.  Whether the walk goes on into
// its children: not into a nested function, class or lambda, which are frames of their
// own (a function or class still binds its name here).
bool note(Index& index, py::handle node) {
    if (is_kind(node, KORVANE_IMPORTED("astroid.nodes", "FunctionDef")) ||
        is_kind(node, KORVANE_IMPORTED("astroid.nodes", "ClassDef"))) {  // AsyncFunctionDef too
        index.add(node.attr(KORVANE_NAME("name")), node, kBinds);
        return false;
    }
    if (is_kind(node, KORVANE_IMPORTED("astroid.nodes", "Lambda"))) return false;
    if (is_kind(node, KORVANE_IMPORTED("astroid.nodes", "AssignName")) ||
        is_kind(node, KORVANE_IMPORTED("astroid.nodes", "DelName"))) {
        py::object name = node.attr(KORVANE_NAME("name"));
        if (!comprehension_own(node, name)) index.add(name, node, kBinds);
    } else if (is_kind(node, KORVANE_IMPORTED("astroid.nodes", "Name"))) {
        py::object name = node.attr(KORVANE_NAME("name"));
        long flags = classify(node);
        if (flags && !comprehension_own(node, name)) index.add(name, node, flags);
    } else if (is_kind(node, KORVANE_IMPORTED("astroid.nodes", "Import"))) {
        bind_imported(index, node, false);
    } else if (is_kind(node, KORVANE_IMPORTED("astroid.nodes", "ImportFrom"))) {
        bind_imported(index, node, true);
    }
    return true;
}

// One walk over the frame's own nodes, in source order.
py::dict build_index(py::handle frame) {
    Index index;
    std::vector<py::object> pending;
    auto push_children = [&](py::handle node) {
        std::vector<py::object> children;
        for (py::handle child : node.attr(KORVANE_NAME("get_children"))())
            children.push_back(py::reinterpret_borrow<py::object>(child));
        // Reversed onto the stack, so the walk goes in source order.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    };
    push_children(frame);
    while (!pending.empty()) {
        py::object node = std::move(pending.back());
        pending.pop_back();
        if (note(index, node)) push_children(node);
    }
    return index.finish();
}

// ---- the rules ----

// What the questions about one name share: its occurrences in its frame (kept alive
// by `held`), the frame, and the name's own occurrence.
struct Question {
    py::object held;
    const Occurrences* occurrences = nullptr;
    py::object frame;
    Event asked;
};

// Whether `later` reads what `earlier` fetched: `earlier` surely runs first, and no
// binding of the name and no `update()` or `delete()` of it comes between them, or
// after `later` in a loop that brings `later` round again without `earlier`.
bool reads_fetched(const Question& q, const Event& earlier, const Event& later) {
    if (!runs_before(earlier.node, later.node, q.frame)) return false;
    for (const Event& event : q.occurrences->events) {
        if (!(event.flags & (kBinds | kClears))) continue;
        if (precedes(earlier, event) && precedes(event, later)) return false;
        if (precedes(later, event) && loops_back_between(earlier.node, later.node, event.node, q.frame))
            return false;
    }
    return true;
}

// Whether a binding seen between the name and `use` surely runs before `use`.
bool rebound_before(const Question& q, const std::vector<const Event*>& bindings, const Event& use) {
    for (const Event* binding : bindings)
        if (runs_before(binding->node, use.node, q.frame)) return true;
    return false;
}

bool evaluated_later(const Question& q, const Event& at) {
    std::vector<const Event*> bindings;
    for (const Event& event : q.occurrences->events) {
        if (!precedes(at, event)) continue;
        if (event.flags & kBinds) {
            bindings.push_back(&event);
        } else if ((event.flags & kLater) && !rebound_before(q, bindings, event)) {
            return true;
        } else if ((at.flags & event.flags & kFindingSite) && reads_fetched(q, at, event)) {
            // a later len() or truth test that reads what this one fetches is no
            // finding (evaluated_earlier), so this one is none either
            return true;
        }
    }
    return false;
}

bool evaluated_earlier(const Question& q, const Event& at) {
    const std::vector<Event>& events = q.occurrences->events;
    for (size_t i = events.size(); i-- > 0;) {
        const Event& event = events[i];
        if (!precedes(event, at)) continue;
        if (event.flags & (kBinds | kClears)) return false;
        if (!(event.flags & kEvaluates) || !reads_fetched(q, event, at)) continue;
        // an earlier len() or truth test fetches only where it is no finding itself
        if (!(event.flags & kFindingSite) || evaluated_later(q, event) || evaluated_earlier(q, event))
            return true;
    }
    return false;
}

// The question about a bare name, or false when the node is none or the name has no
// occurrences (or a binding without a position) in its frame.
bool ask_about(py::handle node, Question& q) {
    if (!is_kind(node, KORVANE_IMPORTED("astroid.nodes", "Name"))) return false;
    if (!position(node, q.asked.line, q.asked.col)) return false;
    q.asked.node = py::reinterpret_borrow<py::object>(node);
    q.asked.flags = classify(node);
    q.frame = node.attr(KORVANE_NAME("frame"))();
    py::object index = state().walk_memo.ask(KORVANE_NAME("evaluated_names"), q.frame,
                                             [&] { return py::object(build_index(q.frame)); });
    PyObject* slot = PyDict_GetItemWithError(index.ptr(), node.attr(KORVANE_NAME("name")).ptr());
    if (!slot) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    q.held = py::reinterpret_borrow<py::object>(slot);
    q.occurrences = static_cast<const Occurrences*>(py::reinterpret_borrow<py::capsule>(slot).get_pointer());
    return !q.occurrences->blocked;
}

// None for a node that is no bare name, else the rule's answer; False whatever the
// rule cannot read.
py::object answer(py::handle node, bool (*rule)(const Question&, const Event&)) {
    try {
        if (!is_kind(node, KORVANE_IMPORTED("astroid.nodes", "Name"))) return py::none();
        Question q;
        return py::bool_(ask_about(node, q) && rule(q, q.asked));
    } catch (py::error_already_set& e) {
        if (!korvane::is_ordinary(e)) throw;
        return py::bool_(false);
    } catch (py::cast_error&) {  // a node of an unexpected shape
        return py::bool_(false);
    }
}

}  // namespace

bool is_truth_test(py::handle node) {
    py::object parent = node.attr(KORVANE_NAME("parent"));
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "UnaryOp")))
        return korvane::is_text(parent.attr(KORVANE_NAME("op")), "not");
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "BoolOp"))) return is_truth_test(parent);
    if (is_kind(parent, KORVANE_IMPORTED("astroid.nodes", "Comprehension")))
        return korvane::contains(parent.attr(KORVANE_NAME("ifs")), node);
    for (py::handle tested :
         {KORVANE_IMPORTED("astroid.nodes", "If"), KORVANE_IMPORTED("astroid.nodes", "While"),
          KORVANE_IMPORTED("astroid.nodes", "IfExp"), KORVANE_IMPORTED("astroid.nodes", "Assert")})
        if (is_kind(parent, tested)) return is_field(parent, KORVANE_NAME("test"), node);
    return false;
}

py::object is_evaluated_later(py::handle node) { return answer(node, evaluated_later); }

py::object is_evaluated_earlier(py::handle node) { return answer(node, evaluated_earlier); }

bool is_evaluated_anyway(py::handle node) {
    return truthy(is_evaluated_later(node)) || truthy(is_evaluated_earlier(node));
}

}  // namespace korvane::ormcalls
