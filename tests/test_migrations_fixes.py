import functools
import textwrap

import pytest

import support
from korvane.staticanalysis.checkers import migrations

MIGRATION = """\
from django.db import migrations

def forwards(apps, schema_editor):
    pass

class Migration(migrations.Migration):
    operations = [
        {operation},
    ]
"""


parse = functools.partial(support.token_tree, modname="app.migrations.0002_data")


def operation_of(tree):
    return tree.body[-1].body[0].value.elts[0]


def fix(operation, codes=("C8001",), migration=True):
    source = MIGRATION.format(operation=operation)
    if not migration:
        source = source.replace("(migrations.Migration)", "")
    tree = parse(source)
    migrations.build_transformer_visitor(list(codes)).visit(tree.body[-1])
    return operation_of(tree).as_string()


NOOP = "migrations.RunPython.noop"


@pytest.mark.parametrize(
    "before, after",
    [
        ("migrations.RunPython(forwards)", f"migrations.RunPython(forwards, {NOOP})"),
        ("migrations.RunPython(code=forwards)", f"migrations.RunPython(code=forwards, reverse_code={NOOP})"),
        (
            "migrations.RunPython(forwards, atomic=False)",
            f"migrations.RunPython(forwards, atomic=False, reverse_code={NOOP})",
        ),
        ("migrations.RunPython(**options)", f"migrations.RunPython(**options, reverse_code={NOOP})"),
        # without any argument a positional would be the forwards code
        ("migrations.RunPython()", f"migrations.RunPython(reverse_code={NOOP})"),
        ("migrations.RunPython(*ops)", f"migrations.RunPython(*ops, {NOOP})"),
        ("migrations.RunPython(forwards, backwards)", "migrations.RunPython(forwards, backwards)"),
        (
            "migrations.RunPython(forwards, reverse_code=backwards)",
            "migrations.RunPython(forwards, reverse_code=backwards)",
        ),
    ],
)
def test_reverse_code_added(before, after):
    assert fix(before) == after


@pytest.mark.parametrize(
    "codes, changed",
    [
        (["C8001", "C9000", "C2000"], True),
        (["C8001", "C8001"], True),
        (["C8000"], False),
        ([], False),
    ],
)
def test_factory_rows(codes, changed):
    operation = "migrations.RunPython(forwards)"
    assert fix(operation, codes) == (f"migrations.RunPython(forwards, {NOOP})" if changed else operation)


def test_outside_migrations_unchanged():
    assert fix("migrations.RunPython(forwards)", migration=False) == "migrations.RunPython(forwards)"


def test_new_nodes_take_the_call_position():
    tree = parse(MIGRATION.format(operation="migrations.RunPython(\n            code=forwards,\n        )"))
    call = operation_of(tree)
    assert migrations.add_reverse_code(node=call) is call
    keyword = call.keywords[-1]
    assert (keyword.arg, keyword.value.name) == ("reverse_code", NOOP)
    for new in (keyword, keyword.value):
        assert (new.lineno, new.col_offset, new.first_token, new.parent) == (
            call.lineno,
            call.col_offset,
            call.first_token,
            call.parent,
        )


DATA_MIGRATION = """\
import uuid

from django.db import migrations, models

from accounts.provisioning import provision_mailbox


def forwards(apps, schema_editor):
{forwards}


def retitle(Story):
    Story.objects.filter(headline="").update(headline="Untitled")


def add_wire_desk(Desk):
    Desk.objects.create(name="Wire")


class Migration(migrations.Migration):
    dependencies = [("accounts", "0001_initial")]
    operations = [
        {operations},
    ]
"""
MIGRATION_PATH = "accounts/migrations/0002_wire_user.py"
RUN_FORWARDS = "migrations.RunPython(forwards)"


@pytest.fixture
def project_road(tmp_path, monkeypatch):
    """The reverse-code fix as the roads that fix a project run it, in a project root."""
    monkeypatch.chdir(tmp_path)
    migrations._use_reverse_code_proof(True)
    yield
    migrations._use_reverse_code_proof(False)


def data_migration(forwards, operations=(RUN_FORWARDS,)):
    return DATA_MIGRATION.format(forwards=textwrap.indent(textwrap.dedent(forwards), "    "),
                                 operations=",\n        ".join(operations))


def fix_data_migration(forwards, operation=RUN_FORWARDS, operations=None):
    """The RunPython operation after the fix, and the reasons the fix gave where it declined."""
    from korvane.staticanalysis import helpers

    source = data_migration(forwards, operations or (operation,))
    tree = helpers.build_atok(source, modname="accounts.migrations.0002_wire_user",
                              absolute_path=MIGRATION_PATH).tree
    tree.declined_fixes = []
    migrations.build_transformer_visitor(["C8001"]).visit(tree.body[-1])
    operations = tree.body[-1].body[-1].value
    run = [op for op in operations.elts if op.as_string().startswith("migrations.RunPython(")]
    return run[0].as_string(), [reason for _, _, reason in tree.declined_fixes]


def assert_fixed_or_stopped(forwards, stop, operations=(RUN_FORWARDS,)):
    """The no-op reverse code is added where `stop` is None; otherwise the fix declines
    with `stop`: a reason and the line it names (its number, or its text)."""
    operation, declined = fix_data_migration(forwards, operations=operations)
    if stop is None:
        assert (operation, declined) == (f"migrations.RunPython(forwards, {NOOP})", [])
        return
    reason, line = stop
    if isinstance(line, str):
        line = data_migration(forwards, operations).splitlines().index(line) + 1
    assert operation == RUN_FORWARDS
    assert declined == ["{}: {}:{}".format(reason, MIGRATION_PATH, line)]


CREATES = "the forward code creates rows"
DELETES = "the forward code deletes rows"
RUNS_SQL = "the forward code runs SQL"
OWN_VALUES = "the forward code changes rows by their own values"
UNREAD = "the forward code calls code whose effect cannot be read"
REMOVES_SOURCE = "the migration removes what the forward code reads"

# The forward code, and what stops its no-op reverse code (a reason and the line of
# its place), or None where running it again after such a rollback changes nothing.
FORWARD_CODE = [
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        Story.objects.filter(byline=None).update(byline="")''', None, id="update"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        for story in Story.objects.filter(headline__endswith=" "):
            story.headline = story.headline.strip()
            story.save(update_fields=["headline"])''', None, id="save-of-rows-read"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        changed = []
        for story in Story.objects.using(schema_editor.connection.alias).iterator():
            story.slug = story.headline.lower().replace(" ", "-")
            changed.append(story)
        Story.objects.bulk_update(changed, ["slug"], batch_size=500)''', None, id="bulk-update"),
    pytest.param('''\
        Desk = apps.get_model("stories", "Desk")
        for name in ("Wire", "Sport"):
            desk, _ = Desk.objects.get_or_create(name=name)
            desk.save()''', None, id="get-or-create"),
    pytest.param('''\
        Desk = apps.get_model("stories", "Desk")
        Desk.objects.update_or_create(name="Wire", defaults={"email": "wire@example.com"})''',
                 None, id="update-or-create"),
    pytest.param('''\
        retitle(apps.get_model("stories", "Story"))''', None, id="module-helper-updates"),
    pytest.param('''\
        User = apps.get_model("accounts", "User")
        hash = uuid.uuid4().hex[:8]
        User.objects.create(username="github-" + hash, is_system=True)''',
                 (CREATES, 11), id="create"),
    pytest.param('''\
        Desk = apps.get_model("stories", "Desk")
        Desk.objects.bulk_create([Desk(name="Wire"), Desk(name="Sport")])''',
                 (CREATES, 10), id="bulk-create"),
    pytest.param('''\
        Desk = apps.get_model("stories", "Desk")
        desk = Desk(name="Wire")
        desk.save()''', (CREATES, 11), id="save-of-an-instance-built"),
    pytest.param('''\
        Desk = apps.get_model("stories", "Desk")
        for desk in Desk.objects.filter(region="eu"):
            desk.pk = None
            desk.region = "uk"
            desk.save()''', (CREATES, 13), id="save-of-a-copy"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        for story in Story.objects.exclude(kicker=""):
            story.revisions.create(kicker=story.kicker)''', (CREATES, 11), id="related-manager-creates"),
    pytest.param('''\
        add_wire_desk(apps.get_model("stories", "Desk"))''',
                 (CREATES, 17), id="module-helper-creates"),
    # a create under a test of the same model's rows makes them once
    pytest.param('''\
        Desk = apps.get_model("stories", "Desk")
        if not Desk.objects.filter(name="Wire").exists():
            Desk.objects.create(name="Wire")''', None, id="create-guarded-by-exists"),
    pytest.param('''\
        Desk = apps.get_model("stories", "Desk")
        try:
            Desk.objects.get(name="Wire")
        except Desk.DoesNotExist:
            Desk.objects.create(name="Wire")''', None, id="create-guarded-by-get"),
    pytest.param('''\
        Desk = apps.get_model("stories", "Desk")
        if Desk.objects.exists():
            return
        Desk.objects.bulk_create([Desk(name="Wire"), Desk(name="Sport")])''', None, id="create-after-an-exit"),
    pytest.param('''\
        Desk = apps.get_model("stories", "Desk")
        Story = apps.get_model("stories", "Story")
        if Story.objects.exists():
            Desk.objects.create(name="Wire")''', (CREATES, 12), id="create-guarded-by-another-model"),
    # rows the loop takes out of the query it iterates are not found again
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        Byline = apps.get_model("stories", "Byline")
        for story in Story.objects.filter(legacy_byline__isnull=False):
            story.byline = Byline.objects.create(name=story.legacy_byline)
            story.legacy_byline = None
            story.save()''', None, id="create-for-rows-taken-out"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        Byline = apps.get_model("stories", "Byline")
        for story in Story.objects.filter(legacy_byline__isnull=False):
            story.byline = Byline.objects.create(name=story.legacy_byline)
            story.save()''', (CREATES, 12), id="create-for-rows-left-in"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        Story.objects.filter(headline="").delete()''',
                 (DELETES, 10), id="delete"),
    pytest.param('''\
        schema_editor.execute("UPDATE stories_story SET byline = '' WHERE byline IS NULL")''',
                 None, id="sql-update-to-constants"),
    pytest.param('''\
        table = "stories_story"
        with schema_editor.connection.cursor() as cursor:
            cursor.execute("SELECT id FROM %s WHERE byline IS NULL" % table)
            ids = [row[0] for row in cursor.fetchall()]
            cursor.execute(
                "UPDATE stories_story SET desk_id = d.id FROM stories_desk d "
                "WHERE d.name = 'Wire' AND stories_story.desk_id IS NULL"
            )
        apps.get_model("stories", "Story").objects.filter(id__in=ids).update(byline="")''',
                 None, id="sql-select-and-update-from-another-table"),
    pytest.param('''\
        schema_editor.execute("CREATE INDEX IF NOT EXISTS story_byline ON stories_story (byline)")''',
                 None, id="sql-create-where-missing"),
    pytest.param('''\
        schema_editor.execute(
            "INSERT INTO stories_desk (name) VALUES (%s)", ["Wire"]
        )''', (RUNS_SQL, 9), id="sql-insert"),
    pytest.param('''\
        schema_editor.execute("UPDATE stories_story SET views = views + 1 WHERE is_live")''',
                 (RUNS_SQL, 9), id="sql-update-by-own-value"),
    pytest.param('''\
        schema_editor.execute("CREATE INDEX story_byline ON stories_story (byline)")''',
                 (RUNS_SQL, 9), id="sql-create-again"),
    pytest.param('''\
        sql = "DELETE FROM stories_story WHERE headline = ''"
        with schema_editor.connection.cursor() as cursor:
            cursor.execute(sql)''', (RUNS_SQL, 11), id="sql-delete"),
    pytest.param('''\
        for statement in apps.get_app_config("stories").module.SQL:
            schema_editor.execute(statement)''', (UNREAD, 10), id="sql-text-not-read"),
    pytest.param('''\
        User = apps.get_model("accounts", "User")
        for user in User.objects.filter(is_system=False):
            provision_mailbox(user)''',
                 (UNREAD, 11), id="project-function"),
    pytest.param('''\
        from stories.tasks import reindex_story
        Story = apps.get_model("stories", "Story")
        for pk in Story.objects.values_list("pk", flat=True):
            reindex_story.delay(pk)''', (UNREAD, 12), id="task-queued"),
    pytest.param('''\
        from django.conf import settings
        from django.utils.module_loading import import_string
        Story = apps.get_model("stories", "Story")
        feed = import_string(settings.WIRE_FEED_CLASS)
        Story.objects.filter(feed="").update(feed=feed.name)''', (UNREAD, 12), id="class-loaded-by-its-path"),
    # a hazard is named before a call whose effect cannot be read, wherever they stand
    pytest.param('''\
        User = apps.get_model("accounts", "User")
        for user in User.objects.filter(is_system=False):
            provision_mailbox(user)
        User.objects.create(username="wire", is_system=True)''',
                 (CREATES, 12), id="hazard-before-unread"),
    # what stops nothing: a library's context manager, the clock, the environment, the
    # settings and the locale, Python's own values, Django's expressions and its
    # repeatable writes
    pytest.param('''\
        from django.db import transaction
        Story = apps.get_model("stories", "Story")
        with transaction.atomic():
            Story.objects.filter(byline=None).update(byline="")''', None, id="library-context-manager"),
    pytest.param('''\
        from django_scopes import scopes_disabled
        Story = apps.get_model("stories", "Story")
        with scopes_disabled():
            Story.objects.filter(byline=None).update(byline="")''', None, id="uninstalled-library-context-manager"),
    pytest.param('''\
        from django_scopes import scopes_disabled
        Desk = apps.get_model("stories", "Desk")
        with scopes_disabled():
            Desk.objects.create(name="Wire")''', (CREATES, 12), id="create-in-a-library-context"),
    pytest.param('''\
        import datetime
        import os
        from django.conf import settings
        from django.utils import timezone, translation
        Story = apps.get_model("stories", "Story")
        desk = os.environ.get("WIRE_DESK", getattr(settings, "WIRE_DESK", "wire"))
        since = datetime.datetime(2020, 11, 23, tzinfo=datetime.timezone.utc)
        label = apps.get_app_config("stories").label
        Story.objects.filter(published_at=None, created__gte=since).update(
            published_at=timezone.now().date(), desk=desk, language=translation.get_language(), app=label
        )''', None, id="clock-environment-settings-locale"),
    pytest.param('''\
        import os.path
        from django.utils.text import slugify
        Story = apps.get_model("stories", "Story")
        for story in Story.objects.filter(slug=""):
            parts = story.headline.split(" - ")
            extra = {"slug": slugify(parts[0]), "image": os.path.basename(story.image_url)}
            names = ["slug"]
            names.extend(key for key, value in extra.items() if not value.isnumeric())
            story.slug = extra.pop("slug")
            story.image = extra.get("image", "")
            story.save(update_fields=names)''', None, id="values-the-function-builds"),
    pytest.param('''\
        from django.db.models import F, JSONField
        from django.db.models.functions import Cast
        Story = apps.get_model("stories", "Story")
        Tag = apps.get_model("stories", "Tag")
        ContentType = apps.get_model("contenttypes", "ContentType")
        ContentType.objects.get_for_model(Story)
        Story.objects.annotate(meta_json=Cast("meta", output_field=JSONField())).update(meta_new=F("meta_json"))
        wire = Tag.objects.get(name="wire")
        for story in Story.objects.filter(desk__name="Wire"):
            story.tags.add(wire)
            story.editors.set([story.author])''', None, id="expressions-and-repeatable-writes"),
    pytest.param('''\
        from django.db.models import F
        Story = apps.get_model("stories", "Story")
        Story.objects.filter(byline="").update(byline=F("desk__name"))''', None, id="update-from-other-fields"),
    pytest.param('''\
        from django.db.models import F
        Story = apps.get_model("stories", "Story")
        Story.objects.filter(is_live=True).update(views=F("views") + 1)''',
                 (OWN_VALUES, 11), id="update-by-own-value"),
    pytest.param('''\
        from django.db.models import Value
        from django.db.models.functions import Concat, Lower
        Story = apps.get_model("stories", "Story")
        Story.objects.update(title=Concat("kicker", Value(": "), "headline"), slug=Lower("slug"))''',
                 None, id="update-by-settling-functions"),
    pytest.param('''\
        from django.db.models import Value
        from django.db.models.functions import Concat
        Story = apps.get_model("stories", "Story")
        Story.objects.update(headline=Concat("kicker", Value(": "), "headline"))''',
                 (OWN_VALUES, 12), id="update-by-concat-of-own-value"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        for story in Story.objects.all():
            story.views += 1
            story.save()''', (OWN_VALUES, 11), id="increment-of-rows-read"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        for story in Story.objects.all():
            story.headline = "[wire] " + story.headline
            story.save()''', (OWN_VALUES, 11), id="prefix-of-rows-read"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        for story in Story.objects.all():
            if not story.kicker.startswith("wire-"):
                story.kicker = "wire-{}".format(story.kicker)
                story.save()''', None, id="prefix-where-missing"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        for story in Story.objects.all():
            byline = story.byline
            story.slug = story.slug.lower()
            story.byline = byline.split("/", 1)[0]
            story.headline = story.headline[:120]
            story.tags = [tag.replace(",", "") for tag in story.tags]
            story.save()''', None, id="settling-transforms"),
    pytest.param('''\
        import json
        Story = apps.get_model("stories", "Story")
        for story in Story.objects.all():
            meta = story.meta
            story.meta = json.loads(meta)
            story.save()''', (OWN_VALUES, 13), id="transform-of-own-value"),
    pytest.param('''\
        Template = apps.get_model("stories", "DeskTemplate")
        for template in Template.objects.all():
            for status in template.statuses:
                status["is_archived"] = False
            template.statuses.append({"name": "Archived", "slug": "archived"})
            template.save()''', (OWN_VALUES, 13), id="json-list-appended"),
    pytest.param('''\
        Template = apps.get_model("stories", "DeskTemplate")
        for template in Template.objects.all():
            for status in template.statuses:
                status["is_archived"] = status["slug"] == "archived"
            template.save()''', None, id="json-items-set"),
    # the first place in line order, whatever the order the code is read in
    pytest.param('''\
        add_wire_desk(apps.get_model("stories", "Desk"))
        schema_editor.execute("DELETE FROM stories_story")''',
                 (RUNS_SQL, 10), id="first-place"),
]


@pytest.mark.parametrize("forwards, stop", FORWARD_CODE)
def test_reverse_code_only_where_the_forward_code_can_run_again(project_road, forwards, stop):
    assert_fixed_or_stopped(forwards, stop)


NEWSROOM_LOOKUPS = '''\
"""Lookups that the newsroom's data migrations share."""
from django.apps import apps
from django.utils.module_loading import import_string


def model_of(key):
    app_label, model_name = key.split(":", 1)[0].split(".")
    return apps.get_model(app_label, model_name)


def add_desk(Desk, name):
    Desk.objects.create(name=name)


def notify(story):
    import_string("newsroom.notifiers.Slack")(story).send()
'''


@pytest.fixture(scope="module")
def newsroom(tmp_path_factory):
    """A project root whose package `newsroom` holds functions the migrations call."""
    import sys
    import astroid

    root = tmp_path_factory.mktemp("project")
    (root / "newsroom").mkdir()
    (root / "newsroom" / "__init__.py").write_text("")
    (root / "newsroom" / "lookups.py").write_text(NEWSROOM_LOOKUPS)
    sys.path.insert(0, str(root))
    yield root
    sys.path.remove(str(root))
    for name in ("newsroom", "newsroom.lookups"):
        astroid.MANAGER.astroid_cache.pop(name, None)


# Functions of the project's other modules are read like the migration's own.
@pytest.mark.parametrize("forwards, stop", [
    pytest.param('''\
        from newsroom.lookups import model_of
        Entry = apps.get_model("history", "Entry")
        for entry in Entry.objects.filter(is_snapshot=True):
            obj = model_of(entry.key).objects.filter(pk=entry.object_id).first()
            if obj is not None and "is_blocked" not in entry.snapshot:
                entry.snapshot["is_blocked"] = obj.is_blocked
                entry.save()''', None, id="wrapper-of-get-model"),
    pytest.param('''\
        from newsroom.lookups import add_desk
        add_desk(apps.get_model("stories", "Desk"), "Wire")''', (CREATES, 12), id="helper-creates"),
    pytest.param('''\
        from newsroom.lookups import notify
        Story = apps.get_model("stories", "Story")
        for story in Story.objects.filter(is_live=True):
            notify(story)''', (UNREAD, 16), id="helper-calls-code-not-read"),
])
def test_project_code_the_forward_code_calls(newsroom, monkeypatch, forwards, stop):
    monkeypatch.chdir(newsroom)
    migrations._use_reverse_code_proof(True)
    try:
        operation, declined = fix_data_migration(forwards)
    finally:
        migrations._use_reverse_code_proof(False)
    if stop is None:
        assert (operation, declined) == (f"migrations.RunPython(forwards, {NOOP})", [])
    else:
        assert (operation, declined) == (RUN_FORWARDS, ["{}: newsroom/lookups.py:{}".format(*stop)])


COPY_BYLINES = '''\
    Story = apps.get_model("stories", "Story")
    for story in Story.objects.exclude(legacy_byline=""):
        story.byline_text = story.legacy_byline
        story.save(update_fields=["byline_text"])'''
CREATE_TEAMS = '''\
    Team = apps.get_model("accounts", "Team")
    Team.objects.bulk_create([Team(name="Wire"), Team(name="Sport")])'''
FILL_TOKENS = '''\
    Account = apps.get_model("accounts", "Account")
    for account in Account.objects.iterator():
        account.tokens.create(name="Default", key=account.key)'''
REMOVE_LEGACY = 'migrations.RemoveField(model_name="story", name="legacy_byline")'
# A RunPython operation among the other operations of its migration, and what stops
# its no-op reverse code: a later operation that removes what the forward code reads
# (a rollback adds it back empty), or rows created in a model the migration does not
# create itself.
MIGRATION_OPERATIONS = [
    pytest.param(COPY_BYLINES, [RUN_FORWARDS, REMOVE_LEGACY], (REMOVES_SOURCE, "        " + REMOVE_LEGACY + ","),
                 id="field-read-removed-later"),
    pytest.param(COPY_BYLINES, [REMOVE_LEGACY.replace("legacy_byline", "kicker"), RUN_FORWARDS], None,
                 id="other-field-removed"),
    pytest.param(COPY_BYLINES, [RUN_FORWARDS, 'migrations.RemoveField(model_name="story", name="kicker")'], None,
                 id="field-not-read-removed-later"),
    # renamed, the column keeps its values, and the rollback renames it back
    pytest.param(COPY_BYLINES, [RUN_FORWARDS, 'migrations.RenameField("story", "legacy_byline", "old_byline")'],
                 None, id="field-read-renamed-later"),
    pytest.param('''\
        Note = apps.get_model("stories", "EditorNote")
        Story = apps.get_model("stories", "Story")
        for note in Note.objects.all():
            Story.objects.filter(pk=note.story_id).update(note_text=note.text)''',
                 [RUN_FORWARDS, 'migrations.DeleteModel(name="EditorNote")'],
                 (REMOVES_SOURCE, '        migrations.DeleteModel(name="EditorNote"),'), id="model-read-deleted-later"),
    pytest.param(CREATE_TEAMS, ['migrations.CreateModel(name="Team", fields=[])', RUN_FORWARDS], None,
                 id="rows-of-a-model-created-here"),
    pytest.param(CREATE_TEAMS, ['migrations.CreateModel(name="Region", fields=[])', RUN_FORWARDS], (CREATES, 10),
                 id="rows-of-a-model-created-before"),
    pytest.param(CREATE_TEAMS.replace('"accounts"', '"stories"'),
                 ['migrations.CreateModel(name="Team", fields=[])', RUN_FORWARDS], (CREATES, 10),
                 id="rows-of-another-apps-model-of-that-name"),
    pytest.param(FILL_TOKENS, [
        'migrations.CreateModel(name="AccountToken", fields=[("account", models.ForeignKey('
        'on_delete=models.CASCADE, related_name="tokens", to="accounts.Account"))])', RUN_FORWARDS],
        None, id="rows-by-a-relation-created-here"),
]


@pytest.mark.parametrize("forwards, operations, stop", MIGRATION_OPERATIONS)
def test_reverse_code_and_the_migration_around_it(project_road, forwards, operations, stop):
    assert_fixed_or_stopped(forwards, stop, operations)


@pytest.mark.parametrize("operation", [
    "migrations.RunPython(provision_mailbox)",  # a function of another module
    "migrations.RunPython(*[forwards])",
    "migrations.RunPython(**{'code': forwards})",
])
def test_forward_code_that_cannot_be_read_keeps_the_finding(project_road, operation):
    # named at the operation's line
    assert fix_data_migration("pass", operation) == (
        operation, [f"the forward code cannot be read: {MIGRATION_PATH}:23"])


def test_the_fix_factory_and_the_single_text_road_add_the_reverse_code_as_before(tmp_path, monkeypatch):
    from korvane.staticanalysis import transformer

    monkeypatch.chdir(tmp_path)
    creates = 'apps.get_model("accounts", "User").objects.create(username="wire", is_system=True)'
    assert fix_data_migration(creates) == (f"migrations.RunPython(forwards, {NOOP})", [])
    source = data_migration(creates)
    text, reasons = transformer.transform_code(source, MIGRATION_PATH, "wirefeed.settings")
    assert "C8001" in reasons and f"migrations.RunPython(forwards, {NOOP})" in text
