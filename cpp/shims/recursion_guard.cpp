// A RecursionError that something dropped is raised again at the next inference step.
//
// Once the interpreter has raised RecursionError, it lets the code that handles the
// error run up to 50 frames past its limit, and ends the process ("Cannot recover from
// stack overflow") when code goes deeper still.  Some code drops the error and goes on:
// the interpreter's own `list.index` writes the item it did not find into its
// ValueError with `repr`, which fails at the limit, and the ValueError, which astroid's
// name lookup expects and passes over, takes the place of the RecursionError.  The
// lookup's inference then goes on, deeper, with no error left to stop it, and a check
// of a deep module ends the whole process at some depths it starts from.  Every
// inference step records its node in the context's path (`InferenceContext.push`);
// here that step first raises RecursionError again while the interpreter has raised one
// and the depth is still past its limit, so the inference ends as at the limit itself.
#include "shims.hpp"

namespace korvane::shims {

namespace {

// InferenceContext.push: True when the node was already looked at under the context's
// lookup name, else records it and answers False.
bool push(py::object self, py::object node) {
    PyThreadState* thread = PyThreadState_Get();
    if (thread->overflowed && thread->recursion_depth > Py_GetRecursionLimit()) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while inferring");
        throw py::error_already_set();
    }
    py::object key = py::make_tuple(node, self.attr(KORVANE_NAME("lookupname")));
    py::object path = self.attr(KORVANE_NAME("path"));
    int found = PySequence_Contains(path.ptr(), key.ptr());
    if (found < 0) throw py::error_already_set();
    if (found) return true;
    path.attr(KORVANE_NAME("add"))(key);
    return false;
}

}  // namespace

void register_recursion_guard() {
    py::object context_class = import_attr("astroid.context", "InferenceContext");
    py::cpp_function method(&push, py::name("push"), py::is_method(context_class), py::arg("node"),
                            "Push node into inference path; True if it is already in the path. "
                            "Raises RecursionError again where one was dropped past the limit.");
    context_class.attr("push") = method;
}

}  // namespace korvane::shims
