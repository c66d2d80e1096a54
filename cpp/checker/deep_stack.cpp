// The recursion depth of the checks.
//
// astroid builds, transforms and infers a tree by recursion, several interpreter frames
// for each level of the code: a long `if`/`elif` chain, a sum of some thousand terms, a
// long chain of method calls, or a name rebuilt from itself line after line (`text =
// text + ...`, common in test modules that build their expected output) go past the
// interpreter's default limit of 1000 frames, and the module's check ends with
// RecursionError.  The checks run with a limit of kRecursionLimit frames instead, on a
// thread whose stack holds that many at any frame size they reach (interpreter frames
// with the native modules' own between them): on the main thread's 8 MiB the stack
// could run out before the limit, which ends the process instead of raising
// RecursionError.  The worker processes run their jobs so, and so does a pass that runs
// in this process.
#include "checker.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include <pythread.h>

namespace korvane::checker {

namespace {

// Frames enough for the test modules of real projects; the stack below has room for
// them at several times the largest frame size measured.
constexpr int kRecursionLimit = 20000;
// Address space only, until used.
constexpr Py_ssize_t kDeepStack = Py_ssize_t(512) << 20;

// Whether this thread is one that `run_with_deep_recursion` started.
thread_local bool on_deep_stack = false;

// What the thread of one call and its caller share.
struct DeepRun {
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;       // under `mutex`
    unsigned long ident = 0;  // the thread's, once it runs (under the GIL)
    std::exception_ptr error;
};

// The interpreter's recursion limit raised to kRecursionLimit while it lives; a higher
// limit stays.  It puts back the limit it found, unless another was set meanwhile.
class RaisedLimit {
  public:
    RaisedLimit() : before_(Py_GetRecursionLimit()) {
        if (before_ < kRecursionLimit) Py_SetRecursionLimit(kRecursionLimit);
    }
    ~RaisedLimit() {
        if (before_ < kRecursionLimit && Py_GetRecursionLimit() == kRecursionLimit)
            Py_SetRecursionLimit(before_);
    }
    RaisedLimit(const RaisedLimit&) = delete;
    RaisedLimit& operator=(const RaisedLimit&) = delete;

  private:
    int before_;
};

// The thread's body: runs `body`, keeps its error, and says that it has ended.  An
// exception the caller raises in it after `body` returned is cleared, so that it does
// not reach the thread's own end.
void run_deep_body(const std::shared_ptr<DeepRun>& run, const std::function<void()>& body) {
    run->ident = PyThread_get_thread_ident();
    on_deep_stack = true;
    try {
        body();
    } catch (...) {
        run->error = std::current_exception();
    }
    on_deep_stack = false;
    PyThreadState_SetAsyncExc(run->ident, nullptr);
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->ended = true;
    }
    run->ended_signal.notify_all();
}

// Waits for the thread to end.  An interrupt or termination that this thread receives
// meanwhile (its signal handlers run here) is raised in the thread too; the first of
// them is returned, to be raised here once the thread has ended.
std::exception_ptr wait_for(DeepRun& run) {
    std::exception_ptr stop;  // the first error a signal handler raised here
    py::object forwarded;     // the type of the last one not yet raised in the thread
    for (;;) {
        {
            py::gil_scoped_release released;
            std::unique_lock<std::mutex> lock(run.mutex);
            if (run.ended_signal.wait_for(lock, std::chrono::milliseconds(50), [&] { return run.ended; }))
                break;
        }
        if (PyErr_CheckSignals() < 0) {
            py::error_already_set e;
            forwarded = e.type();
            if (!stop) stop = std::make_exception_ptr(std::move(e));
        }
        bool ended;
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            ended = run.ended;
        }
        if (forwarded && !ended && run.ident != 0) {
            PyThreadState_SetAsyncExc(run.ident, forwarded.ptr());
            forwarded = py::object();
        }
    }
    return stop;
}

// A thread with the deep stack running `target`, started; a null object where this
// platform cannot make one (no such stack size, no thread to be had).
py::object start_deep_thread(py::handle target) {
    py::module_ threading = py::module_::import("threading");
    py::object before;
    try {
        before = threading.attr("stack_size")(kDeepStack);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_RuntimeError)) throw;
        return py::object();
    }
    py::object thread;
    try {
        thread = threading.attr("Thread")(py::arg("target") = target, py::arg("daemon") = true);
        thread.attr("start")();
    } catch (py::error_already_set& e) {
        threading.attr("stack_size")(before);
        if (!e.matches(PyExc_RuntimeError)) throw;
        return py::object();
    }
    threading.attr("stack_size")(before);
    return thread;
}

}  // namespace

void run_with_deep_recursion(const std::function<void()>& body) {
    if (on_deep_stack) {
        body();
        return;
    }
    auto run = std::make_shared<DeepRun>();
    py::cpp_function target([run, &body]() { run_deep_body(run, body); }, py::name("run_deep"));
    py::object thread;
    std::exception_ptr stop;
    {
        RaisedLimit limit;
        thread = start_deep_thread(target);
        if (thread) {
            stop = wait_for(*run);
            thread.attr("join")();
        }
    }
    if (!thread) {
        body();  // on this stack, with the limit as it was
        return;
    }
    if (stop) std::rethrow_exception(stop);
    if (run->error) std::rethrow_exception(run->error);
}

}  // namespace korvane::checker
