"""The suggestion road end to end over a project: every suggestion it posts is right
applied alone and applied with all the others of its file, and every disable pragma
silences exactly its finding."""
import collections
import re
import shutil
from pathlib import Path

import pytest

import support
from korvane.staticanalysis import checker, constants, suggest

FIXTURES = Path(__file__).parent / "fixtures"


def analysed(tmp_path, enter_project, fixture):
    """A copy of a fixture project, entered, and its Python records."""
    root = tmp_path / fixture
    shutil.copytree(str(FIXTURES / fixture), str(root))
    enter_project(root)
    files = {str(p.relative_to(root)): None for p in root.rglob("*.py")}
    records = [r for r in checker.get_messages(str(root), files, jobs=1) if r["path"].endswith(".py")]
    return root, records


@pytest.fixture
def project(tmp_path, enter_project):
    return analysed(tmp_path, enter_project, "suggestroad")


def comments(records, pragmas=False):
    found = []
    for r in records:
        found.append({"path": r["path"], "line": r["line"], "message-id": r["message-id"],
                      "body": "{path}:{line} {message-id}".format(**r)})
        if pragmas:
            found.append({"path": r["path"], "line": r["line"], "message-id": constants.SKIP_LINE_ID,
                          "body": "disable"})
    return found


def findings(root, text, path, settings="library.settings"):
    return collections.Counter(
        (r["line"], r["message-id"]) for r in support.lint_text(text, path, [settings])
        if r["message-id"] in checker.message_id_symbol_store)


NEEDS = re.compile(r"Apply with the suggestion on lines? (?P<first>\d+)")


def applied_alone(comments):
    """Each suggestion as a reviewer applies it alone: its block, with the blocks its
    comment names as needed.  A dict from path to lists of (first, last, text)."""
    blocks = {}
    for comment in comments:
        [items] = support.suggestion_blocks([comment]).values() or [set()]
        for item in items:
            firsts = [int(m["first"]) for m in NEEDS.finditer(comment["body"])]
            blocks.setdefault(comment["path"], []).append((item, firsts))
    return {path: [[item] + [other for other, _ in found if other[0] in firsts]
                   for item, firsts in found]
            for path, found in blocks.items()}


def test_every_suggestion_is_right_alone_and_with_the_others(project, tmp_path):
    root, records = project
    review = suggest.suggest_fixes(comments(records), str(root))
    blocks = support.suggestion_blocks(review)
    alone = applied_alone(review)
    assert set(blocks) == {"shelf/api.py", "shelf/models.py", "shelf/views.py", "shelf/redirects.py"}
    for path, items in blocks.items():
        source = (root / path).read_text()
        before = findings(root, source, path)
        lines = source.splitlines(True)
        # each suggestion changes the lines it replaces
        assert all(text != "".join(lines[first - 1:last])[:-1] for first, last, text in items), path
        # each alone, with the suggestions its comment names, and all together
        for applied in alone[path] + [sorted(items)]:
            text = support.apply_suggestions(lines, applied)
            compile(text, path, "exec")
            assert support.unbound_names(tmp_path, text) == [], (path, applied)
            after = findings(root, text, path)
            # nothing new, and what each suggestion answers is gone
            codes_before = collections.Counter(code for (_, code), n in before.items() for _ in range(n))
            codes_after = collections.Counter(code for (_, code), n in after.items() for _ in range(n))
            assert all(codes_after[c] <= codes_before[c] for c in codes_after), (path, applied)
        everything = support.apply_suggestions(lines, sorted(items))
        left = {code for _, code in findings(root, everything, path)}
        assert not left & {"C2000", "C2003", "C6002"}, (path, left)
    # the import keeps the lazy name while the module still uses it, and adds the other
    views = support.apply_suggestions((root / "shelf/api.py").read_text().splitlines(True),
                                      sorted(blocks["shelf/api.py"]))
    assert "from django.urls import reverse, reverse_lazy\n" in views
    # the lazy name keeps its own import line: the line is far from its one use, and
    # a suggestion of it alone would leave that use unbound
    source = (root / "shelf/redirects.py").read_text()
    redirects = support.apply_suggestions(source.splitlines(True), sorted(blocks["shelf/redirects.py"]))
    assert redirects == source.replace('redirect(reverse_lazy(', 'redirect(reverse(')


def test_every_pragma_silences_exactly_its_finding(project):
    root, records = project
    review = suggest.suggest_fixes(comments(records, pragmas=True), str(root))
    pragma_blocks = {
        path: {item for item in items if "# korvane: disable=" in item[2]}
        for path, items in support.suggestion_blocks(review).items()}
    answered = set()
    for path, items in pragma_blocks.items():
        source = (root / path).read_text()
        before = findings(root, source, path)
        for first, last, text in items:
            applied = support.apply_suggestions(source.splitlines(True), [(first, last, text)])
            gone = before - findings(root, applied, path)
            # one finding on the pragma's lines is gone, and only that one
            assert len(gone) == 1 and first <= next(iter(gone))[0] <= last, (path, text, gone)
            assert not findings(root, applied, path) - before
            answered |= {(path, line, code) for line, code in gone}
    # every finding of the project got its pragma: C2005 and C3002 have no fix
    assert answered == {(r["path"], r["line"], r["message-id"]) for r in records}


def test_a_fixed_header_is_suggested_with_its_body_as_written(tmp_path, enter_project):
    # `if not qs:` with an `else:`, and `if items:` over a body black would reformat
    root, records = analysed(tmp_path, enter_project, "suggestheader")
    assert sorted((r["line"], r["message-id"]) for r in records) == [(8, "C9003"), (16, "C9003")]
    blocks = support.suggestion_blocks(suggest.suggest_fixes(comments(records), str(root)))
    source = (root / "stockroom/views.py").read_text()
    lines = source.splitlines()
    headers = {}
    for first, last, text in blocks["stockroom/views.py"]:
        header, *body = text.split("\n")
        assert body == lines[first:last], text
        headers[first] = header
    assert headers == {8: "    if not qs.exists():", 16: "    if items.exists():"}
    fixed = support.apply_suggestions(source.splitlines(True), blocks["stockroom/views.py"])
    compile(fixed, "stockroom/views.py", "exec")
    assert not findings(root, fixed, "stockroom/views.py", "stockroom.settings")
def test_a_fix_inside_a_dict_display_is_suggested_with_its_comment(tmp_path, enter_project):
    root = tmp_path / "catalogview"
    shutil.copytree(str(Path(__file__).parent / "fixtures" / "catalogview"), str(root))
    enter_project(root)
    records = [r for r in checker.get_messages(str(root), {"frontlist/views.py": None}, jobs=1)
               if r["path"] == "frontlist/views.py"]
    assert [(r["line"], r["message-id"]) for r in records] == [(11, "C9000")]
    blocks = support.suggestion_blocks(suggest.suggest_fixes(comments(records), str(root)))
    [(first, last, text)] = blocks["frontlist/views.py"]
    # the one line it changes; the commented line above stays as written
    assert (first, last, text) == (11, 11, '        "count": books.count(),')
    source = (root / "frontlist/views.py").read_text()
    fixed = support.apply_suggestions(source.splitlines(True), blocks["frontlist/views.py"])
    assert fixed == source.replace('"count": len(books),', '"count": books.count(),')
    assert not findings(root, fixed, "frontlist/views.py")


STOCK_DEPOT = "catalogue/migrations/0002_stock_levels.py"


def test_each_suggestion_the_host_prints_is_right_alone(tmp_path, enter_project):
    # views and a feed that resolve URLs lazily at request time, a view that imports
    # the lazy name next to its one use, and a long migration with one RunPython
    # missing its reverse code
    root = tmp_path / "suggestalone"
    shutil.copytree(str(FIXTURES / "suggestalone"), str(root))
    result = support.run_fresh("-m", "korvane.host", "--suggest", str(root), timeout=600)
    assert result.returncode == 1, result.stderr
    comments = support.printed_comments(result.stdout.splitlines()[:-2])
    blocks = support.suggestion_blocks(comments)
    assert set(blocks) == {"catalogue/views.py", "catalogue/feeds.py", "catalogue/shortcuts.py", STOCK_DEPOT}
    # the migration's block is the argument it adds and the line before it
    assert blocks[STOCK_DEPOT] == {
        (33, 33, "            elidable=True,\n            reverse_code=migrations.RunPython.noop,")}
    # the import next to its one use is one block with it, and the lazy name goes
    assert blocks["catalogue/shortcuts.py"] == {
        (5, 7, '    from django.urls import reverse\n\n    return redirect(reverse("catalogue:list"))')}
    # each call far from the import says which suggestion it needs
    needing = {(c["path"], c["line"]) for c in comments
               if "Apply with the suggestion on line 2, which imports `reverse`." in c["body"]}
    assert needing == {("catalogue/views.py", 26), ("catalogue/views.py", 33), ("catalogue/feeds.py", 10)}
    enter_project(root)
    alone = applied_alone(comments)
    for path, items in blocks.items():
        items = sorted(items)
        assert all(a[1] < b[0] for a, b in zip(items, items[1:])), path
        lines = (root / path).read_text().splitlines(True)
        for applied in alone[path] + [items]:
            text = support.apply_suggestions(lines, applied)
            compile(text, path, "exec")
            assert support.unbound_names(tmp_path, text) == [], (path, applied)
        left = {code for _, code in findings(root, support.apply_suggestions(lines, items), path, "depot.settings")}
        assert not left & {"C6002", "C8001"}, (path, left)
    # control: a call's block without the import it names leaves `reverse` unbound
    views = (root / "catalogue/views.py").read_text().splitlines(True)
    [call] = [item for item in blocks["catalogue/views.py"] if item[0] == 26]
    assert support.unbound_names(tmp_path, support.apply_suggestions(views, [call])) == [
        "Undefined variable 'reverse'"]
