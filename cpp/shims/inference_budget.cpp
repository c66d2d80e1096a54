// The budget of one inference: room for the ancestry of a Django model.
//
// astroid counts the nodes that one inference infers, across every step it takes, and
// once the count passes `InferenceContext.max_inferred` (100) it ends the inference
// with Uninferable; pylint's safe_infer then answers nothing.  What is found in
// astroid's inference cache is not counted.  Looking up an attribute of a model
// instance (`device.role`) walks the class's ancestry and infers every base on the
// way, about five nodes per class while nothing is cached: a model that stacks the
// abstract mixins real projects use (twenty or thirty classes in its mro) passes 100
// cold and stays under it once the bases are cached.  Whether its foreign key is seen
// then depends on what the process inferred just before (which checks ran first, which
// modules were built, whether a fix had just cleared the cache), so the analysis and
// the fix pass, or two runs, disagree.  With this budget such lookups infer whole in
// either state; an inference that explodes is still ended.
#include "shims.hpp"

namespace korvane::shims {

namespace {

constexpr long kInferenceBudget = 1000;

}  // namespace

void register_inference_budget() {
    py::object context_class = import_attr("astroid.context", "InferenceContext");
    py::object current = context_class.attr("max_inferred");
    // a budget set higher already stays
    if (PyLong_Check(current.ptr())) {
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(current.ptr(), &overflow);
        if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow > 0 || value >= kInferenceBudget) return;
    }
    context_class.attr("max_inferred") = py::int_(kInferenceBudget);
}

}  // namespace korvane::shims
