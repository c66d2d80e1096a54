// URL module detection and the lazy-reverse misuse test.
#include "urls.hpp"

#include <array>

namespace korvane::urls {

namespace {

// Whether `child` is (in) the body of the function `fn`.
bool in_body(py::handle fn, py::handle child) {
    for (py::handle statement : fn.attr(KORVANE_NAME("body")))
        if (statement.is(child)) return true;
    return false;
}

// The callees that keep their arguments for later, and that a method may call while
// the URL configuration is still being imported: what builds a view (as_view), a view
// decorator (login_required, permission_required, user_passes_test) or a URL pattern
// (path, re_path, url), as an admin class's get_urls does.
constexpr const char* kLazyCallees[] = {"as_view",          "login_required", "permission_required",
                                        "user_passes_test", "path",           "re_path",
                                        "url"};

// Whether `call` is a call of one of kLazyCallees, by the name it is called under.
bool is_lazy_call(py::handle call) {
    if (!korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call"))) return false;
    py::object func = call.attr(KORVANE_NAME("func"));
    py::object name = getattr_or_null(func, KORVANE_NAME("attrname"));
    if (!name) name = getattr_or_null(func, KORVANE_NAME("name"));
    if (!name) return false;
    for (const char* callee : kLazyCallees)
        if (korvane::is_text(name, callee)) return true;
    return false;
}

// Whether `child` is an argument (not the callee) of a call to one of kLazyCallees.
bool is_lazy_argument(py::handle parent, py::handle child) {
    if (!is_lazy_call(parent)) return false;
    return parent.attr(KORVANE_NAME("func")).ptr() != child.ptr();
}

// Whether the name `use` is handed to one of kLazyCallees: as an argument, or as the
// value of a keyword argument.
bool handed_to_lazy_call(py::handle use) {
    py::object child = py::reinterpret_borrow<py::object>(use);
    py::object parent = use.attr(KORVANE_NAME("parent"));
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Keyword"))) {
        child = parent;
        parent = parent.attr(KORVANE_NAME("parent"));
    }
    return is_lazy_argument(parent, child);
}

// Whether the lazy value `call` is assigned to a name that the function `fn` hands to
// one of kLazyCallees (`done = reverse_lazy(...)`, then
// `path("x/", DoneView.as_view(success_url=done))`).
bool handed_on_through_name(py::handle fn, py::handle call) {
    py::object assign = call.attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(assign, KORVANE_IMPORTED("astroid", "Assign")) ||
        assign.attr(KORVANE_NAME("value")).ptr() != call.ptr())
        return false;
    py::set names;
    for (py::handle target : assign.attr(KORVANE_NAME("targets")))
        if (korvane::isinstance(target, KORVANE_IMPORTED("astroid", "AssignName")))
            names.add(target.attr(KORVANE_NAME("name")));
    if (names.empty()) return false;
    for (py::handle use : fn.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name")))
        if (names.contains(use.attr(KORVANE_NAME("name"))) && handed_to_lazy_call(use)) return true;
    return false;
}

// The function whose body runs the call, or a null object when the call runs at
// module level or as an argument of one of kLazyCallees.  A lambda, a comprehension
// and a class body run as part of the code around them; a decorator and a parameter's
// default run where the function is defined: the walk goes on upwards through them.
py::object running_function(py::handle call_node) {
    py::handle function_cls = KORVANE_IMPORTED("astroid", "FunctionDef");
    py::object child = py::reinterpret_borrow<py::object>(call_node);
    py::object parent = call_node.attr(KORVANE_NAME("parent"));
    while (!parent.is_none()) {
        if (is_lazy_argument(parent, child)) return py::object();
        if (korvane::isinstance(parent, function_cls) && in_body(parent, child)) return parent;
        child = parent;
        parent = parent.attr(KORVANE_NAME("parent"));
    }
    return py::object();
}

// Whether the function takes a parameter named `request` (positional-only, ordinary
// or keyword-only): a view, or a method that Django calls with the request it serves.
bool takes_request(py::handle fn) {
    py::object arguments = fn.attr(KORVANE_NAME("args"));
    for (const py::str& field : {KORVANE_NAME("posonlyargs"), KORVANE_NAME("args"), KORVANE_NAME("kwonlyargs")}) {
        py::object params = getattr_or_null(arguments, field);
        if (!params || params.is_none()) continue;
        for (py::handle param : params)
            if (korvane::is_text(param.attr(KORVANE_NAME("name")), "request")) return true;
    }
    return false;
}

// Which methods of a Django class run while a request is served, a test runs or a
// command is handled: once the URL configuration is complete.
enum class Runs { every_method, setup_and_tests, handle };

struct RequestTimeClass {
    const char* qname;
    Runs runs;
    // methods of an every-method class that run while the project loads: as_view and
    // get_urls (with the `urls` property) build the URL configuration, and admin
    // classes are made when they are registered
    std::array<const char*, 4> load_time;
};

constexpr RequestTimeClass kRequestTimeClasses[] = {
    {"django.views.generic.base.View", Runs::every_method, {"as_view"}},
    {"django.forms.forms.BaseForm", Runs::every_method, {}},
    {"django.contrib.admin.options.BaseModelAdmin", Runs::every_method, {"__init__", "get_urls", "urls"}},
    {"django.contrib.admin.sites.AdminSite", Runs::every_method, {"__init__", "get_urls", "urls", "register"}},
    {"unittest.case.TestCase", Runs::setup_and_tests, {}},
    {"django.core.management.base.BaseCommand", Runs::handle, {}},
};

// Whether the method `name` of a class of the given row runs at request time.
bool runs_at_request_time(const RequestTimeClass& row, py::handle name) {
    switch (row.runs) {
        case Runs::every_method:
            for (const char* method : row.load_time)
                if (method && korvane::is_text(name, method)) return false;
            return true;
        case Runs::setup_and_tests:
            // unittest runs every method whose name starts with "test"
            return korvane::is_text(name, "setUp") || truthy(name.attr(KORVANE_NAME("startswith"))("test"));
        case Runs::handle: return korvane::is_text(name, "handle");
    }
    return false;
}

// Whether the method `fn` of the class `cls` runs at request time, by the Django class
// that the class derives from; a class whose ancestry is not inferred is none of them.
bool is_request_time_method(py::handle cls, py::handle fn) {
    py::object name = fn.attr(KORVANE_NAME("name"));
    py::object ancestors = cls.attr(KORVANE_NAME("ancestors"))();
    py::object it = iter_of(ancestors);
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        py::object ancestor = py::reinterpret_steal<py::object>(raw);
        py::object qname = ancestor.attr(KORVANE_NAME("qname"))();
        for (const RequestTimeClass& row : kRequestTimeClasses)
            if (korvane::is_text(qname, row.qname)) return runs_at_request_time(row, name);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return truthy(state().helpers.attr(KORVANE_NAME("is_model"))(cls));
}

// Whether the function runs while a request is served: a view or any function that
// takes the request, or a method of a class-based view, form, model, admin class, test
// case or management command that Django runs then.
bool runs_while_serving(py::handle fn) {
    if (takes_request(fn)) return true;
    py::object owner = fn.attr(KORVANE_NAME("parent"));
    return korvane::isinstance(owner, KORVANE_IMPORTED("astroid", "ClassDef")) &&
           is_request_time_method(owner, fn);
}

}  // namespace

bool is_urls_module(py::handle module_node) {
    try {
        py::object locals = module_node.attr(KORVANE_NAME("locals"));
        int bound = PySequence_Contains(locals.ptr(), KORVANE_NAME("urlpatterns").ptr());
        if (bound < 0) throw py::error_already_set();
        if (!bound) return false;
        py::object imports = module_node.attr(KORVANE_NAME("nodes_of_class"))(
            KORVANE_IMPORTED("astroid", "ImportFrom"));
        for (py::handle imp : imports) {
            py::object modname = imp.attr(KORVANE_NAME("modname"));
            const char* wanted = korvane::is_text(modname, "django.urls")        ? "path"
                                 : korvane::is_text(modname, "django.conf.urls") ? "url"
                                                                                 : nullptr;
            if (!wanted) continue;
            for (py::handle entry : imp.attr(KORVANE_NAME("names"))) {
                if (korvane::is_text(entry[py::int_(0)], wanted)) return true;
            }
            return false;
        }
        return false;
    } catch (py::error_already_set& e) {
        if (!korvane::is_ordinary(e)) throw;
        return false;
    }
}

py::object is_misusing_reverse_lazy(py::handle call_node) {
    try {
        py::object func = call_node.attr(KORVANE_NAME("func"));
        if (!korvane::is_text(func.attr(KORVANE_NAME("as_string"))(), "reverse_lazy"))
            return py::none();
        // `reverse` serves only where the URL configuration is complete: in code that
        // runs while a request is served.  Anywhere else (module level, a class body, a
        // helper, a dataclass's __post_init__, AppConfig.ready(), a decorator factory)
        // the objects may be built while the project loads, and the lazy form is needed.
        // Handed to a URL pattern, a view's configuration or a view decorator, directly
        // or through a name, the lazy text is kept for later too.
        py::object fn = running_function(call_node);
        if (!fn) return py::bool_(false);
        return py::bool_(runs_while_serving(fn) && !handed_on_through_name(fn, call_node));
    } catch (py::error_already_set& e) {
        if (!korvane::is_ordinary(e)) throw;
        return py::bool_(false);
    }
}

void register_checks(py::module_& m) {
    m.def("is_urls_module", [](py::object node) { return is_urls_module(node); },
          py::arg("module_node"));
    m.def("is_misusing_reverse_lazy", [](py::object node) { return is_misusing_reverse_lazy(node); },
          py::arg("call_node"));
}

}  // namespace korvane::urls
