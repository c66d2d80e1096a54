"""Modules written in syntax newer than Python 3.8 are read with that syntax lowered to
3.8 text of the same lines and columns: their findings are reported where the original
text has them, and their fixes edit the original bytes."""
import re
import shutil
from pathlib import Path

import pytest

import support
from korvane.staticanalysis import helpers, transformer

FIXTURE = Path(__file__).parent / "fixtures" / "newersyntax"

# (original, lowered, constructs): each construct lowered, every line and every column
# the checks read kept
LOWERED = [
    ("with (\n    open(a) as x,  # the first\n    open(b) as y,\n):\n    pass\n",
     "with  \\\n    open(a) as x,             \\\n    open(b) as y \\\n :\n    pass\n",
     ("with brackets",)),
    # the last item without a trailing comma, a blank line and a comment line between
    ("async def f():\n    async with (a as x,\n\n        # b\n        b as y\n    ):\n        pass\n",
     "async def f():\n    async with  a as x,\\\n\\\n           \\\n        b as y\\\n     :\n        pass\n",
     ("with brackets",)),
    ("try:\n    pass\nexcept A, B:\n    pass\nexcept A, B: pass\n",
     "try:\n    pass\nexcept(A, B):\n    pass\nexcept(A, B):pass\n", ("except without brackets",)),
    ("def f[T: (int, str)](x: T) -> T:\n    return x\nclass C[K, R](Base[K, R]):\n    pass\n",
     "def f               (x: T) -> T:\n    return x\nclass C      (Base[K, R]):\n    pass\n",
     ("type parameters",)),
    ("def f[\n    T,\n](x): pass\n", "def f \\\n      \\\n (x): pass\n", ("type parameters",)),
    ("type X = int\ntype Y[T] = list[T]\n", "X      = int\nY         = list[T]\n",
     ("type parameters", "type alias")),
    ("x = f\"{d[\"k\"]}: {f\"{y}\"!r:>{w}}\"\n", "x = f\"{d['k']}: {f'{y}'!r:>{w}}\"\n", ("f-string quotes",)),
    ("match p:\n    case [x, *rest] if x: n = 1\n    case {\"k\": 1,\n          \"j\": 2}:\n        pass\n",
     "with  p:\n    if 1:                 n = 1\n    if 1:        \n                  \n        pass\n",
     ("match",)),
]


@pytest.mark.parametrize("source, lowered, constructs", LOWERED)
def test_the_newer_constructs_are_lowered_in_place(source, lowered, constructs):
    result = helpers.lower_newer_syntax(source)
    assert (result.text, result.constructs) == (lowered, constructs)
    compile(result.text, "<lowered>", "exec")
    changed = {(line, column) for line, first, last, _ in result.changes for column in range(first, last)}
    for number, (old, new) in enumerate(zip(source.split("\n"), lowered.split("\n")), 1):
        assert all(new[c] == old[c] for c in range(len(old)) if (number, c) not in changed)
        assert all((number, c) in changed for c in range(len(old), len(new)))


@pytest.mark.parametrize("source", [
    "def f(x):\n    return x\n",  # nothing newer
    "try:\n    pass\nexcept* ValueError:\n    pass\n",  # not one of the constructs
    "x = f\"{f\"{d[\"k\"]}\"}\"\n",  # three quotes deep: no 3.8 spelling
    "x = f\"{'\\n'.join(y)}\"\n",  # a backslash in a field
    "x = 'open\n",  # a string without its end
])
def test_what_cannot_be_lowered_is_left_to_the_parser(source):
    assert helpers.lower_newer_syntax(source) is None


# module -> (constructs it is named with, its findings (line, column), its fixes as
# (original text, fixed text), the lines whose fix would edit a lowered character).
# Each module has a finding inside its newer construct and one outside.
MODULES = {
    "newsroom/feeds.py": ("with brackets", [(12, 15), (17, 11)], [
        ("len(Article.objects.filter(section=section))", "Article.objects.filter(section=section).count()"),
        ("len(Article.objects.all())", "Article.objects.all().count()")], []),
    "newsroom/wire.py": ("except without brackets", [(11, 15), (12, 11)], [
        ("len(Article.objects.filter(published=False))", "Article.objects.filter(published=False).count()"),
        ("len(Article.objects.filter(title__in=titles))", "Article.objects.filter(title__in=titles).count()")],
        []),
    "newsroom/paging.py": ("type parameters", [(10, 15), (14, 24), (18, 11)], [
        ("len(Article.objects.filter(pk__in=self.items))", "Article.objects.filter(pk__in=self.items).count()"),
        ("len(Article.objects.filter(published=True))", "Article.objects.filter(published=True).count()"),
        ("len(Article.objects.filter(published=False))", "Article.objects.filter(published=False).count()")],
        []),
    "newsroom/sections.py": ("type parameters, type alias", [(9, 11)], [
        ("len(Article.objects.filter(section=section))", "Article.objects.filter(section=section).count()")],
        []),
    # the first fix makes its line the module's longest, past the line length: black
    # cannot take the statement, which keeps its layout
    "newsroom/headlines.py": ("f-string quotes", [(6, 34), (10, 14), (14, 11)], [
        ("len(Article.objects.filter(section=article.section))",
         "Article.objects.filter(section=article.section).count()"),
        ("len(Article.objects.all())", "Article.objects.all().count()")], [10]),
    # a count compared in a match subject is reported on the `match`, which the
    # lowering wrote: no finding
    "newsroom/routing.py": ("match", [(8, 19), (9, 29), (23, 11)], [
        ("len(Article.objects.filter(section=section))", "Article.objects.filter(section=section).count()"),
        ("len(Article.objects.all())", "Article.objects.all().count()"),
        ("len(Article.objects.filter(published=True))", "Article.objects.filter(published=True).count()")],
        []),
}
FINDING = re.compile(r"^(\S+):(\d+):(\d+): (\w+) ", re.M)
NAMED = re.compile(r"^Read with newer syntax lowered: (\S+) \((.*)\)$", re.M)


def host(*args):
    return support.run_fresh("-m", "korvane.host", *args, timeout=600)


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """The analysis and the fix road over one copy of the newsroom each."""
    done = {}
    for mode in ("analysis", "--fix", "--suggest"):
        root = tmp_path_factory.mktemp("newsroom") / "site"
        shutil.copytree(str(FIXTURE), str(root))
        done[mode] = (root, host(*([] if mode == "analysis" else [mode]), str(root)))
    return done


@pytest.mark.parametrize("path", sorted(MODULES))
def test_findings_are_reported_at_their_places_in_the_original(runs, path):
    _, result = runs["analysis"]
    found = [(int(line), int(column)) for where, line, column, code in FINDING.findall(result.stdout)
             if where == path]
    assert found == MODULES[path][1], result.stdout


@pytest.mark.parametrize("path", sorted(MODULES))
def test_fixes_write_the_original_bytes_with_only_the_fix(runs, path):
    root, result = runs["--fix"]
    assert result.returncode == 0, result.stderr
    expected = (FIXTURE / path).read_text()
    for old, new in MODULES[path][2]:
        assert old in expected
        expected = expected.replace(old, new, 1)
    assert (root / path).read_text() == expected
    refused = [int(line) for line in re.findall(r"^Not fixed: {}:(\d+): C9000: line \1: the line uses syntax "
                                                r"newer than Python 3\.8 \(f-string quotes\)$".format(re.escape(path)),
                                                result.stderr, re.M)]
    assert refused == MODULES[path][3], result.stderr


def test_the_suggestions_apply_to_the_fixed_text(runs):
    fixed_root, _ = runs["--fix"]
    _, result = runs["--suggest"]
    blocks = support.suggestion_blocks(support.printed_comments(result.stdout.split("\n")))
    for path in MODULES:
        lines = (FIXTURE / path).read_text().splitlines(keepends=True)
        assert support.apply_suggestions(lines, blocks[path]) == (fixed_root / path).read_text(), path


@pytest.mark.parametrize("mode", ["analysis", "--fix", "--suggest"])
def test_each_lowered_module_is_named_once_with_its_constructs(runs, mode):
    _, result = runs[mode]
    assert NAMED.findall(result.stderr) == [(path, MODULES[path][0]) for path in sorted(MODULES)]


def test_a_construct_it_does_not_lower_stays_a_syntax_error(runs):
    _, analysis = runs["analysis"]
    assert "korvane.host: not analysed: newsroom/retries.py: invalid syntax at line 8" in analysis.stderr
    assert "newsroom/retries.py:8:" in analysis.stdout and " E0001 syntax-error " in analysis.stdout
    root, fixed = runs["--fix"]
    assert "Skipped newsroom/retries.py: it could not be analysed: invalid syntax at line 8" in fixed.stderr
    assert (root / "newsroom/retries.py").read_bytes() == (FIXTURE / "newsroom/retries.py").read_bytes()


def test_the_single_text_road_fixes_the_original_text(tmp_path, enter_project):
    root = enter_project(Path(shutil.copytree(str(FIXTURE), str(tmp_path / "site"))))
    code = (root / "newsroom" / "paging.py").read_text()
    fixed, reasons = transformer.transform_code(code, "newsroom/paging.py", "newsroom.settings")
    # black cannot take type parameters: the text keeps its layout
    assert fixed == code.replace("len(Article.objects.filter(pk__in=self.items))",
                                 "Article.objects.filter(pk__in=self.items).count()").replace(
        "len(Article.objects.filter(published=True))", "Article.objects.filter(published=True).count()").replace(
        "len(Article.objects.filter(published=False))", "Article.objects.filter(published=False).count()")
    assert reasons == {"C9000"}
