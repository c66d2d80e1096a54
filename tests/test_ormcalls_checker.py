import pathlib

import astroid
import pytest

import support
from korvane.staticanalysis import shims  # noqa: F401  (Django inference on astroid.MANAGER)
from korvane.staticanalysis.checkers import ormcalls

FIXTURES = pathlib.Path(__file__).parent / "fixtures" / "orm"

HEADER = """\
from billing.models import Account
from library.models import Book
qs = Book.objects.filter(title="a")
foo = Book.objects.get(pk=1)
acct = Account.objects.get(pk=1)
items = [1, 2]
value = 0
def count():
    return 1
"""

@pytest.fixture(autouse=True)
def project_path(monkeypatch):
    monkeypatch.syspath_prepend(str(FIXTURES))


def lint_file(path):
    return [m for m in support.lint_files(ormcalls.Checker, [path]) if m.msg_id.startswith("C9")]


def lint(tmp_path, body):
    return lint_file(support.unique_module(tmp_path, HEADER + body, "queries_{}.py"))


@pytest.mark.parametrize(
    "body, expected",
    [
        ("n = len(qs)\n", [("C9000", {"foo": "bar"})]),
        ("len(items)\nlen(qs, 1)\n", []),
        ('n = len(Book.objects.filter(title="a"))\n', [("C9000", {"foo": "bar"})]),
        ("x = qs.count() > 0\n", [("C9002", {"queryset": "qs"})]),
        ("x = qs.count() >= 1\n", [("C9002", {"queryset": "qs"})]),
        ("x = qs.count() == 0\n", [("C9002", {"queryset": "qs"})]),
        ("x = qs.count() < 1\n", [("C9002", {"queryset": "qs"})]),
        ("x = qs.count() > 0.0\n", [("C9002", {"queryset": "qs"})]),
        # an existence test compares with 0 or 1 written out, not with a value
        ("x = qs.count() > value\n", []),
        ("x = qs.count() == vouchers * channels\n", []),
        ("x = qs.count() > 1\ny = qs.count() != 0\nz = qs.count() <= 0\n", []),
        ("x = 0 < qs.count()\ny = 0 < qs.count() < 5\n", []),
        ("x = qs.count(1) > 0\ny = items.count() > 0\n", []),
        ("x = len(qs) > 0\n", [("C9000", {"foo": "bar"}), ("C9002", {"queryset": "qs"})]),
        ("if qs.count() > 0:\n    pass\n", [("C9002", {"queryset": "qs"})]),
        ("if qs.count():\n    pass\n", [("C9002", {"queryset": "qs"})]),
        ("if qs:\n    pass\n", [("C9003", {"queryset": "qs"})]),
        ("if Book.objects.all():\n    pass\n", [("C9003", {"queryset": "Book.objects.all()"})]),
        ("if not qs:\n    pass\n", [("C9003", {"queryset": "qs"})]),
        ("if not qs.count():\n    pass\n", [("C9002", {"queryset": "qs"})]),
        ("y = -qs.count()\n", [("C9002", {"queryset": "qs"})]),
        ("while qs:\n    break\nx = 1 if qs else 2\nassert qs\nbool(qs)\n", []),
        ("if count():\n    pass\nx = count() > 0\ny = not count()\n", []),
        ("x = foo.author.id\n", [("C9001", {"me": "foo", "related_name": "author", "pk_attribute": "id"})]),
        (
            "x = Book.objects.get(pk=1).author.pk\n",
            [("C9001", {"me": "model", "related_name": "author", "pk_attribute": "pk"})],
        ),
        ("a = foo.author.name\nb = foo.author_id\nc = foo.title.pk\n", []),
        # a model class is no instance: its relation is not read through an object
        ("x = Book.author.pk\n", []),
        # `.id` only where `id` is the related model's key: the customer's `id` is the
        # provider's ID and its key another field; `.pk` is the key wherever no to_field is set
        ("x = acct.customer.id\n", []),
        ("x = acct.customer.pk\n", [("C9001", {"me": "acct", "related_name": "customer", "pk_attribute": "pk"})]),
        ("x = acct.plan.id\n", [("C9001", {"me": "acct", "related_name": "plan", "pk_attribute": "id"})]),
        ("x = acct.referred_by.id\n", [("C9001", {"me": "acct", "related_name": "referred_by", "pk_attribute": "id"})]),
        # the user model is a setting read at run time: `.id` cannot be shown to be its key
        ("x = acct.owner.id\n", []),
        ("x = acct.owner.pk\n", [("C9001", {"me": "acct", "related_name": "owner", "pk_attribute": "pk"})]),
        # with to_field (by keyword or by position) the column holds that field, not the key
        ("x = acct.default_card.pk\ny = acct.backup_card.pk\nz = acct.backup_card.id\n", []),
        # a many-to-many relation has no column of its own
        ("x = acct.plans_tried.pk\n", []),
        # a QuerySet whose results are used later anyway: len() and the truth test fill its cache
        ("n = len(qs)\nfor b in qs:\n    pass\n", []),
        ("if qs:\n    pass\ntitles = [b.title for b in qs]\n", []),
        ("if not qs:\n    pass\nfirst = qs[0]\n", []),
        ("x = len(qs) > 0\npage = qs[:10]\n", []),
        ("if qs:\n    pass\nbooks = list(qs)\nn = len(qs)\nrows = tuple(qs)\n", []),
        ("n = len(qs) if qs else 0\nfor b in qs:\n    pass\n", []),
        # ... but not when the name is surely bound again in between
        ("if qs:\n    pass\nqs = Book.objects.all()\nfor b in qs:\n    pass\n", [("C9003", {"queryset": "qs"})]),
        ("if not qs:\n    qs = Book.objects.all()\n    books = list(qs)\n", [("C9003", {"queryset": "qs"})]),
        # a binding in a branch leaves the tested QuerySet in the name on the other road
        ("if qs:\n    qs = Book.objects.all()\nfor b in qs:\n    pass\n", []),
        ("if not qs:\n    pass\nelse:\n    qs = Book.objects.all()\nbooks = list(qs)\n", []),
        # a comprehension's own variable is not the name
        ("if not qs:\n    pass\nrows = [b for qs in shelves for b in qs]\n", [("C9003", {"queryset": "qs"})]),
        ("rows = [b for qs in shelves for b in qs]\nif not qs:\n    pass\n", [("C9003", {"queryset": "qs"})]),
        # evaluated above: len(), count() and the truth test read the cache
        ("for b in qs:\n    pass\nif qs:\n    pass\n", []),
        ("for b in qs:\n    pass\nn = len(qs)\nx = qs.count() == 0\nif not qs:\n    pass\n", []),
        ("books = list(qs)\nif len(qs) == 0:\n    pass\n", []),
        ("titles = [b.title for b in qs]\nif qs.count() > 0:\n    pass\n", []),
        ("found = 'a' in qs\nif not qs:\n    pass\n", []),
        # ... where len() or the truth test fetched, so that neither is a finding
        ("x = len(qs) > 0\nif not qs:\n    pass\n", []),
        ("if qs:\n    pass\nif not qs:\n    pass\n", []),
        # ... but not where the evaluation may not have run, was emptied or was of another
        # QuerySet, nor after a use that fills no cache
        ("if items:\n    for b in qs:\n        pass\nif not qs:\n    pass\n", [("C9003", {"queryset": "qs"})]),
        ("for b in qs:\n    pass\nqs.update(title='b')\nif not qs:\n    pass\n", [("C9003", {"queryset": "qs"})]),
        ("for b in qs:\n    pass\nqs = Book.objects.all()\nif not qs:\n    pass\n", [("C9003", {"queryset": "qs"})]),
        (
            "for b in qs:\n    pass\nwhile items:\n    if not qs:\n        break\n    qs = Book.objects.all()\n",
            [("C9003", {"queryset": "qs"})],
        ),
        ("first = qs[0]\nif not qs:\n    pass\n", [("C9003", {"queryset": "qs"})]),
        ("n = qs.count()\nif not qs:\n    pass\n", [("C9003", {"queryset": "qs"})]),
        # a len() that is a finding itself fills no cache for the count() below: its fix
        # takes it away
        (
            "x = len(qs) > 0\ny = qs.count() == 0\n",
            [("C9000", {"foo": "bar"}), ("C9002", {"queryset": "qs"}), ("C9002", {"queryset": "qs"})],
        ),
        # enumerated, made a set or sorted, asked for its first or last row, passed on
        ("total = len(qs)\nfor i, b in enumerate(qs):\n    pass\n", []),
        ("if qs:\n    pass\nnames = set(qs)\n", []),
        ("if not qs:\n    pass\nranked = sorted(qs, key=lambda b: b.title)\n", []),
        ("if qs:\n    pass\nfirst = qs.first()\n", []),
        ("x = len(qs) > 0\nlast = qs.last()\n", []),
        ("if qs:\n    pass\nprint('books', qs)\n", []),
        ("if qs:\n    pass\nshelf = dict(books=qs)\n", []),
        ("if qs:\n    pass\nprint({'page': {'books': [qs]}})\n", []),
        # the same holds for count(), compared, tested or negated
        ("if qs.count() > 0:\n    pass\nfor b in qs:\n    pass\n", []),
        ("if qs.count():\n    pass\nfirst = qs[0]\n", []),
        ("x = not qs.count()\nprint(qs)\n", []),
        # new QuerySets, receivers, dict keys, other functions and the finding itself do not count
        (
            "if qs:\n    pass\nfor b in qs.filter(title='b'):\n    pass\nn = qs.count()\nqs.update(title='c')\n",
            [("C9003", {"queryset": "qs"})],
        ),
        ("if qs:\n    pass\nprint({qs: 1})\nshelf = {'books': qs}\n", [("C9003", {"queryset": "qs"})]),
        ("if qs:\n    pass\ndef later():\n    return list(qs)\n", [("C9003", {"queryset": "qs"})]),
        ("print(len(qs))\n", [("C9000", {"foo": "bar"})]),
        ("if qs.count() > 0:\n    pass\nfor b in qs.all():\n    pass\n", [("C9002", {"queryset": "qs"})]),
        # list(), tuple() and sorted() evaluate the QuerySet: what they give is a plain sequence
        ("n = len(list(qs))\nm = len(tuple(qs))\nk = len(sorted(qs, key=lambda b: b.title))\n", []),
        ("if list(qs):\n    pass\nif not sorted(qs):\n    pass\nif tuple(Book.objects.all()):\n    pass\n", []),
        ("x = list(qs)[0].author.pk\n", [("C9001", {"me": "model", "related_name": "author", "pk_attribute": "pk"})]),
    ],
)
def test_findings(tmp_path, body, expected):
    found = sorted(((m.msg_id, m.msg) for m in lint(tmp_path, body)), key=lambda f: f[0])
    assert found == expected


def test_positions(tmp_path):
    body = "if qs.count() > 0:\n    n = len(qs.all())\nelif qs:\n    pass\n"
    found = [(m.msg_id, m.line, m.column) for m in lint(tmp_path, body)]
    start = HEADER.count("\n") + 1
    assert found == [("C9002", start, 0), ("C9000", start + 1, 8), ("C9003", start + 2, 0)]


def test_relation_read_in_model_method():
    found = lint_file(FIXTURES / "library" / "models.py")
    assert [(m.msg_id, m.line, m.msg) for m in found] == [
        ("C9001", 13, {"me": "self", "related_name": "author", "pk_attribute": "pk"})
    ]


def test_views_that_use_their_querysets_anyway():
    found = lint_file(FIXTURES / "library" / "catalogue.py")
    # featured and AuthorBooksView bind the name anew in a branch only: the loop and
    # list() read the tested QuerySet on the other road; author_titles measures books
    # the loop has fetched
    assert [(m.msg_id, m.line, m.msg) for m in found] == [
        # the name is bound to another QuerySet before it is handed on
        ("C9003", 75, {"queryset": "books"}),
        # the comprehension above may not have run
        ("C9003", 96, {"queryset": "books"}),
    ]


@pytest.mark.parametrize(
    "source, answer",
    [
        ("def view(books):\n    if __(books):\n        pass\n    for b in books:\n        pass\n", True),
        ("def view(books):\n    n = len(__(books))\n    return books[n - 1]\n", True),
        ("def view(books):\n    for b in books:\n        pass\n    return len(__(books))\n", False),
        ("def view(books):\n    x = not __(books)\n    books[0] = None\n", False),
        ("def view(books):\n    x = not __(books)\n    del books\n    books = []\n    return list(books)\n", False),
        ("def view(books):\n    x = not __(books)\n    import books\n    return list(books)\n", False),
        ("def view(books):\n    x = not __(books)\n    def books():\n        pass\n    return tuple(books)\n", False),
        ("def view(books):\n    x = not __(books)\n    return [b for b in (lambda: books)()]\n", False),
        ("class Shelf:\n    books = Book.objects.all()\n    n = len(__(books))\n    first = books[0]\n", True),
        # unpacked into a call, or tested for a member: evaluated too
        ("def grant(user, perms):\n    if len(__(perms)) > 2:\n        pass\n    user.permissions.add(*perms)\n", True),
        ("def allowed(perm, perms):\n    n = len(__(perms))\n    return perm in perms\n", True),
        ("def allowed(perm, perms):\n    n = len(__(perms))\n    return perms in perm\n", False),
        # returned, or handed on in a display that is returned or given to a call
        ("def view(books):\n    if not __(books):\n        return None\n    return books\n", True),
        ("def view(books):\n    n = len(__(books))\n    return {'books': books, 'n': n}\n", True),
        ("def view(request, books):\n    if __(books):\n        pass\n    return render(request, 't.html', {'page': (books, 1)})\n", True),
        ("def view(request, books):\n    if __(books):\n        pass\n    return render(request, 't.html', context={'books': books})\n", True),
        ("def view(request, books):\n    if __(books):\n        pass\n    context = {'books': books}\n", False),
        ("def view(books):\n    if __(books):\n        pass\n    return books.count()\n", False),
        # a binding that may not run, in a branch, a loop or a handler, leaves the name as it was
        ("def notify(users):\n    if not __(users):\n        users = [admin()]\n    send(users)\n", True),
        ("def notify(users):\n    if not __(users):\n        users = [admin()]\n        send(users)\n", False),
        ("def view(books):\n    n = len(__(books))\n    for shelf in shelves:\n        books = shelf\n"
         "    return books\n", True),
        ("def view(books):\n    n = len(__(books))\n    try:\n        pass\n    except KeyError:\n"
         "        books = []\n    return books\n", True),
        ("def view(books):\n    n = len(__(books))\n    with atomic():\n        books = []\n    return books\n", False),
        ("def view(books):\n    n = len(__(books))\n    return [b for books in shelves for b in books]\n", False),
    ],
)
def test_is_evaluated_later(source, answer):
    assert ormcalls.is_evaluated_later(astroid.extract_node(HEADER + source)) is answer


@pytest.mark.parametrize(
    "source, answer",
    [
        ("def view(books):\n    for b in books:\n        pass\n    return len(__(books))\n", True),
        ("def view(books):\n    for b in books:\n        if __(books):\n            pass\n", True),
        ("def view(books):\n    with atomic():\n        for b in books:\n            pass\n    return len(__(books))\n", True),
        ("def view(books):\n    try:\n        pass\n    finally:\n        rows = list(books)\n"
         "    return len(__(books))\n", True),
        ("def view(books):\n    rows = [b for b in books if b.title]\n    return len(__(books))\n", True),
        ("def view(books):\n    ok = list(books) and ready\n    return len(__(books))\n", True),
        ("def view(books):\n    if not books:\n        return\n    n = len(__(books))\n", True),
        # what may not run, or not to its end, fetches nothing for sure
        ("def view(books):\n    if ready:\n        rows = list(books)\n    return len(__(books))\n", False),
        ("def view(books):\n    try:\n        rows = list(books)\n    except ValueError:\n        rows = []\n"
         "    return len(__(books))\n", False),
        ("def view(books):\n    rows = [b for shelf in shelves for b in books]\n    return len(__(books))\n", False),
        ("def view(books):\n    ok = ready and list(books)\n    return len(__(books))\n", False),
        # a name the function binds is no builtin; another function's use is not this one's
        ("def view(books, list):\n    rows = list(books)\n    return len(__(books))\n", False),
        ("def view(books):\n    for b in books:\n        pass\n    def total():\n        return len(__(books))\n", False),
        # emptied or bound anew in between, or after it in a loop that comes round again
        ("def view(books):\n    for b in books:\n        pass\n    books.delete()\n    return len(__(books))\n", False),
        ("def view(books):\n    for b in books:\n        pass\n    while more():\n        n = len(__(books))\n"
         "        books = fetch()\n", False),
        # a len() that is a finding itself is taken away by its fix
        ("def view(books):\n    x = len(books) > 0\n    y = __(books).count() == 0\n", False),
    ],
)
def test_is_evaluated_earlier(source, answer):
    assert ormcalls.is_evaluated_earlier(astroid.extract_node(HEADER + source)) is answer


@pytest.mark.parametrize("predicate", [ormcalls.is_evaluated_later, ormcalls.is_evaluated_earlier])
@pytest.mark.parametrize("source", ["len(qs)", "qs.filter()", "Book.objects.all()", "self.books", "1"])
def test_evaluation_rules_look_at_bare_names_only(predicate, source):
    assert predicate(astroid.extract_node(source)) is None


@pytest.mark.parametrize(
    "predicate",
    [
        ormcalls.is_evaluated_later,
        ormcalls.is_evaluated_earlier,
        ormcalls.is_queryset_truth_test,
        ormcalls.is_queryset_length,
        ormcalls.is_queryset_count,
        ormcalls.is_inefficient_queryset_exists,
        ormcalls.is_queryset_length_exists,
        ormcalls.is_indirect_fk_lookup,
        ormcalls.is_compare_exists,
        ormcalls.is_compare_not_exists,
    ],
)
@pytest.mark.parametrize("argument", [None, 3, [("<",)], "text"])
def test_predicates_answer_falsy_on_foreign_input(predicate, argument):
    assert not predicate(argument)


def test_is_queryset_by_keyword():
    assert ormcalls.is_queryset(node=astroid.extract_node("[]")) is False
